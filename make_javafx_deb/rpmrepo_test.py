"""Tests of publish-javafx-repo's RPM side run as a program, as a vendor's release script calls
it, on throw-away folders with keys made for the test and packages made by rpmbuild; the
repository it writes is served on the loopback address and read by dnf and zypper, each on a
root of its own, through the .repo files that a package made with --rpm-repository installs."""

import functools
import gzip
import hashlib
import http.server
import os
import shutil
import subprocess
import textwrap
import threading

import pytest

from make_javafx_deb.repository_test import (check_readable_by_all, make_deb, publish, published,
                                             refusal, snapshot)
from make_javafx_deb.rpmrepo import version_ranks
from make_javafx_deb.rpmsource import install_rpm_repository, key_path, repo_paths
from make_javafx_deb.staging import Staging
from make_javafx_deb.testing import OTHER, REPO, VENDOR

DEADLINE_S = 120


def make_rpm(folder, name, version, release="1", arch="x86_64", epoch=None, payload="built",
             source=False):
    """A small package made with rpmbuild from a build recipe of its own: its contents differ
    with the payload. With SOURCE, the source package of that recipe."""
    folder.mkdir(parents=True, exist_ok=True)
    work = folder / f".build-{name}-{hashlib.md5(f'{epoch}{version}{release}{arch}{payload}'.encode()).hexdigest()}"
    work.mkdir()
    recipe = work / f"{name}.spec"
    recipe.write_text(textwrap.dedent(f"""\
        Name: {name}
        {f'Epoch: {epoch}' if epoch is not None else ''}
        Version: {version}
        Release: {release}
        Summary: point-of-sale client
        License: MIT
        %description
        A point-of-sale client.
        %install
        mkdir -p %{{buildroot}}/opt/{name}
        echo '{payload}' > %{{buildroot}}/opt/{name}/payload
        %files
        /opt/{name}/payload
        """))
    subprocess.run(["rpmbuild", "-bs" if source else "-bb", "--target", arch, "--define", f"_topdir {work}",
                    "--define", "__os_install_post %{nil}", "--define", "_build_id_links none",
                    str(recipe)], check=True, capture_output=True, timeout=DEADLINE_S)
    built, = (work / ("SRPMS" if source else "RPMS")).rglob("*.rpm")
    out = folder / built.name
    built.rename(out)
    shutil.rmtree(work)
    return out


def end_agents_under(folder):
    """The gpg agents that dnf's and zypper's key checks start in keyrings of their own."""
    for top, folders, files in os.walk(folder):
        if "pubring.kbx" in files or "trustdb.gpg" in files:
            subprocess.run(["gpgconf", "--homedir", top, "--kill", "all"], capture_output=True,
                           timeout=DEADLINE_S)


@pytest.fixture
def served(tmp_path):
    """tmp_path/repo served over HTTP on the loopback address: its URL."""
    (tmp_path / "repo").mkdir(exist_ok=True)
    handler = functools.partial(Quiet, directory=str(tmp_path / "repo"))
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    thread = threading.Thread(target=server.serve_forever, daemon=True)
    thread.start()
    try:
        yield f"http://127.0.0.1:{server.server_address[1]}"
    finally:
        server.shutdown()
        server.server_close()
        thread.join(timeout=DEADLINE_S)
        end_agents_under(tmp_path)


class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Package:
    """What make-javafx-rpm hands over: the package's name, repository URL and checked key."""

    def __init__(self, name, url, key):
        self.name, self.rpm_repository, self.rpm_key = name, url, key


def user_root(root, url, key, name="shop"):
    """A user's system as the package leaves it: the .repo files and the key, installed by
    install_rpm_repository's own text."""
    root.mkdir(parents=True)
    install_rpm_repository(Package(name, url, key), Staging(str(root), 0))
    # dnf and zypper read a file:// key on the running system, even for another root: the
    # key's URL names the one under this root.
    for path in repo_paths(url).values():
        repo = root / path.lstrip("/")
        repo.write_text(repo.read_text().replace("gpgkey=file://", f"gpgkey=file://{root}"))
    return root


