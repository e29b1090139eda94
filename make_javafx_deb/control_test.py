"""Tests of the control file."""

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
