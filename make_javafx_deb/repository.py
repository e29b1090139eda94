"""publish-javafx-repo: a vendor's own signed apt repository, made from a folder of .deb files."""

import errno
import fcntl
import functools
import gzip
import lzma
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

from . import debfile, rpmrepo
from .aptsource import COMPONENT, SUITE
from .debfile import command_status, tool_output
from .dep11 import link_by_hash, write_catalogue
from .errors import Refusal
from .files import digest_of, shipped_text
from .options import check_text, parse_command_line

PROGRAM = "publish-javafx-repo"
DEFAULT_ARCHITECTURES = ("amd64", "arm64")
# The first line of the file that marks a folder as this command's: it replaces what the
# folder holds, so it never takes over a folder that is something else.
MARKER = ".publish-javafx-repo"
# Its Origin line is the repository's for good: apt refuses a repository whose Origin changes.
MARKER_TEXT = ("publish-javafx-repo repository 1\n"
               "Origin: {origin}\n"
               "This folder is an apt repository written by publish-javafx-repo; each run "
               "replaces its pool/ and dists/.\n")
OPTIONS = ("repository", "packages", "keep", "architectures", "origin", "valid-for")
REPEATED = ("key",)
REQUIRED = ("repository", "key")
TOOLS = (("apt-ftparchive", "apt-utils"), ("gpg", "gnupg"), ("dpkg-deb", "dpkg"))
INDEX_FORMS = ("Packages", "Packages.gz", "Packages.xz")


# What --help prints, and the manual page publish-javafx-repo.1, read as make-javafx-deb's is
# (options.HELP).
HELP = shipped_text("publish-javafx-repo.help")


# --- the command line -----------------------------------------------------------------------

def parse_arguments(argv):
    values = parse_command_line(argv, HELP, OPTIONS + REPEATED, REQUIRED, REPEATED)
    for name, value in values.items():
        for one in value if isinstance(value, list) else [value]:
            check_text(name, one)
    for name in ("keep", "valid-for"):
        number = values.get(name)
        if number is not None and (not re.fullmatch(r"[0-9]{1,6}", number) or int(number) < 1):
            raise Refusal(f"--{name} must be a whole number of at least 1: {number}")
    architectures = values.get("architectures", " ".join(DEFAULT_ARCHITECTURES)).split()
    if not architectures or not all(re.fullmatch(r"[a-z0-9][a-z0-9-]*", a) and a != "all"
                                    for a in architectures):
        raise Refusal(f"--architectures must be Debian architecture names separated by blanks "
                      f"(e.g. \"amd64 arm64\"): {values.get('architectures')}")
    values["architectures"] = sorted(set(architectures))
    if not re.fullmatch(r"[A-Za-z0-9][A-Za-z0-9 .+_-]*", values.get("origin", "x")):
        raise Refusal(f"--origin must be letters, digits, blanks and . + _ -: {values['origin']}")
    return values


# --- tools ----------------------------------------------------------------------------------

def signing_key(name):
    """The fingerprint of a key gpg can sign with; refused when gpg has no usable secret."""
    result = subprocess.run(["gpg", "--batch", "--with-colons", "--list-secret-keys", "--", name],
                            stdin=subprocess.DEVNULL, capture_output=True, text=True)
    keys, fingerprint = [], None
    for line in result.stdout.splitlines():
        fields = line.split(":")
        if fields[0] == "sec":
            keys.append(fields)
            fingerprint = None
        elif fields[0] == "fpr" and fingerprint is None and keys:
            fingerprint = fields[9]
            keys[-1] = keys[-1] + [fingerprint]
    home = os.environ.get("GNUPGHOME") or "~/.gnupg"
    # gpg's own words: a keyring it cannot read or lock (a read-only GNUPGHOME, an agent it
    # cannot start) is no missing key.
    said = [line.removeprefix("gpg: ") for line in result.stderr.splitlines()
            if re.search(r"failed|error|can't|cannot|denied|Fatal", line)]
    if result.returncode != 0 and not any(line.endswith("No secret key") for line in said):
        raise Refusal(f"--key {name}: gpg could not list the secret keys of {home}: "
                      f"{'; '.join(said) or f'status {result.returncode}'}")
    if not keys:
        raise Refusal(f"--key {name}: gpg has no secret key of that name in its keyring ({home}): "
                      f"the repository is signed with the vendor's secret key (see gpg "
                      f"--list-secret-keys)")
    if len(keys) > 1:
        raise Refusal(f"--key {name} names {len(keys)} secret keys: give the fingerprint of one")
    sec = keys[0]
    if sec[1] in ("e", "r", "d", "i"):
        raise Refusal(f"--key {name}: the key is {dict(e='expired', r='revoked', d='disabled', i='invalid')[sec[1]]}")
    # Field 12 holds the capabilities of the key with its subkeys: S, the key can sign.
    if "S" not in sec[11]:
        raise Refusal(f"--key {name}: the key cannot sign (capabilities {sec[11] or 'none'})")
    return sec[-1]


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
    new = {}
    for deb in given:
        for other in list(new.values()) + list(published.values()):
            if (other.name, other.arch) != (deb.name, deb.arch):
                continue
            if other.sha256 == deb.sha256:
                break
            if other.version == deb.version or compare_versions(other.version, deb.version) == 0:
                spelled = "" if other.version == deb.version else \
                    f" (dpkg takes {other.version} and {deb.version} for one version)"
                raise Refusal(f"{other.path} and {deb.path} are both {deb.describe()} but "
                              f"differ{spelled}: a version is published once (give the new "
                              f"build a new version)")
            if other.pool_path == deb.pool_path:
                raise Refusal(f"{deb.path} ({deb.describe()}) would take the pool file of "
                              f"{other.describe()}, {other.pool_path}: the epoch is no part of "
                              f"the file name; give the new build another upstream version")
        else:
            new[deb.key] = deb
    return list(new.values())