class Dnf:
    """This machine's dnf on a root of its own, whose repositories are the package's .repo
    file; it checks every signature, as a Fedora system's dnf does."""

    def __init__(self, root):
        self.root = root
        self.config = root.parent / f"{root.name}-dnf.conf"
        self.config.write_text("[main]\ngpgcheck=1\nskip_if_unavailable=False\n")

    def run(self, *arguments):
        return subprocess.run(["dnf", "-y", "--installroot", str(self.root), "--releasever", "1",
                               "--config", str(self.config),
                               "--setopt", f"reposdir={self.root}/etc/yum.repos.d",
                               "--setopt", f"cachedir={self.root}/var/cache/dnf", *arguments],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=DEADLINE_S, env=dict(os.environ, LC_ALL="C"))

    def available(self, name):
        result = self.run("--showduplicates", "list", "--available", name)
        assert result.returncode == 0, result.stdout + result.stderr
        return sorted(line.split()[1] for line in result.stdout.splitlines()
                      if line.startswith(f"{name}."))


def rpm_signature_check(tmp_path, key, package):
    """rpm -K of the package, the key imported into an rpm database of the test's own."""
    database = tmp_path / f"rpmdb-{hashlib.md5(f'{key} {package}'.encode()).hexdigest()}"
    database.mkdir()
    subprocess.run(["rpmkeys", "--dbpath", str(database), "--import", str(key)], check=True,
                   capture_output=True, timeout=DEADLINE_S)
    return subprocess.run(["rpmkeys", "--dbpath", str(database), "-K", str(package)],
                          capture_output=True, text=True, timeout=DEADLINE_S)


def test_dnf_checks_the_signed_repository_installs_its_newest_version_and_rpm_verifies_the_download(
        gnupg, tmp_path, served):
    given = tmp_path / "given"
    for version in ("1.0.0", "1.0.1"):
        make_rpm(given, "shop", version, payload=version)
    make_rpm(given, "shop-data", "1.0.0", arch="noarch")
    make_deb(given, "shop", "1.0.1", "amd64")
    repository = tmp_path / "repo"
    result = published(gnupg, repository, given)
    assert {"added shop 1.0.1-1 (x86_64)", "added shop-data 1.0.0-1 (noarch)",
            "added shop 1.0.1 (amd64)"} <= set(result.stdout.splitlines()), result.stdout
    # One publish serves both: apt's indices name the .deb, in the same new tree.
    tree = repository / os.readlink(repository / "dists")
    assert "Package: shop" in (tree / "stable" / "main" / "binary-amd64" / "Packages").read_text()
    assert (tree / "rpm-repodata" / "repomd.xml.asc").read_text().startswith(
        "-----BEGIN PGP SIGNATURE-----")
    root = user_root(tmp_path / "root", f"{served}/rpm", gnupg["vendor.asc"].read_bytes())
    dnf = Dnf(root)
    assert dnf.available("shop") == ["1.0.0-1", "1.0.1-1"]
    install = dnf.run("install", "shop", "shop-data")
    assert install.returncode == 0, install.stdout + install.stderr
    assert (root / "opt" / "shop" / "payload").read_text() == "1.0.1\n"
    # The package's signature, not only the metadata's checksum: a download checked by rpm.
    download = tmp_path / "download"
    fetched = dnf.run("install", "--downloadonly", "--destdir", str(download), "shop-1.0.0")
    assert fetched.returncode == 0, fetched.stdout + fetched.stderr
    package = download / "shop-1.0.0-1.x86_64.rpm"
    check = rpm_signature_check(tmp_path, root_key(root), package)
    assert check.returncode == 0 and "digests signatures OK" in check.stdout, check.stdout + check.stderr
    # Signed by the repository's key, and by no other.
    other = tmp_path / "other.asc"
    other.write_bytes(subprocess.run(["gpg", "--batch", "--armor", "--export", OTHER],
                                     env=gnupg["env"], capture_output=True, check=True,
                                     timeout=DEADLINE_S).stdout)
    assert rpm_signature_check(tmp_path, other, package).returncode != 0


