"""The repository's apt side: the vendor's .deb files in pool/, and the signed indices of
dists/stable as apt reads them (Packages by apt-ftparchive, the AppStream catalogue by
appstream-generator, Release signed by gpg), written into the new tree that the repository's
one switch publishes."""

import functools
import gzip
import lzma
import os
import re
import shutil
import stat
import subprocess
import tempfile

from . import debfile
from .aptsource import COMPONENT, SUITE
from .debfile import tool_output
from .dep11 import link_by_hash, write_catalogue
from .errors import Refusal
from .files import digest_of
from .repoversions import highest, new_packages

INDEX_FORMS = ("Packages", "Packages.gz", "Packages.xz")


# --- versions -------------------------------------------------------------------------------

def compare_versions(a, b):
    """Debian's order of versions, as dpkg compares them: -1, 0 or 1. 1.0, 1.00 and 1.0-0 are
    one version to dpkg and apt."""
    if a == b:
        return 0
    for relation, result in (("lt", -1), ("gt", 1)):
        if command_status_of(["dpkg", "--compare-versions", a, relation, b]) == 0:
            return result
    return 0


def command_status_of(command):
    return subprocess.run(command, stdin=subprocess.DEVNULL, capture_output=True).returncode


# --- packages -------------------------------------------------------------------------------

class Deb:
    """One package of the repository: its name, version, architecture, and where it lies."""

    def __init__(self, name, version, arch, sha256, path):
        self.name, self.version, self.arch, self.sha256, self.path = name, version, arch, sha256, path

    @property
    def key(self):
        return self.name, self.version, self.arch

    @property
    def pool_path(self):
        prefix = self.name[:4] if self.name.startswith("lib") else self.name[0]
        version = self.version.split(":", 1)[-1]
        return f"pool/{COMPONENT}/{prefix}/{self.name}/{self.name}_{version}_{self.arch}.deb"

    def describe(self):
        return f"{self.name} {self.version} ({self.arch})"


def sha256_of(path):
    return digest_of(path, "sha256")