def kept(debs, keep):
    """Of each package and architecture, the `keep` highest versions (all without --keep)."""
    groups = {}
    for deb in debs:
        groups.setdefault((deb.name, deb.arch), []).append(deb)
    result = []
    for group in groups.values():
        group.sort(key=functools.cmp_to_key(lambda a, b: compare_versions(b.version, a.version)))
        result += group[:keep] if keep else group
    return result


# --- writing --------------------------------------------------------------------------------

def write_file(path, content, mode=0o644):
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
    with os.fdopen(fd, "wb") as f:
        f.write(content)
        f.flush()
        os.fsync(f.fileno())
    os.chmod(path, mode)


def folder(path):
    os.makedirs(path, exist_ok=True)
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


# --- the repository folder ------------------------------------------------------------------

def open_repository(path, origin):
    """The folder's marker, locked; the folder is made when it does not exist. Returns the
    marker's descriptor, whether the folder was made now, and the repository's Origin."""
    made = False
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        st = None
    if st is None:
        os.makedirs(path)
        made = True
    elif not stat.S_ISDIR(st.st_mode):
        raise Refusal(f"--repository {path} is not a folder")
    marker = os.path.join(path, MARKER)
    if not made and not os.path.exists(marker):
        if os.listdir(path):
            raise Refusal(f"--repository {path} holds files but is not a repository made by "
                          f"{PROGRAM} (it has no {MARKER}): give a new or empty folder")
    if not os.path.exists(marker):
        os.chmod(path, 0o755)
        write_file(marker, MARKER_TEXT.format(origin=origin or os.path.basename(path)).encode())
    with open(marker, encoding="utf-8", errors="replace") as f:
        first, second = f.readline(), f.readline()
    recorded = second[len("Origin: "):].rstrip("\n")
    if first != MARKER_TEXT.splitlines(True)[0] or not second.startswith("Origin: "):
        raise Refusal(f"--repository {path}: {MARKER} is not this command's marker")
    if origin and origin != recorded:
        raise Refusal(f"--origin {origin}: the repository's Origin is {recorded}, and apt "
                      f"refuses a repository whose Origin changes")
    fd = os.open(marker, os.O_RDONLY | os.O_CLOEXEC)
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except OSError as e:
        os.close(fd)
        if e.errno in (errno.EWOULDBLOCK, errno.EAGAIN):
            raise Refusal(f"--repository {path}: another {PROGRAM} is publishing into it") from None
        raise
    return fd, made, recorded


def publish(values):
    """Publishes, and prints what changed and the repository's folder, under the repository's
    lock from its first look at the folder to its last line: a publish that started meanwhile
    is refused rather than have its new package deleted by this one's clean-up."""
    repository = os.path.abspath(values["repository"])
    architectures = values["architectures"]
    fingerprints = [signing_key(k) for k in values["key"]]
    given = given_packages(values["packages"], architectures) if "packages" in values else []
    given_rpms = rpmrepo.given_packages(values["packages"], architectures) \
        if "packages" in values else []
    lock, made, origin = open_repository(repository, values.get("origin"))
    try:
        switch_and_clean(repository, values, architectures, fingerprints, given, given_rpms,
                         made, origin)
        sys.stdout.flush()
    finally:
        os.close(lock)


