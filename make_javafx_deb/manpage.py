"""Manual pages: the application's, in its package, and this command's own, made of its --help
text at build time."""

import re

from .errors import PROGRAM
from .staging import gzip_bytes


def roff_text(text):
    text = text.replace("\\", "\\e")
    return "\\&" + text if text[:1] in (".", "'") else text


def install_manual_page(pkg, staging):
    page = (f'.TH {pkg.name.upper()} 1 "{pkg.date:%Y-%m-%d}" "{pkg.name} {pkg.version}"\n'
            f".SH NAME\n{pkg.name} \\- {roff_text(pkg.description)}\n"
            f".SH SYNOPSIS\n.B {pkg.name}\n"
            f".SH DESCRIPTION\n{roff_text(pkg.long_description)}\n"
            f".PP\nIt takes no options: arguments are ignored. It runs in /opt/{pkg.name}, "
            f"whatever the current directory.\n"
            f".SH FILES\n.TP\n.I /etc/{pkg.name}/init.ini\n"
            f"The Java home, the JavaFX SDK and the main class, one a line.\n"
            f".SH ENVIRONMENT\n.TP\n.B JDK_JAVA_OPTIONS\nOptions for the Java runtime.\n"
            f".SH EXIT STATUS\nThe status of the Java runtime; 217 when it cannot be started.\n")
    staging.file(f"/usr/share/man/man1/{pkg.name}.1.gz", gzip_bytes(page))


def command_manual_page(help_text, date, program=PROGRAM):
    """PROGRAM.1 of the text that its --help prints (as options.HELP, whose comment tells how
    its lines are read), so that the two never say different things."""
    lines = help_text.strip("\n").split("\n")
    summary = lines[0].rstrip(".")
    page = [f'.TH {program.upper()} 1 "{date}" "{program}" "User Commands"',
            # Neither hyphenated nor stretched: options, paths and class names stay whole.
            ".nh", ".ad l",
            ".SH NAME", f"{help_roff(program)} \\- {help_roff(summary[:1].lower() + summary[1:])}"]
    state, after_blank = None, True
    for line in lines[1:]:
        if not line.strip():
            after_blank = True
            continue
        if state == "literal" and not line.startswith("  "):
            page += [".fi", ".RE"]
        if after_blank and re.fullmatch(r"\S.*:", line):
            heading = line[:-1].upper()
            page.append(f".SH {'SYNOPSIS' if heading == 'USAGE' else heading}")
            state = "section"
        elif re.match(r"  -", line):
            page += [".TP", f"\\fB{help_roff(line.strip())}\\fR"]
            state = "option"
        elif line.startswith("      ") and state in ("option", "option text"):
            page.append(help_roff(line.strip()))
            state = "option text"
        elif line.startswith("  "):
            if state != "literal":
                page += [".RS", ".nf"]
            page.append(help_roff(line[2:]))
            state = "literal"
        else:
            if state not in ("section", "text") or after_blank:
                page.append(".PP")
            page.append(help_roff(line))
            state = "text"
        after_blank = False
    if state == "literal":
        page += [".fi", ".RE"]
    return "\n".join(page) + "\n"


def help_roff(text):
    # Every dash a minus sign, which is what is typed: options and paths read right when copied.
    return roff_text(text).replace("-", "\\-")
