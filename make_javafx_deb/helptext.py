"""The help of make-javafx-rpm, made of its own text and of the parts it shares word for word
with make-javafx-deb's: a line "<< HEADING:" there stands for that section of the Debian
command's help (its heading and text), a line "<< --OPTION" for that option's entry."""

import re

from .files import shipped_text


def sections(help_text):
    """{heading: its lines, the heading first}: a heading is a line ending in ':' after an empty
    one (as manpage.py reads the text)."""
    lines = help_text.split("\n")
    found, current = {}, None
    for i, line in enumerate(lines):
        if i and not lines[i - 1].strip() and re.fullmatch(r"\S.*:", line):
            current = found[line] = []
        if current is not None:
            current.append(line)
    for body in found.values():
        while body and not body[-1].strip():
            body.pop()
    return found


def option_entries(help_text):
    """{--option: its entry's lines}: the term line "  --OPTION ..." and the lines indented
    below it."""
    entries = {}
    lines = help_text.split("\n")
    for i, line in enumerate(lines):
        term = re.match(r"  (--[a-z-]+)", line)
        if term:
            end = i + 1
            while end < len(lines) and lines[end].startswith("      "):
                end += 1
            entries[term.group(1)] = lines[i:end]
    return entries


def rpm_help(deb_help):
    parts, entries = sections(deb_help), option_entries(deb_help)
    lines = []
    for line in shipped_text("make-javafx-rpm.help").split("\n"):
        if line.startswith("<< --"):
            lines += entries[line[3:]]
        elif line.startswith("<< "):
            lines += parts[line[3:]]
        else:
            lines.append(line)
    return "\n".join(lines)
