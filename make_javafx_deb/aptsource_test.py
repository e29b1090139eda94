"""Tests of --apt-repository and --apt-key: the key and the maintainer scripts in the package,
and the refusals of a key or URL apt must not be given."""

import os
import subprocess

import pytest

from make_javafx_deb.aptsource import KeyRefused, _packets
from make_javafx_deb.testing import DEADLINE_S, HOST_ARCH, OTHER, VENDOR, contents, member, unpacked

URL = "https://apt.shop.example/debian"
KEYRING = "/usr/share/keyrings/shop-archive-keyring.gpg"
SOURCES = "/etc/apt/sources.list.d/https_apt.shop.example_debian.sources"


def control_scripts(deb, folder):
    subprocess.run(["dpkg-deb", "--control", deb, str(folder)], check=True, timeout=DEADLINE_S)
    return folder


class System:
    """dpkg installing into a throw-away root, its maintainer scripts run with $DPKG_ROOT set to
    it (as dpkg --root runs them), and apt reading the sources that they write there."""

    def __init__(self, root):
        self.root = root
        for sub in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers",
                    "etc/apt/sources.list.d", "etc/apt/apt.conf.d", "etc/apt/preferences.d",
                    "apt/lists/partial", "apt/cache/archives/partial"):
            (root / sub).mkdir(parents=True, exist_ok=True)
        (root / "var/lib/dpkg/status").write_text("")
        (root / "apt.conf").write_text(
            f'Dir::Etc "{root}/etc/apt"; Dir::State "{root}/apt"; Dir::State::lists "{root}/apt/lists";\n'
            f'Dir::State::status "{root}/var/lib/dpkg/status"; Dir::Cache "{root}/apt/cache";\n'
            f'Debug::NoLocking "true";\n')

    def dpkg(self, *arguments):
        result = subprocess.run(["dpkg", f"--root={self.root}", "--force-not-root",
                                 "--force-script-chrootless", "--log=/dev/null", *arguments],
                                capture_output=True, text=True, timeout=DEADLINE_S)
        assert result.returncode == 0, result.stdout + result.stderr
        return result

    def sources(self):
        """The stanzas of every sources file, as field dictionaries, by file name."""
        folder = self.root / "etc/apt/sources.list.d"
        return {name: [dict(line.split(": ", 1) for line in block.splitlines()
                            if not line.startswith("#"))
                       for block in (folder / name).read_text().split("\n\n") if block.strip()]
                for name in sorted(os.listdir(folder))}

    def check_apt_reads_the_sources(self):
        """apt takes them: no source named twice with two Signed-By, no keyring missing."""
        result = subprocess.run(["apt-get", "indextargets"], capture_output=True, text=True,
                                timeout=DEADLINE_S, env=dict(os.environ, LC_ALL="C",
                                                             APT_CONFIG=str(self.root / "apt.conf")))
        assert result.returncode == 0 and "E:" not in result.stderr, result.stderr
        for stanzas in self.sources().values():
            for stanza in stanzas:
                for keyring in stanza["Signed-By"].split():
                    assert (self.root / keyring.lstrip("/")).is_file(), keyring

    def left(self):
        """What the repository's registration has in the root."""
        return sorted(str(p.relative_to(self.root)) for top in ("etc/apt", "var/lib/make-javafx-deb",
                                                                "usr/share/keyrings")
                      for p in (self.root / top).rglob("*") if p.is_file())


@pytest.mark.parametrize("key", ["vendor.asc", VENDOR])
def test_the_package_carries_the_key_and_its_scripts_write_the_sources_file_and_remove_it(vendor, gnupg, key):
    deb = vendor.build("--apt-repository", URL, "--apt-key", str(gnupg[key]), "--depends", "")
    # Armoured or not, the key goes in as apt reads a keyring: OpenPGP packets.
    assert unpacked(vendor, deb).joinpath(KEYRING.lstrip("/")).read_bytes() == gnupg[VENDOR].read_bytes()
    assert f"-rw-r--r-- .{KEYRING}" in contents(deb)
    # The package owns no file under /etc/apt: dpkg would keep it on remove as a conffile.
    assert not [line for line in contents(deb) if "./etc/apt" in line]
    assert "/etc/apt" not in member(deb, "/usr/share/doc/shop/copyright")
    scripts = control_scripts(deb, vendor.root / "control")
    assert os.stat(scripts / "postinst").st_mode & 0o777 == 0o755
    system = System(vendor.root / "system")
    system.dpkg("--install", deb)
    assert (system.root / SOURCES.lstrip("/")).stat().st_mode & 0o777 == 0o644
    assert system.sources() == {os.path.basename(SOURCES): [
        {"Types": "deb", "URIs": URL, "Suites": "stable", "Components": "main",
         "Architectures": HOST_ARCH, "Signed-By": KEYRING}]}
    system.check_apt_reads_the_sources()
    # An upgrade keeps it, a remove or a purge deletes it.
    system.dpkg("--install", deb)
    assert os.path.basename(SOURCES) in system.sources()
    system.dpkg("--remove", "shop")
    assert system.left() == []
    system.dpkg("--install", deb)
    system.dpkg("--purge", "shop")
    assert system.left() == []
    assert not (system.root / "var/lib/make-javafx-deb").exists()


