"""Tests that nothing the vendor gives becomes part of the RPM build recipe: each value, and each
name found in the inputs, is data in every place rpm reads it (tags, description, changelog,
file list, the macros that name files), or the command refuses it; and nothing runs."""

import os
import re

import pytest

from make_javafx_deb.appstream import summary
from make_javafx_deb.rpmpackage_test import SYSTEM_JAVA, header, lines, query, shared_library
from make_javafx_deb.testing import RpmVendor, make_jar

# What a value does once rpm expands it as a macro: each writes the canary file, whose path is in
# $CANARY (a file name holds no '/').
RUNS = ["%(touch $CANARY)", '%{lua:os.execute("touch\\32"..os.getenv("CANARY"))}',
        "%{expand:%%(touch $CANARY)}", "%%(touch $CANARY)", "%%%%(touch $CANARY)"]
# Names rpm would read as something else than themselves: macros, globs, quotes, blanks.
ODD = ["%%.txt", "%{?nil}x.txt", "%", "a%{", "%(", "100%.txt", "%[1+1]", "#%{?x}", "it's",
       'q"uote', "[x]*?.txt", "{a,b}.txt", "back\\slash", "a  b", " lead", "~x", "été %x",
       "nb\u00a0sp"]
# Words that, at the start of a line of the recipe, make a section, run, take in a file of the
# build machine, hide what follows, or are dropped as a comment.
DIRECTIVES = ["%post", "%build", "%include /etc/hostname", "%if 0", "%files", "%changelog",
              "%description", "#comment", "  %endif", "%%post", "%{?x}", "* Mon Jan 01 2024"]


@pytest.fixture
def rpm_vendor(tmp_path, monkeypatch):
    monkeypatch.setenv("CANARY", str(tmp_path / "canary"))
    return RpmVendor(tmp_path)


def at_line_starts(words):
    """WORDS in a single line that, wrapped at 78 columns as text is, puts each at the start of
    a line."""
    return " ".join(f"{'a' * 78} {word}" for word in words)


def test_names_in_the_file_list_are_packed_as_they_are_and_run_nothing(rpm_vendor, tmp_path):
    data = rpm_vendor.classes / "data"
    (data / "folder %(touch $CANARY)").mkdir(parents=True)
    names = RUNS + ODD + ["folder %(touch $CANARY)/in it"]
    for name in names:
        (data / name).write_text(name)
    # A library's entries, a JAR's file name (its licence is named after it), and the natives
    # whose names the recipe's macros hold: one of this machine, one of another.
    jar_name = "lib %{lua:os.execute(\"touch\\32\"..os.getenv(\"CANARY\"))}.jar"
    native = shared_library(tmp_path / "native" / "libnative.so", tmp_path)
    other = shared_library(tmp_path / "other" / "libother.so", tmp_path, "aarch64-linux-gnu-gcc")
    entries = {f"lib/{name}": name for name in RUNS + ODD}
    entries["natives/lib%(touch $CANARY).so"] = native.read_bytes()
    entries["natives/linux-aarch64/lib%{expand:%%(touch $CANARY)}.so"] = other.read_bytes()
    jar = make_jar(tmp_path / jar_name, entries)
    licence = tmp_path / "MIT.txt"
    licence.write_text("Permission is hereby granted, free of charge, ...\n")
    package = rpm_vendor.build(*SYSTEM_JAVA, "--jar", str(jar), "--jar-license", f"{jar_name}=MIT:{licence}")
    assert not os.path.exists(tmp_path / "canary")
    listed = set(lines(package, "--list"))
    expected = {f"/opt/shop/data/{name}" for name in names} | {
        f"/opt/shop/{name}" for name in entries} | {f"/usr/share/licenses/shop/{jar_name}.license"}
    assert expected <= listed, expected - listed
    assert f"/usr/share/licenses/shop/{jar_name}.license" in lines(package, "--licensefiles")
    # What the other machine's native needs is no requirement: the macro naming it matches it.
    requires = lines(package, "--requires")
    assert not [r for r in requires if "GLIBC_2.17" in r], requires


@pytest.mark.parametrize("name, kind", [("tab\there", "a file of --classes"),
                                        ("escape\x1b[1m", "an entry of a --jar")])
def test_a_name_rpm_cannot_carry_is_refused_before_rpmbuild_runs(rpm_vendor, tmp_path, name, kind):
    if kind == "a file of --classes":
        (rpm_vendor.classes / name).write_text("x")
        extra = []
    else:
        extra = ["--jar", str(make_jar(tmp_path / "lib.jar", {f"data/{name}": "x"}))]
    message = rpm_vendor.refused("holds a control character, which rpm does not take in a file "
                                 "name: rename it", *SYSTEM_JAVA, *extra)
    assert repr(name)[1:-1] in message


def test_values_in_tags_description_and_changelog_are_said_as_given(rpm_vendor, tmp_path):
    long_description = at_line_starts(DIRECTIVES + RUNS) + " 100% done."
    description = "%(touch $CANARY) %{lua:x} %% %{?nil}x, 100% for shops"
    homepage = ("https://shop.example/%(touch${IFS}$CANARY)/"
                "%{lua:os.execute('touch\\32'..os.getenv('CANARY'))}")
    maintainer = "Shop %(touch $CANARY) %%{?nil} <support@shop.example>"
    items = [at_line_starts(DIRECTIVES + RUNS), "- %post in a list", "%changelog at the start",
             "#1 for a tab\tin it"]
    notes = tmp_path / "notes"
    notes.write_text("\n\n".join(f"- {item}" for item in items) + "\n")
    package = rpm_vendor.build(*SYSTEM_JAVA, "--long-description", long_description,
                               "--description", description,
                               "--homepage", homepage, "--maintainer", maintainer,
                               "--release-notes", str(notes))
    assert not os.path.exists(tmp_path / "canary")
    assert header(package, "DESCRIPTION").replace("\n", " ") == long_description
    assert header(package, "SUMMARY") == summary(description)
    assert header(package, "URL") == homepage
    assert header(package, "PACKAGER") == maintainer
    # Only the command's own scriptlets: a package on the system's Java has none.
    assert query(package, "--scripts") == ""
    changelog = query(package, "--changelog")
    heading, *entries = re.split(r"\n- ", changelog.rstrip("\n"))
    assert heading.startswith("* ") and heading.split(" ", 5)[5] == maintainer + " - 2.1.0-1"
    assert [re.sub(r"\n  ", " ", entry) for entry in entries] == items


@pytest.mark.parametrize("option, value", [
    ("--long-description", "%include /etc/hostname"),
    ("--long-description", "  %post"),
    ("--long-description", "#1 till of the town"),
    ("--title", "%post"),
])
def test_a_description_rpm_would_read_as_a_directive_or_comment_is_refused(rpm_vendor, option, value):
    message = rpm_vendor.refused("must not start with '%' or '#' in an RPM package", *SYSTEM_JAVA,
                                option, value)
    assert value in message