@pytest.mark.parametrize("tamper", ["repomd", "package", "other-key"])
def test_dnf_refuses_changed_metadata_a_changed_package_and_a_foreign_signature(
        gnupg, tmp_path, served, tamper):
    repository = tmp_path / "repo"
    make_rpm(tmp_path / "given", "shop", "1.0.0")
    published(gnupg, repository, tmp_path / "given", key=OTHER if tamper == "other-key" else VENDOR)
    metadata = repository / "rpm" / "repodata"
    if tamper == "repomd":
        # An older revision, say: what a replay of changed metadata would need.
        text = (metadata / "repomd.xml").read_text()
        (metadata / "repomd.xml").write_text(text.replace("<revision>", "<revision>1"))
    elif tamper == "package":
        path = repository / "rpm" / "Packages" / "shop-1.0.0-1.x86_64.rpm"
        data = bytearray(path.read_bytes())
        data[-100] ^= 0xFF
        path.write_bytes(bytes(data))
    dnf = Dnf(user_root(tmp_path / "root", f"{served}/rpm", gnupg["vendor.asc"].read_bytes()))
    install = dnf.run("install", "shop")
    said = install.stdout + install.stderr
    assert install.returncode != 0, said
    assert not (dnf.root / "opt" / "shop").exists()
    if tamper == "package":
        assert "checksum" in said.lower() or "Checksum" in said, said
    else:
        assert "repomd.xml GPG signature verification error" in said, said


def test_zypper_refreshes_the_signed_repository_and_refuses_changed_metadata(gnupg, tmp_path, served):
    repository = tmp_path / "repo"
    make_rpm(tmp_path / "given", "shop", "1.0.0")
    published(gnupg, repository, tmp_path / "given")
    root = user_root(tmp_path / "root", f"{served}/rpm", gnupg["vendor.asc"].read_bytes())

    def refresh():
        # The key's import, which zypper would ask the user about, is agreed to.
        return subprocess.run(["zypper", "--non-interactive", "--root", str(root),
                               "--gpg-auto-import-keys", "refresh", "--force"],
                              stdin=subprocess.DEVNULL, capture_output=True, text=True,
                              timeout=DEADLINE_S, env=dict(os.environ, LC_ALL="C"))
    result = refresh()
    assert result.returncode == 0 and "All repositories have been refreshed" in result.stdout, \
        result.stdout + result.stderr
    listed = subprocess.run(["zypper", "--non-interactive", "--root", str(root), "--no-refresh",
                             "search", "-s", "shop"], stdin=subprocess.DEVNULL, capture_output=True,
                            text=True, timeout=DEADLINE_S)
    assert "1.0.0-1" in listed.stdout, listed.stdout + listed.stderr
    metadata = repository / "rpm" / "repodata"
    text = (metadata / "repomd.xml").read_text()
    (metadata / "repomd.xml").write_text(text.replace("<revision>", "<revision>1"))
    result = refresh()
    assert result.returncode != 0 and "Signature verification failed for repomd.xml" in \
        result.stdout + result.stderr, result.stdout + result.stderr


@pytest.mark.parametrize("lower, higher", [
    ("0:1.0-1", "0:1.0.0-1"),
    ("0:1.0~rc1-1", "0:1.0-1"),
    ("0:1.0-1", "0:1.0^post1-1"),
    ("0:1.0^post1-1", "0:1.0.1-1"),
    ("0:1.0-1", "0:1.0-2"),
    ("0:1.9-1", "0:1.10-1"),
    ("0:9.9-1", "1:0.1-1"),
    ("0:1.0a-1", "0:1.0.1-1"),
])
def test_versions_are_ranked_in_rpms_order(lower, higher):
    assert version_ranks([higher, lower]) == [2, 1]
    assert version_ranks([lower, higher, lower]) == [1, 2, 1]


def test_versions_rpm_takes_for_one_are_ranked_equal():
    assert version_ranks(["0:1.0-1", "0:1.00-1", "0:01.0-1", "0:1.1-1"]) == [1, 1, 1, 2]


