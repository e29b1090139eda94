"""Tests of --apt-repository and --apt-key: the key and the maintainer scripts in the package,
and the refusals of a key or URL apt must not be given."""

import os
import subprocess

import pytest

from make_javafx_deb.testing import DEADLINE_S, HOST_ARCH, VENDOR, contents, member, unpacked

URL = "https://apt.shop.example/debian"
KEYRING = "/usr/share/keyrings/shop-archive-keyring.gpg"
SOURCES = "/etc/apt/sources.list.d/shop.sources"


def control_scripts(deb, folder):
    subprocess.run(["dpkg-deb", "--control", deb, str(folder)], check=True, timeout=DEADLINE_S)
    return folder


def run_script(script, root, *arguments):
    """A maintainer script with its paths under ROOT, as dpkg runs it."""
    text = script.read_text().replace("/etc/apt/", f"{root}/etc/apt/")
    assert text.count("/etc/apt/") == text.count(f"{root}/etc/apt/")
    subprocess.run(["sh", "-c", text, script.name, *arguments], check=True, timeout=DEADLINE_S)


@pytest.mark.parametrize("key", ["vendor.asc", VENDOR])
def test_the_package_carries_the_key_and_its_scripts_write_the_sources_file_and_remove_it(vendor, gnupg, key):
    deb = vendor.build("--apt-repository", URL, "--apt-key", str(gnupg[key]))
    # Armoured or not, the key goes in as apt reads a keyring: OpenPGP packets.
    assert unpacked(vendor, deb).joinpath(KEYRING.lstrip("/")).read_bytes() == gnupg[VENDOR].read_bytes()
    assert f"-rw-r--r-- .{KEYRING}" in contents(deb)
    # The package owns no file under /etc/apt: dpkg would keep it on remove as a conffile.
    assert not [line for line in contents(deb) if "./etc/apt" in line]
    assert "/etc/apt" not in member(deb, "/usr/share/doc/shop/copyright")
    scripts = control_scripts(deb, vendor.root / "control")
    assert os.stat(scripts / "postinst").st_mode & 0o777 == 0o755
    root = vendor.root / "system"
    (root / "etc" / "apt" / "sources.list.d").mkdir(parents=True)
    sources = root / SOURCES.lstrip("/")
    run_script(scripts / "postinst", root, "configure", "")
    assert sources.stat().st_mode & 0o777 == 0o644
    fields = dict(line.split(": ", 1) for line in sources.read_text().splitlines() if not line.startswith("#"))
    assert fields == {"Types": "deb", "URIs": URL, "Suites": "stable", "Components": "main",
                      "Architectures": HOST_ARCH, "Signed-By": KEYRING}
    # An upgrade keeps it, a remove or a purge deletes it.
    run_script(scripts / "postrm", root, "upgrade", "2.2.0")
    assert sources.exists()
    for step in ("remove", "purge"):
        run_script(scripts / "postrm", root, step)
        assert not sources.exists()
    assert os.listdir(root / "etc" / "apt" / "sources.list.d") == []


def test_without_the_option_the_package_has_no_key_and_no_sources_file(vendor):
    deb = vendor.build()
    assert not [line for line in contents(deb) if "keyrings" in line]
    control = control_scripts(deb, vendor.root / "control")
    # The maintainer scripts a package on the system's Java has make its class-data archive.
    assert sorted(os.listdir(control)) == ["conffiles", "control", "md5sums", "postinst", "postrm",
                                           "triggers"]
    assert not [name for name in ("postinst", "postrm") if "sources" in (control / name).read_text()]


def test_a_key_that_is_not_one_public_key_is_refused_before_anything_is_written(vendor, gnupg):
    text = vendor.root / "notes.txt"
    text.write_text("the vendor's key is on the website\n")
    empty = vendor.root / "empty.gpg"
    empty.write_bytes(b"")
    cut = vendor.root / "cut.gpg"
    cut.write_bytes(gnupg[VENDOR].read_bytes()[:-20])
    changed = vendor.root / "changed.asc"
    armoured = gnupg["vendor.asc"].read_text().splitlines(True)
    armoured[3] = armoured[3][:-3] + ("A" if armoured[3][-3] != "A" else "B") + armoured[3][-2:]
    changed.write_text("".join(armoured))
    cases = [
        ("is a secret key", gnupg["vendor-secret.asc"]),
        ("holds a secret key", gnupg["vendor-secret.gpg"]),
        ("holds 2 public keys", gnupg["both.gpg"]),
        ("is not an OpenPGP", text),
        ("is empty", empty),
        ("cut short", cut),
        ("checksum does not match", changed),
        ("No such file or directory", vendor.root / "missing.asc"),
        ("is not a regular file", vendor.root),
    ]
    for why, key in cases:
        said = vendor.refused(why, "--apt-repository", URL, "--apt-key", str(key))
        assert str(key) in said


@pytest.mark.parametrize("url", [
    "ftp://apt.shop.example/debian",
    "file:///srv/repository",
    "apt.shop.example/debian",
    "https://user:secret@apt.shop.example/debian",
    "https://apt.shop.example/deb ian",
    "http://",
])
def test_a_repository_that_is_not_an_http_or_https_url_is_refused(vendor, gnupg, url):
    vendor.refused("--apt-repository must be an http or https URL", "--apt-repository", url,
                   "--apt-key", str(gnupg["vendor.asc"]))


def test_the_repository_and_its_key_go_together(vendor, gnupg):
    vendor.refused("go together", "--apt-repository", URL)
    vendor.refused("go together", "--apt-key", str(gnupg["vendor.asc"]))

