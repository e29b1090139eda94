"""Tests of the control file."""

import os
import subprocess


def test_the_long_description_never_folds_into_a_control_statement(vendor):
    # Each of these would put a word with a leading dot at the start of a folded line.
    words = ["shop"] * 14 + [".shop", "in", "the", "home", "folder."] + ["x" * 70, ".y", ".z"]
    text = " ".join(words)
    deb = vendor.build("--long-description", text)
    lines = subprocess.run(["dpkg-deb", "-f", deb, "Description"], capture_output=True,
                           text=True, check=True).stdout.splitlines()[1:]
    assert lines and all(line.startswith(" ") and not line.startswith(" .") for line in lines)
    assert " ".join(line.strip() for line in lines) == text


def test_installed_size_counts_each_file_in_whole_kib_rounded_up(vendor):
    # dpkg-gencontrol's count: KiB per file rounded up, one per folder or link.
    (vendor.classes / "app" / "Big.class").write_bytes(b"\xca" * 1025)
    os.symlink("Big.class", vendor.classes / "app" / "Alias.class")
    deb = vendor.build()
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True).stdout
    kib = 0
    for line in listing.splitlines():
        mode, _, size, _, _, path = line.split(None, 5)
        if path != "./":
            kib += -(-int(size) // 1024) if mode.startswith("-") else 1
    assert subprocess.run(["dpkg-deb", "-f", deb, "Installed-Size"], capture_output=True, text=True,
                          check=True).stdout.strip() == str(kib)


def test_depends_given_empty_writes_no_depends_field(vendor):
    """An empty --depends: the package depends on nothing, so it has no field rather than one
    without a value (which dpkg-deb would write as it stands)."""
    deb = vendor.build("--depends", "")
    fields = subprocess.run(["dpkg-deb", "--field", deb], capture_output=True, text=True,
                            check=True).stdout
    assert not [line for line in fields.splitlines() if line.startswith(("Depends:", "Pre-Depends:"))], fields