def given_packages(folder, architectures):
    """The .deb files directly in the folder, each read by dpkg-deb."""
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".deb"))
    except OSError as e:
        raise Refusal(f"--packages {folder}: {e.strerror}") from None
    debs = []
    for name in names:
        path = os.path.join(folder, name)
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise Refusal(f"--packages: {path} is not a regular file")
        result = subprocess.run(["dpkg-deb", "--field", path, "Package", "Version", "Architecture"],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True)
        fields = dict(re.findall(r"^([A-Za-z-]+): *(.*)$", result.stdout, re.M))
        if result.returncode != 0 or len(fields) != 3:
            raise Refusal(f"--packages: {path} is not a Debian package: "
                          f"{result.stderr.strip() or 'fields missing'}")
        # The control part read, the files' part too: a package cut short or damaged after its
        # control part would be refused by every user's dpkg, after apt trusted its checksum.
        whole = subprocess.run(["dpkg-deb", "--fsys-tarfile", path], stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if whole.returncode != 0:
            said = "; ".join(whole.stderr.strip().splitlines()[:2]) or "dpkg-deb failed"
            raise Refusal(f"--packages: {path} is not a whole Debian package (cut short or "
                          f"damaged): {said}")
        if fields["Architecture"] not in architectures + ["all"]:
            raise Refusal(f"--packages: {path} is for {fields['Architecture']}, which the "
                          f"repository does not serve (--architectures {' '.join(architectures)})")
        debs.append(Deb(fields["Package"], fields["Version"], fields["Architecture"],
                        sha256_of(path), path))
    return debs


def paragraphs(text):
    """The stanzas of a Packages file as dictionaries (continuation lines left out)."""
    for block in re.split(r"\n\s*\n", text):
        fields = dict(re.findall(r"^([A-Za-z0-9-]+): *(.*)$", block, re.M))
        if fields:
            yield fields


def published_packages(repository):
    """What the served indices name, by name, version and architecture."""
    published = {}
    top = os.path.join(repository, "dists", SUITE, COMPONENT)
    if not os.path.isdir(top):
        return published
    for folder in sorted(os.listdir(top)):
        index = os.path.join(top, folder, "Packages")
        if not folder.startswith("binary-") or not os.path.isfile(index):
            continue
        with open(index, encoding="utf-8") as f:
            for p in paragraphs(f.read()):
                deb = Deb(p["Package"], p["Version"], p["Architecture"], p["SHA256"],
                          os.path.join(repository, p["Filename"]))
                published[deb.key] = deb
    return published


def check_no_conflicts(given, published):
    """One content for each name, version and architecture, versions compared as dpkg does;
    identical copies are one package (a rebuild that gives the same bytes is no change).
    Returns the given packages that are new."""
    def conflict(other, deb):
        if other.version == deb.version or compare_versions(other.version, deb.version) == 0:
            spelled = "" if other.version == deb.version else \
                f" (dpkg takes {other.version} and {deb.version} for one version)"
            return (f"{other.path} and {deb.path} are both {deb.describe()} but differ{spelled}: "
                    f"a version is published once (give the new build a new version)")
        if other.pool_path == deb.pool_path:
            return (f"{deb.path} ({deb.describe()}) would take the pool file of "
                    f"{other.describe()}, {other.pool_path}: the epoch is no part of the file "
                    f"name; give the new build another upstream version")
        return None
    return new_packages(given, published, lambda deb: deb.sha256, conflict)


def kept(debs, keep):
    """Of each package and architecture, the `keep` highest versions (all without --keep)."""
    return highest(debs, keep, functools.cmp_to_key(
        lambda a, b: compare_versions(a.version, b.version)))


# --- writing --------------------------------------------------------------------------------

def write_file(path, content, mode=0o644):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(content)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(path, mode)


def folder(path):
    """PATH, made with the parents it lacks, each open to every user whatever the umask: the web
    server reads the tree as a user of its own."""
    if not os.path.isdir(os.path.dirname(path)):
        folder(os.path.dirname(path))
    if not os.path.isdir(path):
        os.mkdir(path)
    os.chmod(path, 0o755)
    return path


def copy_into_pool(deb, repository):
    """The package at its pool path, written beside it and renamed when complete."""
    final = os.path.join(repository, deb.pool_path)
    parent = os.path.dirname(final)
    for part in reversed([p for p in _parents(parent, repository) if not os.path.isdir(p)]):
        folder(part)
    fd, partial = tempfile.mkstemp(prefix=f".{os.path.basename(final)}.", suffix=".part", dir=parent)
    try:
        with os.fdopen(fd, "wb") as out, open(deb.path, "rb") as f:
            shutil.copyfileobj(f, out, 1 << 20)
            out.flush()
            os.fsync(out.fileno())
        if sha256_of(partial) != deb.sha256:
            raise Refusal(f"--packages: {deb.path} changed while it was published")
        os.chmod(partial, 0o644)
        os.replace(partial, final)
    except BaseException:
        os.unlink(partial)
        raise
    return final


def _parents(path, top):
    while os.path.abspath(path) != os.path.abspath(top):
        yield path
        path = os.path.dirname(path)


def write_indices(repository, dists, debs, architectures, previous, origin, valid_days):
    """dists/SUITE of the kept packages in the new folder `dists`, signed later."""
    view = tempfile.mkdtemp(prefix=".view-", dir=repository)
    try:
        # apt-ftparchive indexes every package under the folder it is given: a view of hard
        # links holds the kept ones only (the pool may still hold files the served indices name).
        for deb in debs:
            target = os.path.join(view, deb.pool_path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.link(os.path.join(repository, deb.pool_path), target)
        suite = folder(os.path.join(dists, SUITE))
        for arch in architectures:
            binary = folder(os.path.join(suite, COMPONENT, f"binary-{arch}"))
            by_hash = folder(os.path.join(binary, "by-hash", "SHA256"))
            text = tool_output(["apt-ftparchive", "--arch", arch, "packages", "pool"],
                               cwd=view).encode() if debs else b""
            # Reproducible: no name and no time in the gzip header.
            for name, content in (("Packages", text),
                                  ("Packages.gz", gzip.compress(text, 9, mtime=0)),
                                  ("Packages.xz", lzma.compress(text, preset=2))):
                write_file(os.path.join(binary, name), content)
                link_by_hash(os.path.join(binary, name), by_hash)
            # The indices that the Release being replaced names stay reachable under their
            # hashes, for a reader that fetched that Release just before the switch.
            old = os.path.join(previous, SUITE, COMPONENT, f"binary-{arch}") if previous else None
            for name in INDEX_FORMS if old and os.path.isdir(old) else ():
                if os.path.isfile(os.path.join(old, name)):
                    link_by_hash(os.path.join(old, name), by_hash)
    finally:
        shutil.rmtree(view)
    write_catalogue(repository, dists, architectures, previous, origin)
    release = tool_output(["apt-ftparchive",
                    "-o", f"APT::FTPArchive::Release::Origin={origin}",
                    "-o", f"APT::FTPArchive::Release::Label={origin}",
                    "-o", f"APT::FTPArchive::Release::Suite={SUITE}",
                    "-o", f"APT::FTPArchive::Release::Codename={SUITE}",
                    "-o", f"APT::FTPArchive::Release::Architectures={' '.join(architectures)}",
                    "-o", f"APT::FTPArchive::Release::Components={COMPONENT}",
                    "-o", "APT::FTPArchive::Release::Acquire-By-Hash=yes",
                    # Valid-Until: apt refuses the Release after it, so a mirror or an attacker
                    # cannot serve an old one, or the same one for ever (a freeze).
                    *(["-o", f"APT::FTPArchive::Release::ValidTime={valid_days * 86400}"]
                      if valid_days else []),
                    # apt takes the strongest checksum listed and asks by-hash/ for it: one.
                    "-o", "APT::FTPArchive::MD5=false", "-o", "APT::FTPArchive::SHA1=false",
                    "-o", "APT::FTPArchive::SHA512=false",
                    "release", "."], cwd=os.path.join(dists, SUITE))
    write_file(os.path.join(dists, SUITE, "Release"), release.encode())


def sign(release_folder, fingerprints):
    release = os.path.join(release_folder, "Release")
    keys = [argument for fpr in fingerprints for argument in ("--local-user", fpr)]
    common = ["gpg", "--batch", "--yes", "--digest-algo", "SHA512", *keys]
    debfile.run(common + ["--clearsign", "--output", os.path.join(release_folder, "InRelease"),
                          release])
    debfile.run(common + ["--armor", "--detach-sign", "--output",
                          os.path.join(release_folder, "Release.gpg"), release])
    for name in ("InRelease", "Release.gpg"):
        os.chmod(os.path.join(release_folder, name), 0o644)