def test_the_packages_of_one_repository_share_its_sources_file_until_the_last_is_removed(vendor, gnupg):
    """apt refuses one source named twice with two Signed-By: every apt command would fail."""
    # The same repository spelled two ways apt takes for one; the second package signed by a
    # new key, as while the vendor rotates it.
    shop = vendor.build("--apt-repository", URL, "--apt-key", str(gnupg["vendor.asc"]), "--depends", "")
    shopsc = vendor.build("--apt-repository", URL.replace("apt.shop", "APT.shop") + "/",
                          "--apt-key", str(gnupg[OTHER]), "--depends", "", name="shopsc")
    system = System(vendor.root / "system")
    system.dpkg("--install", shop, shopsc)
    other_keyring = "/usr/share/keyrings/shopsc-archive-keyring.gpg"
    assert system.sources() == {os.path.basename(SOURCES): [
        {"Types": "deb", "URIs": URL, "Suites": "stable", "Components": "main",
         "Architectures": HOST_ARCH, "Signed-By": f"{KEYRING} {other_keyring}"}]}
    system.check_apt_reads_the_sources()
    system.dpkg("--remove", "shop")
    assert [s["Signed-By"] for s in system.sources()[os.path.basename(SOURCES)]] == [other_keyring]
    system.check_apt_reads_the_sources()
    system.dpkg("--purge", "shop")
    assert [s["Signed-By"] for s in system.sources()[os.path.basename(SOURCES)]] == [other_keyring]
    system.dpkg("--remove", "shopsc")
    assert system.left() == []


@pytest.mark.parametrize("next_version", ["without the option", "by another tool"])
def test_a_next_version_without_the_repository_leaves_nothing_of_it(vendor, gnupg, next_version):
    first = vendor.build("--apt-repository", URL, "--apt-key", str(gnupg["vendor.asc"]), "--depends", "")
    system = System(vendor.root / "system")
    # The file an earlier version of this command wrote for the package alone.
    (system.root / "etc/apt/sources.list.d/shop.sources").write_text(f"Types: deb\nURIs: {URL}\n")
    system.dpkg("--install", first)
    assert system.left() == sorted(["etc/apt/sources.list.d/" + os.path.basename(SOURCES),
                                    "usr/share/keyrings/shop-archive-keyring.gpg",
                                    "var/lib/make-javafx-deb/apt-repositories/"
                                    "https_apt.shop.example_debian/shop"])
    if next_version == "without the option":
        following = vendor.build("--depends", "", version="2.2.0", output=vendor.root / "next")
    else:
        tree = vendor.root / "other-tool"
        (tree / "DEBIAN").mkdir(parents=True)
        (tree / "DEBIAN" / "control").write_text(
            f"Package: shop\nVersion: 2.2.0\nArchitecture: {HOST_ARCH}\n"
            f"Maintainer: {VENDOR}\nDescription: point-of-sale client\n")
        following = str(vendor.root / "shop_2.2.0.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(tree), following],
                       check=True, capture_output=True, timeout=DEADLINE_S)
    system.dpkg("--install", following)
    assert system.left() == []
    system.dpkg("--purge", "shop")
    assert system.left() == []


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
    # Cut inside the length field of the first packet's header.
    cut_header = vendor.root / "cut-header.gpg"
    cut_header.write_bytes(b"\xc6\xc5")
    two_blocks = vendor.root / "two-blocks.asc"
    two_blocks.write_bytes(gnupg["vendor.asc"].read_bytes() + armour(gnupg, OTHER))
    cases = [
        ("is a secret key", gnupg["vendor-secret.asc"]),
        ("holds a secret key", gnupg["vendor-secret.gpg"]),
        ("holds 2 public keys", gnupg["both.gpg"]),
        ("is not an OpenPGP", text),
        ("is empty", empty),
        ("cut short", cut),
        ("cut short", cut_header),
        ("holds more than one armoured block", two_blocks),
        ("expired on 2020-12-31", expired_key(vendor.root)),
        ("checksum does not match", changed),
        ("No such file or directory", vendor.root / "missing.asc"),
        ("is not a regular file", vendor.root),
    ]
    for why, key in cases:
        said = vendor.refused(why, "--apt-repository", URL, "--apt-key", str(key))
        assert str(key) in said and "Traceback" not in said and said.count("\n") == 1, said


def armour(gnupg, user):
    return subprocess.run(["gpg", "--batch", "--armor", "--export", user], env=gnupg["env"],
                          capture_output=True, check=True, timeout=DEADLINE_S).stdout


