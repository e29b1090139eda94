"""Tests of the command line and the checks of its values."""

from make_javafx_deb.testing import HOST_ARCH, member, png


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
    ]
    for why, extra in cases:
        vendor.refused(why, *map(str, extra))


def test_leading_dashes_and_shell_syntax_in_values_are_taken_as_text(vendor):
    title = "-$(touch pwned) `id` 'q\" --name x"
    deb = vendor.build(title=title)
    assert not (vendor.root / "pwned").exists()
    entry = member(deb, "/usr/share/applications/shop.desktop")
    assert f"Name={title}\n" in entry


def test_an_application_without_classes_or_jars_is_refused(vendor):
    vendor.refused("give the application's classes (--classes) or JARs (--jar, --class-path)",
                   classes=None)
