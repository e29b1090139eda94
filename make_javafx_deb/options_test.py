"""Tests of the command line, the checks of its values, and its help text and manual page."""

import os
import re
import shlex
import shutil
import subprocess
import sys

import pytest

from make_javafx_deb.errors import PROGRAM
from make_javafx_deb.options import (ADDITIONAL_CATEGORIES, MAIN_CATEGORIES, RESERVED_CATEGORIES,
                                     options_of)
from make_javafx_deb.testing import (DEADLINE_S, HOST_ARCH, LAUNCHER, MAKE_DEB_COMMAND,
                                     MAKE_DEB_ENVIRONMENT, REPO, check_help_explains_options,
                                     check_manual_page, make_jar, member, png)


def test_bad_values_are_refused_before_anything_is_written(vendor):
    (vendor.root / "zero.png").write_bytes(b"\0" * 100)
    (vendor.root / "empty.png").write_bytes(png(0, 0))
    (vendor.root / "odd.png").write_bytes(png(100, 100))
    (vendor.root / "wide.png").write_bytes(png(48, 32))
    (vendor.root / "fake.svg").write_text("not an image\n")
    (vendor.root / "script").write_text("#!/bin/sh\n")
    (vendor.root / "script").chmod(0o755)
    (vendor.root / "clash").mkdir()
    (vendor.root / "clash" / "init.ini").write_text("x\n")
    cases = [
        ("init.ini", ["--classes", vendor.root / "clash"]),
        ("--java-version", ["--java-version", "seventeen"]),
        ("--java-version", ["--java-version", "10"]),
        ("--license", ["--license", vendor.root / "missing"]),
        ("--arch", ["--arch", "amd64\nEssential: yes"]),
        ("--arch", ["--arch", "amd64 i386"]),
        ("--arch", ["--arch", "i386" if HOST_ARCH != "i386" else "amd64"]),
        ("--icon", ["--icon", vendor.root / "zero.png"]),
        ("--icon", ["--icon", vendor.root / "empty.png"]),
        ("--icon", ["--icon", vendor.root / "odd.png"]),
        ("--icon", ["--icon", vendor.root / "wide.png"]),
        ("--icon", ["--icon", vendor.root / "fake.svg"]),
        ("--categories", ["--categories", "a b"]),
        ("--categories", ["--categories", "Finance;"]),
        ("no category that freedesktop.org registers", ["--categories", "Office;Shop;"]),
        ("reserved", ["--categories", "Utility;TrayIcon;"]),
        ("--section", ["--section", "misc\nEssential: yes"]),
        ("--section", ["--section", "shops"]),
        ("--homepage", ["--homepage", "shop.example and more"]),
        ("--depends", ["--depends", "openjdk-17-jre\nEssential: yes"]),
        ("--depends", ["--depends", "openjdk-17-jre (>= )"]),
        ("--main-class", ["--main-class", "app.Main\nx"]),
        ("--java-home", ["--java-home", "/opt/jdk\n", "--depends", ""]),
        ("--java-home", ["--java-home", "/opt/jdk"]),
        ("--long-description", ["--long-description", ".starts with a dot"]),
        ("--launcher", ["--launcher", vendor.root / "script"]),
        ("--name", ["--name", "Shop"]),
        ("--compression-level", ["--compression-level", "10"]),
        ("--compression-level", ["--compression-level", "-1"]),
        ("--compression-level", ["--compression-level", "6e"]),
    ]
    for why, extra in cases:
        vendor.refused(why, *map(str, extra))


LINTIAN_CATEGORIES = "/usr/share/lintian/data/menu-format/add-categories"


def test_the_categories_taken_are_those_the_desktops_tools_know(tmp_path):
    """What --categories lets through, desktop-file-validate takes; what it refuses, the
    validator rejects too; and lintian, which warns of a category it does not know, knows the
    same additional categories."""
    if not shutil.which("desktop-file-validate") or not os.path.exists(LINTIAN_CATEGORIES):
        pytest.skip("desktop-file-validate and lintian are not installed")
    entry = tmp_path / "shop.desktop"

    def errors(categories):
        entry.write_text("[Desktop Entry]\nType=Application\nName=Shop\nExec=/usr/bin/shop\n"
                         f"Categories={categories}\n")
        result = subprocess.run(["desktop-file-validate", str(entry)], capture_output=True,
                                text=True, timeout=DEADLINE_S)
        return [line for line in result.stdout.splitlines() if "error:" in line]

    assert errors(";".join(MAIN_CATEGORIES + ADDITIONAL_CATEGORIES) + ";X-Shop;") == []
    for refused in ("Shop", *RESERVED_CATEGORIES):
        assert errors(f"Utility;{refused};"), refused
    with open(LINTIAN_CATEGORIES) as f:
        known = {line.strip() for line in f if line.strip() and not line.startswith("#")}
    assert set(ADDITIONAL_CATEGORIES) == known


def test_leading_dashes_and_shell_syntax_in_values_are_taken_as_text(vendor):
    title = "-$(touch pwned) `id` 'q\" --name x"
    # A category of the vendor's own, spelled as freedesktop.org's menu wants it, is taken too.
    deb = vendor.build(title=title, categories="Office;X-Shop")
    assert not (vendor.root / "pwned").exists()
    entry = member(deb, "/usr/share/applications/shop.desktop")
    assert f"Name={title}\n" in entry
    assert "Categories=Office;X-Shop;\n" in entry


