"""Tests of publish-javafx-repo run as a program, as a vendor's release script calls it, on
throw-away folders with keys made for the test; the repositories it writes are read by this
machine's own apt (as any user, in a folder of its own)."""

import email.utils
import fcntl
import gzip
import hashlib
import lzma
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import textwrap
import time

import pytest

from make_javafx_deb.repository import FLAGS, OPTIONS, REPEATED
from make_javafx_deb.testing import OTHER, VENDOR, Vendor, check_help_explains_options, check_manual_page

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PUBLISH = (os.environ["PUBLISH_REPO"].split() if os.environ.get("PUBLISH_REPO")
           else [sys.executable, "-m", "make_javafx_deb.repository"])
DEADLINE_S = 120


def make_deb(folder, name, version, arch, payload="built"):
    """A small package made with dpkg-deb: its contents differ with the payload."""
    folder.mkdir(parents=True, exist_ok=True)
    root = folder / f"root-{name}-{version}-{arch}-{hashlib.md5(payload.encode()).hexdigest()}"
    (root / "DEBIAN").mkdir(parents=True)
    (root / "DEBIAN" / "control").write_text(textwrap.dedent(f"""\
        Package: {name}
        Version: {version}
        Architecture: {arch}
        Maintainer: {VENDOR}
        Description: point-of-sale client
        """))
    (root / "opt" / name).mkdir(parents=True)
    (root / "opt" / name / "payload").write_text(payload + "\n")
    out = folder / f"{name}_{version}_{arch}.deb"
    subprocess.run(["dpkg-deb", "--root-owner-group", "--build", str(root), str(out)],
                   check=True, capture_output=True, timeout=DEADLINE_S)
    shutil.rmtree(root)
    return out


def publish(gnupg, repository, packages=None, *extra, key=VENDOR, env=None, umask=None):
    command = [*PUBLISH, "--repository", str(repository), *extra]
    for one in key if isinstance(key, list) else [key]:
        command += ["--key", one]
    if packages is not None:
        command += ["--packages", str(packages)]
    return subprocess.run(command, capture_output=True, text=True, timeout=DEADLINE_S, cwd=TOP,
                          env=dict(env or gnupg["env"], PYTHONPATH=TOP),
                          preexec_fn=None if umask is None else lambda: os.umask(umask))


def published(gnupg, repository, packages, *extra, **kwargs):
    result = publish(gnupg, repository, packages, *extra, **kwargs)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines()[-1] == str(repository)
    return result


def snapshot(folder):
    """Every path under the folder with what it holds: a link's target, a file's digest."""
    state = {}
    for top, folders, files in os.walk(folder):
        for name in folders + files:
            path = os.path.join(top, name)
            relative = os.path.relpath(path, folder)
            if os.path.islink(path):
                state[relative] = "-> " + os.readlink(path)
            elif os.path.isfile(path):
                with open(path, "rb") as f:
                    state[relative] = hashlib.sha256(f.read()).hexdigest()
            else:
                state[relative] = "folder"
    return state


def check_readable_by_all(repository):
    """Every file and folder of the repository is open to the web server, which reads it as a
    user of its own."""
    for top, folders, files in os.walk(repository):
        for name in folders + files:
            mode = os.stat(os.path.join(top, name)).st_mode
            assert mode & 0o444 == 0o444 and (name in files or mode & 0o111 == 0o111), \
                (os.path.join(top, name), oct(mode))


