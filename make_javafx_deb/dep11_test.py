"""Tests of the repository's AppStream catalogue (DEP-11): packages made by make-javafx-deb,
published by publish-javafx-repo, and the catalogue read back as apt fetches it (appstreamcli
reads it on a fresh system: examples/repo_fresh_test.sh)."""

import gzip
import io
import lzma
import os
import re
import shutil
import tarfile

import pytest

from make_javafx_deb.repository_test import Apt, check_readable_by_all, make_deb, published
from make_javafx_deb.testing import VENDOR

# The index targets by which apt fetches DEP-11 metadata, as Debian's appstream package sets
# them; switched on here whatever this machine's own apt configuration says of them.
APT_TARGETS = "/etc/apt/apt.conf.d/50appstream"
ENABLED = [argument for target in ("DEP-11", "DEP-11-icons")
           for argument in ("-o", f"Acquire::IndexTargets::deb::{target}::DefaultEnabled=true")]


def catalogue(repository, arch="amd64"):
    path = repository / "dists" / "stable" / "main" / "dep11" / f"Components-{arch}.yml.gz"
    return gzip.decompress(path.read_bytes()).decode()


def test_the_catalogue_describes_the_newest_package_and_apt_fetches_it_signed(gnupg, vendor, tmp_path):
    if not shutil.which("appstream-generator"):
        pytest.skip("appstream-generator is not installed (Debian package appstream-generator)")
    repository = tmp_path / "repo"
    for version in ("1.0.0", "1.0.1"):
        vendor.output = tmp_path / version
        vendor.build("--title", "Shop", "--homepage", "https://shop.example", "--version", version,
                     "--arch", "amd64", "--content-rating", "social-chat=intense")
        if version == "1.0.1":
            replaced = (repository / "dists" / "stable" / "InRelease").read_bytes()
        # A umask that leaves new files to their owner: what the web server serves, it reads.
        published(gnupg, repository, vendor.output, umask=0o077)
        text = catalogue(repository)
        assert re.search(r"^ID: example\.shop\.shop$", text, re.M), text
        assert re.search(r"^Summary:\n  C: Point-of-sale client$", text, re.M), text
        assert re.search(r"^- version: (\S+)$", text, re.M).group(1) == version
        assert len(re.findall(r"^- version:", text, re.M)) == 1
        # Software centres rate the application's age by it.
        assert re.search(r"^ContentRating:\n  oars-1\.1:\n    social-chat: intense$", text, re.M), text
        icon = re.search(r"^  - name: (\S+)\n    width: 64$", text, re.M).group(1)
        dep11 = repository / "dists" / "stable" / "main" / "dep11"
        with tarfile.open(fileobj=io.BytesIO((dep11 / "icons-64x64.tar.gz").read_bytes())) as icons:
            assert icons.extractfile(icon).read(8) == b"\x89PNG\r\n\x1a\n"
    release = (repository / "dists" / "stable" / "Release").read_text()
    for name in ("main/dep11/Components-amd64.yml.gz", "main/dep11/icons-64x64.tar.gz",
                 "main/dep11/icons-128x128.tar.gz"):
        assert re.search(rf"^ [0-9a-f]{{64}} +\d+ {re.escape(name)}$", release, re.M), name
    # apt with the targets of Debian's appstream package fetches the catalogue and the icons
    # through the signed Release.
    if not os.path.exists(APT_TARGETS):
        pytest.skip(f"{APT_TARGETS} is missing (Debian package appstream)")
    apt = Apt(tmp_path / "apt", repository, gnupg[VENDOR], "amd64")
    with open(apt.root / "apt.conf", "a") as conf, open(APT_TARGETS) as targets:
        conf.write(targets.read())
    result = apt.run("update", *ENABLED)
    assert result.returncode == 0 and "W:" not in result.stdout + result.stderr, result.stdout + result.stderr
    lists = {p.name for p in (apt.root / "state" / "lists").iterdir()}
    for name in ("_dists_stable_main_dep11_Components-amd64.yml", "_dists_stable_main_dep11_icons-64x64.tar"):
        assert any(name in n for n in lists), (name, lists)
    check_readable_by_all(repository)
    # A reader that fetched the replaced InRelease just before the publish gets the catalogue
    # it names, by hash.
    suite = repository / "dists" / "stable"
    for name in ("InRelease", "Release", "Release.gpg"):
        (suite / name).unlink()
    (suite / "InRelease").write_bytes(replaced)
    old = Apt(tmp_path / "apt-old", repository, gnupg[VENDOR], "amd64")
    with open(old.root / "apt.conf", "a") as conf, open(APT_TARGETS) as targets:
        conf.write(targets.read())
    result = old.run("update", *ENABLED)
    assert result.returncode == 0 and "W:" not in result.stdout + result.stderr, result.stdout + result.stderr
    components, = (old.root / "state" / "lists").glob("*_dists_stable_main_dep11_Components-amd64.yml*")
    text = {".gz": gzip.decompress, ".xz": lzma.decompress}.get(components.suffix, bytes)(
        components.read_bytes()).decode()
    assert re.search(r"^- version: 1\.0\.0$", text, re.M), text


def test_packages_without_metainfo_make_no_catalogue(gnupg, tmp_path):
    repository = tmp_path / "repo"
    published(gnupg, repository, make_deb(tmp_path / "given", "shop", "1.0.0", "amd64").parent)
    assert not (repository / "dists" / "stable" / "main" / "dep11" / "Components-amd64.yml.gz").exists()


def test_an_application_without_icon_is_left_out_of_the_catalogue_with_a_warning(gnupg, vendor, tmp_path):
    if not shutil.which("appstream-generator"):
        pytest.skip("appstream-generator is not installed (Debian package appstream-generator)")
    vendor.build("--homepage", "https://shop.example", "--arch", "amd64", icon=None)
    repository = tmp_path / "repo"
    result = published(gnupg, repository, vendor.output)
    assert "warning: shop/2.1.0/amd64: example.shop.shop: gui-app-without-icon" in result.stderr
    assert "example.shop.shop" not in catalogue(repository)