def make_deb(*arguments, cwd=None):
    return subprocess.run([*MAKE_DEB_COMMAND, *arguments], capture_output=True, text=True, cwd=cwd,
                          env=dict(os.environ, **MAKE_DEB_ENVIRONMENT), timeout=DEADLINE_S)


def help_text():
    result = make_deb("--help")
    assert result.returncode == 0 and result.stderr == "", result.stderr
    return result.stdout


def test_help_read_only_in_part_is_no_failure():
    # As `make-javafx-deb --help | head -1` ends when head has its line: nobody reads the rest.
    read, write = os.pipe()
    os.close(read)
    try:
        result = subprocess.run([*MAKE_DEB_COMMAND, "--help"], stdout=write, stderr=subprocess.PIPE,
                                text=True, env=dict(os.environ, **MAKE_DEB_ENVIRONMENT),
                                timeout=DEADLINE_S)
    finally:
        os.close(write)
    assert (result.returncode, result.stderr) == (0, "")


def test_help_explains_every_option_the_command_takes():
    # Every option the text speaks of is one of the command's, but for the Java runtime's own.
    check_help_explains_options(help_text(), options_of(PROGRAM), spoken_of_elsewhere={"--add-exports"})


def test_the_examples_of_the_help_run_as_shown(tmp_path):
    text = help_text()
    section = text.split("\n\nExamples:\n", 1)[1].split("\n\n", 3)[:3]
    examples = [shlex.split(command.replace("\\\n", " ")) for command in
                re.findall(r"^  (make-javafx-deb (?:.*\\\n)*.*)$", "\n".join(section), re.M)]
    assert len(examples) >= 3
    # The files the examples name, made small in a folder of their own.
    (tmp_path / "build" / "classes" / "app").mkdir(parents=True)
    (tmp_path / "build" / "classes" / "app" / "Main.class").write_bytes(b"\xca\xfe\xba\xbe")
    shutil.copytree(tmp_path / "build" / "classes", tmp_path / "target" / "classes")
    shutil.copy(LAUNCHER, tmp_path / "launcher")
    (tmp_path / "shop.svg").write_text('<svg xmlns="http://www.w3.org/2000/svg"/>\n')
    for example in examples:
        for jar in example[example.index("--jar") + 1::2] if "--jar" in example else []:
            if jar.endswith(".jar"):
                (tmp_path / jar).parent.mkdir(parents=True, exist_ok=True)
                make_jar(tmp_path / jar, {f"lib/{os.path.basename(jar)}.class": "x"})
        if "--class-path-file" in example:
            # As Maven writes it: absolute paths, no line end.
            listed = make_jar(tmp_path / "commons-lang3-3.12.0.jar", {"org/Lang.class": "x"})
            (tmp_path / example[example.index("--class-path-file") + 1]).write_text(str(listed))
    for example in examples:
        result = make_deb(*example[1:], cwd=tmp_path)
        if "--bundle-javafx" in example:
            # Its JavaFX SDK is the vendor's to download: all else is taken.
            assert result.returncode == 2 and "--bundle-java" in result.stderr, result.stderr
        else:
            assert result.returncode == 0, (example, result.stderr)
            assert os.path.isfile(result.stdout.splitlines()[-1])


def test_the_manual_page_says_what_the_help_says(tmp_path):
    page = os.environ.get("MAKE_DEB_MANUAL")
    if not page:
        page = tmp_path / "make-javafx-deb.1"
        subprocess.run([sys.executable, os.path.join(REPO, "scripts", "build-make-javafx-deb.py"),
                        tmp_path / "make-javafx-deb", page], check=True, timeout=DEADLINE_S)
    check_manual_page(page, help_text(), "make-javafx-deb")


def test_an_application_without_classes_or_jars_is_refused(vendor):
    vendor.refused("give the application's classes (--classes) or JARs (--jar, --class-path)",
                   classes=None)


@pytest.mark.parametrize("value", ["yesterday", "-5", "1.7e9", " 1700000000"])
def test_a_source_date_epoch_that_is_no_time_is_refused(vendor, monkeypatch, value):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", value)
    vendor.refused("SOURCE_DATE_EPOCH must be a whole number of seconds")


def test_text_that_is_not_utf8_is_refused_and_nothing_is_created(vendor):
    # The byte 0xE9 of ISO-8859-1's "é", as a shell in that locale passes it on.
    latin1 = "Jos\udce9"
    for option, value in [("copyright", latin1), ("launcher-source", latin1), ("title", latin1),
                          ("description", latin1), ("long-description", latin1),
                          ("maintainer", f"{latin1} <jose@shop.example>")]:
        vendor.refused(f"--{option}", **{option: value})
        assert not vendor.output.exists()
    licence = vendor.root / "LICENSE"
    licence.write_bytes("Shop licence\nCopyright Jos\u00e9 L\u00f3pez\n".encode("latin-1"))
    why = vendor.refused("line 2", "--license", str(licence))
    assert str(licence) in why and not vendor.output.exists()