class Apt:
    """This machine's apt with a state of its own, its sources naming the repository by a
    file: URI and the vendor's key by Signed-By, as the package's sources file does."""

    def __init__(self, root, repository, keyring, arch):
        self.root = root
        for sub in ("etc/apt.conf.d", "etc/preferences.d", "etc/sources.list.d", "etc/trusted.gpg.d",
                    "state/lists/partial", "cache/archives/partial", "download"):
            (root / sub).mkdir(parents=True, exist_ok=True)
        (root / "status").write_text("")
        (root / "etc" / "sources.list").write_text("")
        (root / "etc" / "sources.list.d" / "shop.sources").write_text(textwrap.dedent(f"""\
            Types: deb
            URIs: file:{repository}
            Suites: stable
            Components: main
            Signed-By: {keyring}
            """))
        (root / "apt.conf").write_text(textwrap.dedent(f"""\
            Dir::Etc "{root}/etc";
            Dir::Etc::parts "{root}/etc/apt.conf.d";
            Dir::State "{root}/state";
            Dir::State::status "{root}/status";
            Dir::Cache "{root}/cache";
            APT::Architecture "{arch}";
            APT::Architectures {{ "{arch}"; }};
            APT::Sandbox::User "root";
            Debug::NoLocking "true";
            """))

    def run(self, *arguments, cwd=None, at=()):
        """apt-get or apt-cache; AT, a faketime command, runs it at another time."""
        return subprocess.run([*at, "apt-get" if arguments[0] in ("update", "download") else "apt-cache",
                               *arguments], capture_output=True, text=True, timeout=DEADLINE_S,
                              cwd=cwd, env=dict(os.environ, APT_CONFIG=str(self.root / "apt.conf"),
                                                LC_ALL="C"))

    def update(self):
        return self.run("update")

    def versions(self, name):
        result = self.run("madison", name)
        assert result.returncode == 0, result.stderr
        return [line.split("|")[1].strip() for line in result.stdout.splitlines()]


def test_apt_of_each_architecture_reads_the_signed_repository_and_gets_its_packages(gnupg, tmp_path):
    given = tmp_path / "given"
    for version in ("1.0.0", "1.0.1"):
        for arch in ("amd64", "arm64"):
            make_deb(given, "shop", version, arch, payload=f"{version} {arch}")
    make_deb(given, "shop-data", "1.0.0", "all")
    repository = tmp_path / "repo"
    result = published(gnupg, repository, given)
    assert "added shop 1.0.1 (arm64)" in result.stdout
    suite = repository / "dists" / "stable"
    for name in ("Release", "InRelease", "Release.gpg"):
        assert (suite / name).is_file()
    release = (suite / "Release").read_text()
    assert "Architectures: amd64 arm64" in release and "Acquire-By-Hash: yes" in release
    for arch in ("amd64", "arm64"):
        for form in ("Packages", "Packages.gz", "Packages.xz"):
            assert f"main/binary-{arch}/{form}" in release
        apt = Apt(tmp_path / f"apt-{arch}", repository, gnupg[VENDOR], arch)
        update = apt.update()
        assert update.returncode == 0 and "W:" not in update.stdout + update.stderr, update.stdout + update.stderr
        assert apt.versions("shop") == ["1.0.1", "1.0.0"]
        assert apt.versions("shop-data") == ["1.0.0"]
        # apt checks the package it downloads against the index's checksum.
        download = apt.run("download", "shop=1.0.1", cwd=apt.root / "download")
        assert download.returncode == 0, download.stdout + download.stderr
        assert (apt.root / "download" / f"shop_1.0.1_{arch}.deb").read_bytes() == \
            (given / f"shop_1.0.1_{arch}.deb").read_bytes()


def test_a_new_version_is_added_beside_the_published_ones_and_keep_prunes_by_debian_order(gnupg, tmp_path):
    repository = tmp_path / "repo"
    apt = Apt(tmp_path / "apt", repository, gnupg[VENDOR], "amd64")
    # In Debian's order: a tilde sorts before anything, and numbers compare as numbers.
    for version in ("1.0~rc1", "1.0", "1.0.9"):
        given = tmp_path / f"given-{version}"
        make_deb(given, "shop", version, "amd64")
        published(gnupg, repository, given)
    assert apt.update().returncode == 0
    assert apt.versions("shop") == ["1.0.9", "1.0", "1.0~rc1"]
    given = tmp_path / "given-last"
    make_deb(given, "shop", "1.0.10", "amd64")
    result = published(gnupg, repository, given, "--keep", "2")
    assert "removed shop 1.0 (amd64)" in result.stdout and "removed shop 1.0~rc1 (amd64)" in result.stdout
    assert apt.update().returncode == 0
    assert apt.versions("shop") == ["1.0.10", "1.0.9"]
    assert sorted(os.listdir(repository / "pool" / "main" / "s" / "shop")) == \
        ["shop_1.0.10_amd64.deb", "shop_1.0.9_amd64.deb"]
    # Only the served indices' folder is left of the earlier runs.
    assert sorted(n for n in os.listdir(repository) if n.startswith(".")) == \
        [".dists-" + os.readlink(repository / "dists")[len(".dists-"):], ".publish-javafx-repo"]


