"""Tests of the machine-readable copyright file."""

from make_javafx_deb.testing import member


def test_copyright_names_the_vendor_and_the_launchers_licences(vendor):
    license_file = vendor.root / "LICENSE"
    license_file.write_text("Shop licence.\n\nUse it well.\n")
    deb = vendor.build("--copyright", "2024-2026 Shop Software", "--license", license_file,
                       "--license-name", "Shop-1.0")
    text = member(deb, "/usr/share/doc/shop/copyright")
    paragraphs = [p.splitlines() for p in text.strip().split("\n\n")]
    assert paragraphs[0][0].startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0")
    files = {p[0]: p for p in paragraphs if p[0].startswith("Files:")}
    assert files["Files: *"][1:] == ["Copyright: 2024-2026 Shop Software", "License: Shop-1.0",
                                     " Shop licence.", " .", " Use it well."]
    launcher = files["Files: opt/shop/launcher"]
    assert "License: MIT and LGPL-2.1+ and GPL-3+ with GCC-exception-3.1" in launcher
    assert any("source" in line for line in launcher)
    # Every licence named has its text (or where Debian keeps it).
    for name in ("MIT", "LGPL-2.1+", "GPL-3+ with GCC-exception-3.1"):
        assert any(p[0] == f"License: {name}" and len(p) > 1 for p in paragraphs), name