def test_keep_keeps_the_highest_by_rpm_order_and_the_same_packages_again_change_no_file(
        gnupg, tmp_path, served):
    repository = tmp_path / "repo"
    given = tmp_path / "given"
    # In rpm's order: 1.0~rc1 < 1.0 < 1.0^post1 < 1.0.1 < 1:0.9 (an epoch outweighs the rest).
    for version, epoch in (("1.0~rc1", None), ("1.0", None), ("1.0^post1", None),
                           ("1.0.1", None), ("0.9", 1)):
        make_rpm(given, "shop", version, epoch=epoch)
    published(gnupg, repository, given, umask=0o077)
    check_readable_by_all(repository)
    before = served_files(repository / "rpm")
    again = published(gnupg, repository, given)
    assert again.stdout.splitlines() == [str(repository)]
    # Not a byte changed for dnf and zypper: the packages, the metadata, its signature.
    assert served_files(repository / "rpm") == before
    # A publish with another key signs the same metadata with it: gpg with that key alone
    # verifies the signature.
    published(gnupg, repository, None, key=OTHER)
    metadata = repository / "rpm" / "repodata"
    verify = subprocess.run(["gpg", "--batch", "--verify", str(metadata / "repomd.xml.asc"),
                             str(metadata / "repomd.xml")], capture_output=True, text=True,
                            timeout=DEADLINE_S,
                            env=dict(os.environ, GNUPGHOME=str(gnupg["public-only-home"])))
    assert verify.returncode == 0, verify.stderr
    result = published(gnupg, repository, None, "--keep", "2")
    assert sorted(line for line in result.stdout.splitlines() if line.startswith("removed")) == [
        "removed shop 1.0-1 (x86_64)", "removed shop 1.0^post1-1 (x86_64)",
        "removed shop 1.0~rc1-1 (x86_64)"]
    assert sorted(os.listdir(repository / "rpm" / "Packages")) == \
        ["shop-0.9-1.x86_64.rpm", "shop-1.0.1-1.x86_64.rpm"]
    dnf = Dnf(user_root(tmp_path / "root", f"{served}/rpm", gnupg["vendor.asc"].read_bytes()))
    assert dnf.available("shop") == ["1.0.1-1", "1:0.9-1"]
    install = dnf.run("install", "shop")
    assert install.returncode == 0, install.stdout + install.stderr
    assert "shop-1:0.9-1.x86_64" in install.stdout, install.stdout


def served_files(folder):
    """The files a reader gets under FOLDER, through the links, by their served paths."""
    files = {}
    for top, folders, names in os.walk(folder, followlinks=True):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return files


def test_two_repositories_of_the_same_packages_have_the_same_metadata(gnupg, tmp_path):
    given = tmp_path / "given"
    make_rpm(given, "shop", "1.0.0")
    make_rpm(given, "shop-data", "1.0.0", arch="noarch")
    trees = []
    for n in (1, 2):
        published(gnupg, tmp_path / f"repo-{n}", given,
                  env=dict(gnupg["env"], SOURCE_DATE_EPOCH="1765000000"))
        # The packages carry each run's signature, and so their checksums; the rest is equal.
        metadata = tmp_path / f"repo-{n}" / "rpm" / "repodata"
        repomd = (metadata / "repomd.xml").read_text()
        assert "<revision>1765000000</revision>" in repomd
        primary, = metadata.glob("*-primary.xml.gz")
        text = gzip.decompress(primary.read_bytes()).decode()
        trees.append("\n".join(line for line in text.splitlines() if "<checksum " not in line
                               and "header-range" not in line and "<size " not in line))
    assert trees[0] == trees[1]