def test_a_reader_holding_the_replaced_release_still_gets_its_indices_by_hash(gnupg, tmp_path):
    """A reader fetches InRelease, then the indices: a publish may come between the two."""
    repository = tmp_path / "repo"
    given = tmp_path / "given"
    make_deb(given, "shop", "1.0.0", "amd64")
    published(gnupg, repository, given)
    old_release = (repository / "dists" / "stable" / "InRelease").read_bytes()
    make_deb(given, "shop", "1.0.1", "amd64")
    published(gnupg, repository, given)
    # The new tree as that reader meets it: the old InRelease, the new tree's files.
    suite = repository / "dists" / "stable"
    for name in ("InRelease", "Release", "Release.gpg"):
        (suite / name).unlink()
    (suite / "InRelease").write_bytes(old_release)
    apt = Apt(tmp_path / "apt", repository, gnupg[VENDOR], "amd64")
    update = apt.update()
    assert update.returncode == 0, update.stdout + update.stderr
    assert apt.versions("shop") == ["1.0.0"]


@pytest.mark.parametrize("tamper", ["packages", "other-key"])
def test_apt_refuses_a_repository_changed_after_signing_or_signed_by_another_key(gnupg, tmp_path, tamper):
    repository = tmp_path / "repo"
    given = tmp_path / "given"
    make_deb(given, "shop", "1.0.0", "amd64")
    published(gnupg, repository, given, key=OTHER if tamper == "other-key" else VENDOR)
    if tamper == "packages":
        # Every form of the index, under its name and its hash, says 9.9.9 now.
        binary = repository / "dists" / "stable" / "main" / "binary-amd64"
        changed = (binary / "Packages").read_bytes().replace(b"Version: 1.0.0", b"Version: 9.9.9")
        for top, _, files in os.walk(binary):
            for name in files:
                path = os.path.join(top, name)
                os.unlink(path)
                with open(path, "wb") as f:
                    f.write(gzip.compress(changed) if name.endswith(".gz") else
                            lzma.compress(changed) if name.endswith(".xz") else changed)
    apt = Apt(tmp_path / "apt", repository, gnupg[VENDOR], "amd64")
    update = apt.update()
    said = update.stdout + update.stderr
    assert update.returncode != 0 or "E:" in said or "W:" in said, said
    if tamper == "packages":
        assert "Hash Sum mismatch" in said or "unexpected size" in said, said
    else:
        assert "NO_PUBKEY" in said and "not signed" in said, said
    assert apt.versions("shop") == []


def refusal(gnupg, repository, packages, *extra, **kwargs):
    before = snapshot(repository) if repository.exists() else None
    result = publish(gnupg, repository, packages, *extra, **kwargs)
    assert result.returncode == 2, result.stdout + result.stderr
    assert result.stderr.startswith("publish-javafx-repo: ") and result.stderr.count("\n") == 1
    assert (snapshot(repository) if repository.exists() else None) == before
    return result.stderr


def test_a_folder_the_command_did_not_make_is_left_alone(gnupg, tmp_path):
    repository = tmp_path / "website"
    repository.mkdir()
    (repository / "index.html").write_text("<p>shop</p>\n")
    given = tmp_path / "given"
    make_deb(given, "shop", "1.0.0", "amd64")
    assert "is not a repository made by publish-javafx-repo" in refusal(gnupg, repository, given)


