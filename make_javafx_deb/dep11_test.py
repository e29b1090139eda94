"""Tests of the repository's AppStream catalogue (DEP-11): packages made by make-javafx-deb,
published by publish-javafx-repo, and the catalogue read back (apt fetching it and
appstreamcli reading it on a fresh system: examples/repo_fresh_test.sh)."""

import gzip
import io
import re
import shutil
import tarfile

import pytest

from make_javafx_deb.repository_test import make_deb, published


def catalogue(repository, arch="amd64"):
    path = repository / "dists" / "stable" / "main" / "dep11" / f"Components-{arch}.yml.gz"
    return gzip.decompress(path.read_bytes()).decode()


def test_the_catalogue_describes_the_newest_package_and_the_signed_release_lists_it(gnupg, vendor, tmp_path):
    if not shutil.which("appstream-generator"):
        pytest.skip("appstream-generator is not installed (Debian package appstream-generator)")
    repository = tmp_path / "repo"
    for version in ("1.0.0", "1.0.1"):
        vendor.output = tmp_path / version
        vendor.build("--title", "Shop", "--homepage", "https://shop.example", "--version", version,
                     "--arch", "amd64")
        published(gnupg, repository, vendor.output)
        text = catalogue(repository)
        assert re.search(r"^ID: example\.shop\.shop$", text, re.M), text
        assert re.search(r"^Summary:\n  C: Point-of-sale client$", text, re.M), text
        assert re.search(r"^- version: (\S+)$", text, re.M).group(1) == version
        assert len(re.findall(r"^- version:", text, re.M)) == 1
        icon = re.search(r"^  - name: (\S+)\n    width: 64$", text, re.M).group(1)
        dep11 = repository / "dists" / "stable" / "main" / "dep11"
        with tarfile.open(fileobj=io.BytesIO((dep11 / "icons-64x64.tar.gz").read_bytes())) as icons:
            assert icons.extractfile(icon).read(8) == b"\x89PNG\r\n\x1a\n"
    release = (repository / "dists" / "stable" / "Release").read_text()
    for name in ("main/dep11/Components-amd64.yml.gz", "main/dep11/icons-64x64.tar.gz",
                 "main/dep11/icons-128x128.tar.gz"):
        assert re.search(rf"^ [0-9a-f]{{64}} +\d+ {re.escape(name)}$", release, re.M), name


def test_packages_without_metainfo_make_no_catalogue(gnupg, tmp_path):
    repository = tmp_path / "repo"
    published(gnupg, repository, make_deb(tmp_path / "given", "shop", "1.0.0", "amd64").parent)
    assert not (repository / "dists" / "stable" / "main" / "dep11" / "Components-amd64.yml.gz").exists()