def test_a_version_is_published_once_and_what_rpm_cannot_serve_is_refused(gnupg, tmp_path):
    repository = tmp_path / "repo"
    first = tmp_path / "first"
    make_rpm(first, "shop", "1.0", payload="first build")
    published(gnupg, repository, first)
    cases = []
    rebuilt = tmp_path / "rebuilt"
    make_rpm(rebuilt, "shop", "1.0", payload="second build")
    cases.append((rebuilt, f"rpm/Packages/shop-1.0-1.x86_64.rpm and {rebuilt}/shop-1.0-1.x86_64.rpm "
                           f"are both shop 1.0-1 (x86_64) but differ"))
    spelled = tmp_path / "spelled"
    make_rpm(spelled, "shop", "1.00")
    cases.append((spelled, "(rpm takes 0:1.0-1 and 0:1.00-1 for one version)"))
    epoch = tmp_path / "epoch"
    make_rpm(epoch, "shop", "1.0", epoch=1)
    cases.append((epoch, "would take the file of shop 1.0-1 (x86_64), rpm/Packages/shop-1.0-1.x86_64.rpm"))
    both = tmp_path / "both"
    one = make_rpm(both, "shop", "2.0", payload="one")
    other = make_rpm(tmp_path / "other", "shop", "2.0", payload="other")
    other.rename(both / "shop-2.0-rebuilt.rpm")
    cases.append((both, f"{one} and {both}/shop-2.0-rebuilt.rpm are both shop 2.0-1"))
    i686 = tmp_path / "i686"
    make_rpm(i686, "shop", "2.0", arch="i686")
    cases.append((i686, "is for i686, which the repository does not serve"))
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "shop-2.0-1.x86_64.rpm").write_bytes(b"\xed\xab\xee\xdb not a package")
    cases.append((broken, "is not a whole RPM package"))
    cut = tmp_path / "cut"
    whole = make_rpm(tmp_path / "whole", "shop", "2.0", payload="x" * 20000).read_bytes()
    cut.mkdir()
    (cut / "shop-2.0-1.x86_64.rpm").write_bytes(whole[:len(whole) * 3 // 4])
    cases.append((cut, "is not a whole RPM package (cut short or damaged)"))
    # rpm reports the build machine's architecture for a source package.
    make_rpm(tmp_path / "source", "shop", "2.0", source=True)
    cases.append((tmp_path / "source", "is a source package"))
    for folder, said in cases:
        assert said in refusal(gnupg, repository, folder), folder
    # The same file again is no change.
    assert published(gnupg, repository, first).stdout.splitlines() == [str(repository)]


@pytest.mark.parametrize("before", ["rpm packages", "debian packages only"])
def test_a_publish_whose_rpm_step_fails_leaves_the_served_repository_as_it_was(gnupg, tmp_path, before):
    repository = tmp_path / "repo"
    given = tmp_path / "given"
    if before == "rpm packages":
        make_rpm(given, "shop", "1.0.0")
    make_deb(given, "shop", "1.0.0", "amd64")
    published(gnupg, repository, given)
    before = snapshot(repository)
    make_rpm(given, "shop", "1.0.1")
    make_deb(given, "shop", "1.0.1", "amd64")
    tools = tmp_path / "tools"
    tools.mkdir()
    # createrepo_c fails after the new package is signed into rpm/Packages and the apt side's
    # new indices are written and signed.
    (tools / "createrepo_c").write_text("#!/bin/sh\necho 'no room' >&2\nexit 1\n")
    (tools / "createrepo_c").chmod(0o755)
    env = dict(gnupg["env"], PATH=f"{tools}:{os.environ['PATH']}")
    result = publish(gnupg, repository, given, env=env)
    assert result.returncode == 1 and "createrepo_c failed: no room" in result.stderr, result.stderr
    assert snapshot(repository) == before


def test_the_repo_files_and_key_a_package_installs(gnupg, tmp_path):
    key = gnupg[VENDOR].read_bytes()
    root = tmp_path / "root"
    root.mkdir()
    install_rpm_repository(Package("shop", "https://repo.shop.example/rpm", key), Staging(str(root), 0))
    files = sorted(str(p.relative_to(root)) for p in root.rglob("*") if p.is_file())
    # Named by the URL, as apt's sources file is: the same files in each of the vendor's packages.
    name = "https_repo.shop.example_rpm"
    assert files == [f"etc/pki/rpm-gpg/RPM-GPG-KEY-{name}", f"etc/yum.repos.d/{name}.repo",
                     f"etc/zypp/repos.d/{name}.repo"]
    # Armoured, of exactly the packets checked: gpg reads back the same key.
    armoured = root / "etc" / "pki" / "rpm-gpg" / f"RPM-GPG-KEY-{name}"
    assert armoured.read_text().startswith("-----BEGIN PGP PUBLIC KEY BLOCK-----\n")
    assert subprocess.run(["gpg", "--dearmor"], input=armoured.read_bytes(), capture_output=True,
                          check=True, timeout=DEADLINE_S).stdout == key
    for tool, extra in (("yum.repos.d", set()), ("zypp/repos.d", {"autorefresh=1", "pkg_gpgcheck=1"})):
        text = (root / "etc" / tool / f"{name}.repo").read_text()
        assert "shop" not in text.replace("repo.shop.example", ""), text
        lines = set(text.splitlines())
        assert {f"[{name}]", "baseurl=https://repo.shop.example/rpm", "gpgcheck=1", "repo_gpgcheck=1",
                "enabled=1", "type=rpm-md", f"gpgkey=file:///etc/pki/rpm-gpg/RPM-GPG-KEY-{name}"} | extra <= lines
        # The file the publishing guide shows, which a user may write by hand.
        if tool == "yum.repos.d":
            guide = open(os.path.join(REPO, "doc", "publishing.md"), encoding="utf-8").read()
            assert "```ini\n" + text.split("\n", 3)[3] + "```" in guide
    # Without a repository, the package has none of them.
    bare = tmp_path / "bare"
    bare.mkdir()
    install_rpm_repository(Package("shop", None, None), Staging(str(bare), 0))
    assert list(bare.iterdir()) == []


def test_a_reader_holding_the_replaced_repomd_still_gets_the_metadata_it_names(gnupg, tmp_path, served):
    """dnf fetches repomd.xml, then the files it names: a publish may come between the two."""
    repository = tmp_path / "repo"
    given = tmp_path / "given"
    make_rpm(given, "shop", "1.0.0")
    published(gnupg, repository, given)
    metadata = repository / "rpm" / "repodata"
    old = {name: (metadata / name).read_bytes() for name in ("repomd.xml", "repomd.xml.asc")}
    make_rpm(given, "shop", "1.0.1")
    published(gnupg, repository, given)
    # The new tree as that reader meets it: the old repomd.xml, the new tree's files.
    for name, content in old.items():
        (metadata / name).unlink()
        (metadata / name).write_bytes(content)
    dnf = Dnf(user_root(tmp_path / "root", f"{served}/rpm", gnupg["vendor.asc"].read_bytes()))
    assert dnf.available("shop") == ["1.0.0-1"]


def test_while_a_key_is_rotated_both_keys_sign_the_metadata_and_dnf_with_either_accepts_it(
        gnupg, tmp_path, served):
    repository = tmp_path / "repo"
    make_rpm(tmp_path / "given", "shop", "1.0.0")
    published(gnupg, repository, tmp_path / "given", key=[VENDOR, OTHER])
    for key in (VENDOR, OTHER):
        armoured = subprocess.run(["gpg", "--batch", "--armor", "--export", key], env=gnupg["env"],
                                  capture_output=True, check=True, timeout=DEADLINE_S).stdout
        dnf = Dnf(user_root(tmp_path / f"root-{key.split()[0]}", f"{served}/rpm", armoured))
        listed = dnf.run("list", "--available", "shop")
        assert listed.returncode == 0 and "1.0.0-1" in listed.stdout, listed.stdout + listed.stderr
        # The packages carry one signature: the first key's.
        package = repository / "rpm" / "Packages" / "shop-1.0.0-1.x86_64.rpm"
        assert (rpm_signature_check(tmp_path, root_key(dnf.root), package).returncode == 0) == (key == VENDOR)


def root_key(root):
    key, = (root / key_path("").lstrip("/")).parent.iterdir()
    return key


def test_a_package_signed_by_someone_else_is_signed_by_the_repository_and_is_the_same_package(
        gnupg, tmp_path):
    given = tmp_path / "given"
    unsigned = make_rpm(tmp_path / "unsigned", "shop", "1.0.0")
    given.mkdir()
    shutil.copy(unsigned, given / unsigned.name)
    subprocess.run(["rpmsign", "--addsign", "--define", f"_gpg_name {OTHER}",
                    "--define", f"__gpg {shutil.which('gpg')}", str(given / unsigned.name)],
                   env=gnupg["env"], stdin=subprocess.DEVNULL, check=True, capture_output=True,
                   timeout=DEADLINE_S)
    repository = tmp_path / "repo"
    published(gnupg, repository, given)
    package = repository / "rpm" / "Packages" / unsigned.name
    check = rpm_signature_check(tmp_path, gnupg["vendor.asc"], package)
    assert check.returncode == 0 and "signatures OK" in check.stdout, check.stdout + check.stderr
    # Its header and payload are the package's: the unsigned build is the same package.
    assert published(gnupg, repository, unsigned.parent).stdout.splitlines() == [str(repository)]


def test_two_of_the_vendors_packages_hold_the_same_repository_files(gnupg, tmp_path, served):
    repository = tmp_path / "repo"
    make_rpm(tmp_path / "given", "shop", "1.0.0")
    make_rpm(tmp_path / "given", "shopsc", "1.0.0")
    published(gnupg, repository, tmp_path / "given")
    # The second package's files are the first's, byte for byte: rpm lets both hold them.
    files = []
    for name in ("shop", "shopsc"):
        alone = tmp_path / f"{name}-files"
        alone.mkdir()
        install_rpm_repository(Package(name, f"{served}/rpm", gnupg["vendor.asc"].read_bytes()),
                               Staging(str(alone), 0))
        files.append({p.relative_to(alone): p.read_bytes() for p in alone.rglob("*") if p.is_file()})
    assert files[0] == files[1] and len(files[0]) == 3
    root = user_root(tmp_path / "root", f"{served}/rpm", gnupg["vendor.asc"].read_bytes())
    dnf = Dnf(root)
    install = dnf.run("install", "shop", "shopsc")
    said = install.stdout + install.stderr
    assert install.returncode == 0 and "Warning" not in said and "Error" not in said, said


def test_a_key_with_a_passphrase_signs_the_rpm_packages_without_a_terminal_as_the_guide_says(tmp_path):
    """rpmsign runs gpg as the apt side does: the guide's gpg.conf hands the passphrase over."""
    home = tmp_path / "gnupg"
    home.mkdir(mode=0o700)
    env = {k: v for k, v in os.environ.items() if k != "GPG_TTY"}
    env.update(GNUPGHOME=str(home))
    given = tmp_path / "given"
    make_rpm(given, "shop", "1.0.0")
    repository = tmp_path / "repo"
    try:
        subprocess.run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "sesame",
                        "--quick-gen-key", VENDOR, "ed25519", "sign", "never"], env=env, check=True,
                       capture_output=True, timeout=DEADLINE_S)
        subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True, timeout=DEADLINE_S)
        gnupg = {"env": env}
        result = publish(gnupg, repository, given)
        assert result.returncode == 1 and "failed" in result.stderr, result.stderr
        assert not repository.exists()
        passphrase = tmp_path / "passphrase"
        passphrase.write_text("sesame\n")
        passphrase.chmod(0o600)
        (home / "gpg.conf").write_text(f"pinentry-mode loopback\npassphrase-file {passphrase}\n")
        published(gnupg, repository, given)
        public = tmp_path / "vendor.asc"
        public.write_bytes(subprocess.run(["gpg", "--batch", "--armor", "--export", VENDOR], env=env,
                                          check=True, capture_output=True, timeout=DEADLINE_S).stdout)
        check = rpm_signature_check(tmp_path, public,
                                    repository / "rpm" / "Packages" / "shop-1.0.0-1.x86_64.rpm")
        assert check.returncode == 0 and "signatures OK" in check.stdout, check.stdout + check.stderr
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True, timeout=DEADLINE_S)