@pytest.mark.parametrize("key, home, said", [
    ("nobody@nowhere.example", None, "gpg has no secret key of that name"),
    # The other key's public part alone: it cannot sign.
    ("other@elsewhere.example", "public-only-home", "gpg has no secret key of that name"),
])
def test_a_key_gpg_cannot_sign_with_is_refused_before_anything_is_written(gnupg, tmp_path, key, home, said):
    given = tmp_path / "given"
    make_deb(given, "shop", "1.0.0", "amd64")
    env = dict(gnupg["env"], GNUPGHOME=str(gnupg[home])) if home else None
    assert said in refusal(gnupg, tmp_path / "repo", given, key=key, env=env)
    assert not (tmp_path / "repo").exists()


def test_a_version_is_published_once_two_contents_of_it_are_refused_naming_both(gnupg, tmp_path):
    repository = tmp_path / "repo"
    first = tmp_path / "first"
    make_deb(first, "shop", "1.0.0", "amd64", payload="first build")
    published(gnupg, repository, first)
    # The same file again is no change.
    published(gnupg, repository, first)
    rebuilt = tmp_path / "rebuilt"
    make_deb(rebuilt, "shop", "1.0.0", "amd64", payload="second build")
    said = refusal(gnupg, repository, rebuilt)
    assert "pool/main/s/shop/shop_1.0.0_amd64.deb and " in said and \
        f"{rebuilt}/shop_1.0.0_amd64.deb are both shop 1.0.0 (amd64) but differ" in said
    # Two given files of one version.
    both = tmp_path / "both"
    one = make_deb(both, "shop", "2.0.0", "amd64", payload="one")
    other = make_deb(tmp_path, "shop", "2.0.0", "amd64", payload="other")
    other.rename(both / "shop-2.0.0-rebuilt.deb")
    said = refusal(gnupg, repository, both)
    assert str(one) in said and str(both / "shop-2.0.0-rebuilt.deb") in said