def switch_and_clean(repository, values, architectures, fingerprints, given, given_rpms, made,
                     origin):
    served = os.path.join(repository, "dists")
    previous = os.path.join(repository, os.readlink(served)) if os.path.islink(served) else None
    if os.path.lexists(served) and previous is None:
        raise Refusal(f"--repository {repository}: dists is not the link this command keeps")
    added, staged = [], None
    try:
        published = published_packages(repository)
        new = check_no_conflicts(given, published)
        keep = int(values["keep"]) if "keep" in values else 0
        debs = kept(list(published.values()) + new, keep)
        for deb in new:
            if deb in debs:
                added.append(copy_into_pool(deb, repository))
        staged = tempfile.mkdtemp(prefix=".dists-", dir=repository)
        os.chmod(staged, 0o755)
        write_indices(repository, staged, debs, architectures, previous, origin,
                      int(values.get("valid-for", 0)))
        sign(os.path.join(staged, SUITE), fingerprints)
        # The RPM side's metadata goes into the same new tree, so that one switch serves both.
        rpms, new_rpms, published_rpms = rpmrepo.prepare(repository, staged, previous, given_rpms,
                                                         keep, fingerprints, added)
        # The switch. A reader fetches InRelease, then the indices it names, then packages,
        # each a request of its own that resolves the path anew: a folder filled in place
        # would let it read a Release naming indices not yet written, or new indices under
        # an old Release. So the served dists/ is a symbolic link to a complete folder,
        # replaced by one rename(2), which is atomic: every path resolves in the old tree or
        # in the new one. A reader that fetched the old InRelease and asks for the indices
        # after the switch gets the new ones by name, which fail its checksums; apt asks
        # for them by hash (Acquire-By-Hash), and the new tree keeps the old indices under
        # their hashes. Packages are added to the pool before the switch and removed from
        # it only after: a pruned package is always one of the oldest, never the newest a
        # reader of the old Release would fetch.
        link = os.path.join(repository, f".dists-link-{os.getpid()}")
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(os.path.basename(staged), link)
        os.replace(link, served)
        staged = None
        added = []
        dir_fd = os.open(repository, os.O_RDONLY | os.O_DIRECTORY)
        try:
            os.fsync(dir_fd)
        finally:
            os.close(dir_fd)
    except BaseException:
        for path in added:
            os.unlink(path)
        if staged:
            shutil.rmtree(staged)
        if made:
            shutil.rmtree(repository)
        raise
    remove_unpublished(repository, served, debs)
    rpmrepo.remove_unpublished(repository, rpms)
    for packages, kept_ones, before in ((new, debs, published), (new_rpms, rpms, published_rpms)):
        for package in packages:
            print(f"added {package.describe()}" if package in kept_ones
                  else f"not kept: {package.describe()}")
        kept_keys = {p.key for p in kept_ones}
        for package in before.values():
            if package.key not in kept_keys:
                print(f"removed {package.describe()}")
    print(repository)


def remove_unpublished(repository, served, debs):
    """Pool files the new indices do not name, and the folders of earlier indices."""
    wanted = {os.path.join(repository, d.pool_path) for d in debs}
    current = os.path.realpath(served)
    for name in os.listdir(repository):
        path = os.path.join(repository, name)
        if (name.startswith((".dists-", ".view-", ".rpm-view-")) and os.path.realpath(path) != current
                and not os.path.islink(path)):
            shutil.rmtree(path)
    pool = os.path.join(repository, "pool")
    for top, folders, files in os.walk(pool, topdown=False):
        for name in files:
            if os.path.join(top, name) not in wanted:
                os.unlink(os.path.join(top, name))
        if top != pool and not os.listdir(top):
            os.rmdir(top)


# --- running --------------------------------------------------------------------------------

def main(argv=None):
    argv = sys.argv[1:] if argv is None else argv

    def body():
        values = parse_arguments(argv)
        for name, package in TOOLS:
            if not shutil.which(name):
                raise Refusal(f"{name} not found (Debian package {package})")
        publish(values)

    return command_status(PROGRAM, body, "nothing was published")


def run():
    """The entry of the zip application publish-javafx-repo."""
    sys.exit(main())


if __name__ == "__main__":
    run()