def key_made(root, name, *arguments):
    """The public key of a new key made in a keyring of its own with gpg's ARGUMENTS."""
    home = root / f"gnupg-{name}"
    home.mkdir(mode=0o700)
    env = dict(os.environ, GNUPGHOME=str(home))
    try:
        subprocess.run(["gpg", "--batch", "--passphrase", "", *arguments], env=env,
                       check=True, capture_output=True, timeout=DEADLINE_S)
        key = root / f"{name}.gpg"
        key.write_bytes(subprocess.run(["gpg", "--batch", "--export"], env=env, check=True,
                                       capture_output=True, timeout=DEADLINE_S).stdout)
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True, timeout=DEADLINE_S)
    return key


def expired_key(root):
    return key_made(root, "expired", "--faked-system-time", "20200101T000000",
                    "--quick-gen-key", "Shop Software 2020 <release@shop.example>", "ed25519", "sign", "1y")


def new_format_packet(tag, body):
    """A packet with a header of OpenPGP's new format: a length below 192 in one byte, up to
    8383 in two, else in four after 255."""
    length = len(body)
    if length < 192:
        encoded = bytes([length])
    elif length <= 8383:
        encoded = bytes([((length - 192) >> 8) + 192, (length - 192) & 0xFF])
    else:
        encoded = b"\xff" + length.to_bytes(4, "big")
    return bytes([0xC0 | tag]) + encoded + body


@pytest.mark.parametrize("length", [0, 191, 192, 193, 447, 448, 8383, 8384])
def test_packet_lengths_of_the_new_format_are_read_at_each_boundary(length):
    """A length misread moves the start of the next packet: its tag is wrong, or the key is
    taken for cut short."""
    key = new_format_packet(6, b"k" * length) + new_format_packet(13, b"Shop") + new_format_packet(2, b"s")
    assert list(_packets(key)) == [6, 13, 2]
    with pytest.raises(KeyRefused, match="cut short"):
        list(_packets(key[:-2]))


def test_a_key_whose_primary_only_certifies_and_whose_subkey_signs_is_taken(vendor):
    """gpg's own choice for a key kept offline: the primary certifies, a subkey signs."""
    parameters = vendor.root / "subkey-parameters"
    parameters.write_text(f"Key-Type: eddsa\nKey-Curve: ed25519\nKey-Usage: cert\nSubkey-Type: eddsa\n"
                          f"Subkey-Curve: ed25519\nSubkey-Usage: sign\nName-Real: {VENDOR}\n%no-protection\n")
    key = key_made(vendor.root, "subkey", "--gen-key", str(parameters))
    deb = vendor.build("--apt-repository", URL, "--apt-key", str(key))
    assert f"-rw-r--r-- .{KEYRING}" in contents(deb)


def test_a_key_that_expires_within_a_month_is_taken_with_a_warning(vendor):
    soon = key_made(vendor.root, "soon", "--quick-gen-key", VENDOR, "ed25519", "sign", "20d")
    result = vendor.run("--apt-repository", URL, "--apt-key", str(soon))
    assert result.returncode == 0, result.stderr
    assert f"make-javafx-deb: warning: --apt-key {soon} expires on " in result.stderr, result.stderr
    assert "users get no updates" in result.stderr
    later = key_made(vendor.root, "later", "--quick-gen-key", VENDOR, "ed25519", "sign", "60d")
    result = vendor.run("--apt-repository", URL, "--apt-key", str(later), version="2.2.0")
    assert result.returncode == 0 and "--apt-key" not in result.stderr, result.stderr


@pytest.mark.parametrize("url", [
    "ftp://apt.shop.example/debian",
    "file:///srv/repository",
    "apt.shop.example/debian",
    "https://user:secret@apt.shop.example/debian",
    "https://user:p/ss@apt.shop.example/debian",
    "https://apt.shop.example/deb ian",
    "http://",
])
def test_a_repository_that_is_not_an_http_or_https_url_is_refused(vendor, gnupg, url):
    said = vendor.refused("--apt-repository must be an http or https URL", "--apt-repository", url,
                          "--apt-key", str(gnupg["vendor.asc"]))
    # A password is not repeated into the build's log.
    assert "secret" not in said and "p/ss" not in said


def test_the_repository_and_its_key_go_together(vendor, gnupg):
    vendor.refused("go together", "--apt-repository", URL)
    vendor.refused("go together", "--apt-key", str(gnupg["vendor.asc"]))



def test_without_gpg_the_key_cannot_be_checked_and_is_refused(vendor, gnupg, tmp_path, monkeypatch):
    """gpg reads when the key expires: a build machine without it says so."""
    tools = tmp_path / "tools"
    tools.mkdir()
    for name in os.listdir("/usr/bin"):
        if name != "gpg":
            (tools / name).symlink_to(os.path.join("/usr/bin", name))
    monkeypatch.setenv("PATH", f"{tools}:/usr/sbin:/sbin")
    vendor.refused("cannot be checked: gpg is not installed (Debian package gpg)",
                   "--apt-repository", URL, "--apt-key", str(gnupg["vendor.asc"]))