def test_packages_it_cannot_serve_and_bad_values_are_refused(gnupg, tmp_path):
    repository = tmp_path / "repo"
    given = tmp_path / "given"
    make_deb(given, "shop", "1.0.0", "amd64")
    published(gnupg, repository, given)
    i386 = tmp_path / "i386"
    make_deb(i386, "shop", "1.0.1", "i386")
    assert "is for i386, which the repository does not serve" in refusal(gnupg, repository, i386)
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "shop_1.0.1_amd64.deb").write_bytes(b"!<arch>\nnot a package")
    assert "is not a Debian package" in refusal(gnupg, repository, broken)
    # Its control part whole, its files' part cut short: dpkg-deb --field reads it still.
    cut = tmp_path / "cut"
    whole = make_deb(tmp_path / "whole", "shop", "1.0.1", "amd64", payload="x" * 100000).read_bytes()
    cut.mkdir()
    (cut / "shop_1.0.1_amd64.deb").write_bytes(whole[:len(whole) * 3 // 4])
    assert "is not a whole Debian package (cut short or damaged)" in refusal(gnupg, repository, cut)
    for option in ("--keep", "--valid-for"):
        for number in ("0", "two"):
            assert f"{option} must be a whole number" in refusal(gnupg, repository, given, option, number)
    # apt-ftparchive would wrap its seconds to a Valid-Until in the past.
    for days in ("24856", "36500"):
        assert "--valid-for must be at most 24855 days" in refusal(gnupg, repository, given,
                                                                   "--valid-for", days)
    assert "refuses a repository whose Origin changes" in refusal(gnupg, repository, given, "--origin", "Shop")


def test_the_origin_stays_when_the_folder_moves(gnupg, tmp_path):
    """apt refuses a repository whose Origin changed since its last update."""
    given = tmp_path / "given"
    make_deb(given, "shop", "1.0.0", "amd64")
    published(gnupg, tmp_path / "repo", given, "--origin", "Shop Software")
    (tmp_path / "repo").rename(tmp_path / "moved")
    make_deb(given, "shop", "1.0.1", "amd64")
    published(gnupg, tmp_path / "moved", given)
    release = (tmp_path / "moved" / "dists" / "stable" / "Release").read_text()
    assert "Origin: Shop Software\n" in release and "Label: Shop Software\n" in release


def test_a_publish_that_fails_part_way_leaves_the_served_repository_as_it_was(gnupg, tmp_path):
    repository = tmp_path / "repo"
    given = tmp_path / "given"
    make_deb(given, "shop", "1.0.0", "amd64")
    published(gnupg, repository, given)
    before = snapshot(repository)
    # gpg fails to sign, after the new package is in the pool and the new indices are written.
    tools = tmp_path / "tools"
    tools.mkdir()
    (tools / "gpg").write_text(f'#!/bin/sh\ncase " $* " in *" --clearsign "*) exit 2 ;; esac\n'
                               f'exec {shutil.which("gpg")} "$@"\n')
    (tools / "gpg").chmod(0o755)
    make_deb(given, "shop", "1.0.1", "amd64")
    env = dict(gnupg["env"], PATH=f"{tools}:{os.environ['PATH']}")
    result = publish(gnupg, repository, given, env=env)
    assert result.returncode == 1 and "nothing was published" in result.stderr, result.stderr
    assert snapshot(repository) == before


def test_while_a_key_is_rotated_both_keys_sign_and_apt_with_either_accepts_the_repository(gnupg, tmp_path):
    repository = tmp_path / "repo"
    make_deb(tmp_path / "given", "shop", "1.0.0", "amd64")
    published(gnupg, repository, tmp_path / "given", key=[VENDOR, OTHER])
    for key in (VENDOR, OTHER):
        apt = Apt(tmp_path / f"apt-{key.split()[0]}", repository, gnupg[key], "amd64")
        update = apt.update()
        assert update.returncode == 0 and "W:" not in update.stdout + update.stderr, update.stdout + update.stderr
        assert apt.versions("shop") == ["1.0.0"]


def test_help_and_manual_page_explain_every_option(tmp_path):
    result = subprocess.run([*PUBLISH, "--help"], capture_output=True, text=True, cwd=TOP,
                            env=dict(os.environ, PYTHONPATH=TOP), timeout=DEADLINE_S)
    assert result.returncode == 0 and result.stderr == "", result.stderr
    # It speaks of make-javafx-deb's and make-javafx-rpm's options that make a package fetch
    # updates from here.
    check_help_explains_options(result.stdout, OPTIONS + REPEATED + FLAGS,
                                spoken_of_elsewhere={"--apt-repository", "--rpm-repository"})
    page = os.environ.get("PUBLISH_REPO_MANUAL")
    if not page:
        page = tmp_path / "publish-javafx-repo.1"
        subprocess.run([sys.executable, os.path.join(TOP, "scripts", "build-make-javafx-deb.py"),
                        "--publish", tmp_path / "publish-javafx-repo", page], check=True,
                       timeout=DEADLINE_S)
    check_manual_page(page, result.stdout, "publish-javafx-repo")


def test_versions_are_compared_as_dpkg_compares_them(gnupg, tmp_path):
    repository = tmp_path / "repo"
    make_deb(tmp_path / "first", "shop", "1.0", "amd64")
    published(gnupg, repository, tmp_path / "first")
    for version, said in [
        ("1.00", "(dpkg takes 1.0 and 1.00 for one version)"),
        ("1.0-0", "(dpkg takes 1.0 and 1.0-0 for one version)"),
        ("1:1.0", "would take the pool file of shop 1.0 (amd64), pool/main/s/shop/shop_1.0_amd64.deb"),
    ]:
        make_deb(tmp_path / version, "shop", version, "amd64")
        assert said in refusal(gnupg, repository, tmp_path / version)


def test_keep_keeps_the_highest_by_dpkg_order_with_tildes_and_epochs(gnupg, tmp_path):
    repository = tmp_path / "repo"
    # In dpkg's order: 1.0~rc1 < 1.0 < 1.1~beta1 < 1.1 < 1:0.9 (an epoch outweighs the rest).
    for version in ("1:0.9", "1.1~beta1", "1.0", "1.0~rc1", "1.1"):
        make_deb(tmp_path / "given", "shop", version, "amd64")
    # Each architecture keeps its own highest: arm64's only version, below amd64's kept ones.
    make_deb(tmp_path / "given", "shop", "1.0", "arm64")
    published(gnupg, repository, tmp_path / "given")
    result = published(gnupg, repository, None, "--keep", "2")
    assert sorted(line for line in result.stdout.splitlines() if line.startswith("removed")) == [
        "removed shop 1.0 (amd64)", "removed shop 1.0~rc1 (amd64)", "removed shop 1.1~beta1 (amd64)"]
    apt = Apt(tmp_path / "apt", repository, gnupg[VENDOR], "amd64")
    assert apt.update().returncode == 0
    assert apt.versions("shop") == ["1:0.9", "1.1"]
    assert sorted(os.listdir(repository / "pool" / "main" / "s" / "shop")) == \
        ["shop_0.9_amd64.deb", "shop_1.0_arm64.deb", "shop_1.1_amd64.deb"]


def valid_days(repository):
    """The days from the Release's Date to its Valid-Until."""
    release = dict(line.split(": ", 1) for line in
                   (repository / "dists" / "stable" / "Release").read_text().splitlines()[:12]
                   if ": " in line)
    valid = email.utils.parsedate_to_datetime(release["Valid-Until"]) - \
        email.utils.parsedate_to_datetime(release["Date"])
    return valid.total_seconds() / 86400


def test_valid_for_makes_apt_refuse_the_release_after_that_many_days(gnupg, tmp_path):
    if not shutil.which("faketime"):
        pytest.skip("faketime is not installed (Debian package faketime; scripts/test.sh installs it)")
    repository = tmp_path / "repo"
    make_deb(tmp_path / "given", "shop", "1.0.0", "amd64")
    published(gnupg, repository, tmp_path / "given", "--valid-for", "2")
    assert valid_days(repository) == 2
    apt = Apt(tmp_path / "apt", repository, gnupg[VENDOR], "amd64")
    update = apt.run("update", at=("faketime", "+1 days"))
    assert update.returncode == 0 and "E:" not in update.stdout + update.stderr, update.stderr
    update = apt.run("update", at=("faketime", "+3 days"))
    assert "is expired" in update.stdout + update.stderr, update.stdout + update.stderr
    # Signed again, it is valid again for as long.
    published(gnupg, repository, None, "--valid-for", "2")
    update = apt.run("update", at=("faketime", "+1 days"))
    assert update.returncode == 0 and "E:" not in update.stdout + update.stderr, update.stderr
    # The longest time taken is one apt takes, long after the 32-bit time_t's end.
    published(gnupg, repository, None, "--valid-for", "24855")
    assert valid_days(repository) == 24855
    update = apt.run("update", at=("faketime", "+24800 days"))
    assert update.returncode == 0 and "E:" not in update.stdout + update.stderr, update.stderr


def full_pipe():
    """A pipe whose buffer is full: a writer to it waits until the reader reads."""
    read, write = os.pipe()
    fcntl.fcntl(write, fcntl.F_SETPIPE_SZ, 4096)
    os.set_blocking(write, False)
    try:
        while True:
            os.write(write, b"x" * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write, True)
    return read, write


def test_a_publish_holds_the_repository_until_its_last_line_and_a_second_one_is_refused(gnupg, tmp_path):
    """Racing: the second must not publish while the first cleans up, which would delete the
    second's new package from the pool while its signed index names it."""
    repository = tmp_path / "repo"
    make_deb(tmp_path / "old", "shop", "1.0.0", "amd64")
    published(gnupg, repository, tmp_path / "old")
    make_deb(tmp_path / "first", "shop", "1.0.1", "amd64")
    make_deb(tmp_path / "second", "shopsc", "1.0.0", "amd64")
    pruned = repository / "pool" / "main" / "s" / "shop" / "shop_1.0.0_amd64.deb"
    # The first publish's report goes into a full pipe: it waits there, at its very end.
    read, write = full_pipe()
    first = subprocess.Popen([*PUBLISH, "--repository", str(repository), "--key", VENDOR,
                              "--packages", str(tmp_path / "first"), "--keep", "1"],
                             stdout=write, stderr=subprocess.PIPE, cwd=TOP, start_new_session=True,
                             env=dict(gnupg["env"], PYTHONPATH=TOP))
    os.close(write)
    try:
        # Its clean-up done (the pruned package gone), it has but its report left to write.
        for _ in range(DEADLINE_S * 10):
            if not pruned.exists() or first.poll() is not None:
                break
            time.sleep(0.1)
        assert not pruned.exists() and first.poll() is None, first.stderr.read()
        second = publish(gnupg, repository, tmp_path / "second")
        assert second.returncode == 2 and "another publish-javafx-repo is publishing into it" in \
            second.stderr, second.stdout + second.stderr
        with os.fdopen(read, "rb") as report:
            read = None
            out = report.read().lstrip(b"x").decode()
        assert first.wait(timeout=DEADLINE_S) == 0, first.stderr.read()
        assert out.splitlines() == ["added shop 1.0.1 (amd64)", "removed shop 1.0.0 (amd64)",
                                    str(repository)]
    finally:
        if first.poll() is None:
            os.killpg(first.pid, signal.SIGKILL)
        first.wait()
        first.stderr.close()
        if read is not None:
            os.close(read)
    published(gnupg, repository, tmp_path / "second")
    apt = Apt(tmp_path / "apt", repository, gnupg[VENDOR], "amd64")
    assert apt.update().returncode == 0
    assert apt.versions("shop") == ["1.0.1"] and apt.versions("shopsc") == ["1.0.0"]
    download = apt.run("download", "shop", "shopsc", cwd=apt.root / "download")
    assert download.returncode == 0, download.stdout + download.stderr


def test_a_keyring_gpg_cannot_use_is_reported_in_gpgs_own_words(gnupg, tmp_path):
    """A read-only GNUPGHOME: gpg cannot lock it, which is no missing key."""
    make_deb(tmp_path / "given", "shop", "1.0.0", "amd64")
    # Where an unprivileged user reaches it: root runs the command as nobody, whom no mode stops.
    home = tempfile.mkdtemp(prefix="read-only-gnupg-")
    nobody = 65534

    def as_nobody():
        os.setgroups([])
        os.setgid(nobody)
        os.setuid(nobody)
    try:
        shutil.copytree(gnupg["env"]["GNUPGHOME"], home, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("S.*"))
        for top, folders, files in os.walk(home):
            for path in [top] + [os.path.join(top, f) for f in files]:
                if os.geteuid() == 0:
                    os.chown(path, nobody, nobody)
                os.chmod(path, 0o500 if os.path.isdir(path) else 0o400)
        env = dict(gnupg["env"], GNUPGHOME=home, PYTHONPATH=TOP)
        before = snapshot(tmp_path)
        result = subprocess.run([*PUBLISH, "--repository", str(tmp_path / "repo"), "--key", VENDOR,
                                 "--packages", str(tmp_path / "given")], capture_output=True,
                                text=True, timeout=DEADLINE_S, cwd=TOP, env=env,
                                preexec_fn=as_nobody if os.geteuid() == 0 else None)
        assert result.returncode == 2, result.stderr
        assert f"--key {VENDOR}: gpg could not list the secret keys of {home}: " in result.stderr
        assert "Permission denied" in result.stderr and "no secret key" not in result.stderr
        assert snapshot(tmp_path) == before
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=dict(os.environ, GNUPGHOME=home),
                       capture_output=True, timeout=DEADLINE_S)
        for top, folders, files in os.walk(home):
            os.chmod(top, 0o700)
        shutil.rmtree(home)


def test_the_identical_rebuild_of_a_published_version_is_taken_without_complaint(gnupg, tmp_path, monkeypatch):
    """A CI that builds one version twice publishes the second build as the first: the same
    bytes, from the same inputs and SOURCE_DATE_EPOCH, in another folder."""
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1765000000")
    builds = []
    for n in (1, 2):
        vendor = Vendor(tmp_path / f"build-{n}")
        builds.append(vendor.build("--depends", ""))
    assert open(builds[0], "rb").read() == open(builds[1], "rb").read()
    repository = tmp_path / "repo"
    first = published(gnupg, repository, os.path.dirname(builds[0]), "--verbose")
    assert first.stdout.splitlines()[0].startswith("added shop 2.1.0")
    said = first.stderr.splitlines()
    # Each step timed; with --verbose, the tools as they ran; then what the repository serves.
    assert [line.split(" (")[0] for line in said if re.match(r"publish-javafx-repo: .* \.\.\. [0-9.]+ s$", line)] == [
        "publish-javafx-repo: writing the Debian indices and the AppStream catalogue", "publish-javafx-repo: signing the Release"], said
    ran = [shlex.split(line.split(": $ ", 1)[1]) for line in said if line.startswith("publish-javafx-repo: $ ")]
    assert ["apt-ftparchive", "--arch", "amd64", "packages", "pool"] in ran, said
    assert [words for words in ran if words[0] == "gpg" and "--clearsign" in words], said
    assert re.fullmatch(r"publish-javafx-repo: the repository serves 1 Debian and 0 RPM packages: 1 added, 0 kept, "
                        r"0 removed; it holds [0-9]+\.[0-9] MB", said[-1]), said
    # At least the package, at most every file counted at each of its links.
    every_link = sum(os.lstat(os.path.join(top, name)).st_size for top, _, files in os.walk(repository)
                     for name in files)
    assert os.path.getsize(builds[0]) - 5e4 <= float(said[-1].split()[-2]) * 1e6 <= every_link + 5e4, said
    pool = snapshot(repository / "pool")
    again = published(gnupg, repository, os.path.dirname(builds[1]), "--quiet")
    assert again.stdout.splitlines() == [str(repository)] and again.stderr == ""
    assert snapshot(repository / "pool") == pool
    signed_again = published(gnupg, repository, None)
    assert signed_again.stderr.splitlines()[-1].startswith(
        "publish-javafx-repo: the repository serves 1 Debian and 0 RPM packages: 0 added, 1 kept, 0 removed;"), signed_again.stderr


def test_a_key_with_a_passphrase_signs_from_a_script_without_a_terminal_as_the_guide_says(tmp_path):
    """gpg asks for the passphrase on a terminal, which a CI job has not: the guide's gpg.conf
    hands it over from a file."""
    home = tmp_path / "gnupg"
    home.mkdir(mode=0o700)
    env = {k: v for k, v in os.environ.items() if k != "GPG_TTY"}
    env.update(GNUPGHOME=str(home), PYTHONPATH=TOP)
    given = tmp_path / "given"
    make_deb(given, "shop", "1.0.0", "amd64")
    try:
        subprocess.run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "sesame",
                        "--quick-gen-key", VENDOR, "ed25519", "sign", "never"], env=env, check=True,
                       capture_output=True, timeout=DEADLINE_S)
        subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True, timeout=DEADLINE_S)

        def run():
            return subprocess.run([*PUBLISH, "--repository", str(tmp_path / "repo"), "--key", VENDOR,
                                   "--packages", str(given)], stdin=subprocess.DEVNULL,
                                  capture_output=True, text=True, timeout=DEADLINE_S, cwd=TOP,
                                  env=env, start_new_session=True)
        result = run()
        assert result.returncode == 1 and "signing failed" in result.stderr, result.stderr
        assert not (tmp_path / "repo").exists()
        passphrase = tmp_path / "passphrase"
        passphrase.write_text("sesame\n")
        passphrase.chmod(0o600)
        (home / "gpg.conf").write_text(f"pinentry-mode loopback\npassphrase-file {passphrase}\n")
        result = run()
        assert result.returncode == 0, result.stderr
        public = tmp_path / "vendor.gpg"
        public.write_bytes(subprocess.run(["gpg", "--batch", "--export", VENDOR], env=env,
                                          check=True, capture_output=True, timeout=DEADLINE_S).stdout)
        apt = Apt(tmp_path / "apt", tmp_path / "repo", public, "amd64")
        assert apt.update().returncode == 0 and apt.versions("shop") == ["1.0.0"]
    finally:
        subprocess.run(["gpgconf", "--kill", "all"], env=env, capture_output=True, timeout=DEADLINE_S)
