"""publish-javafx-repo: a vendor's own signed repository for apt and for dnf and zypper, made from a
folder of .deb and .rpm files: the command, its lock and its one switch of the published tree;
each kind's side in a module of its own (aptrepo, rpmrepo)."""

import errno
import fcntl
import os
import re
import shutil
import stat
import subprocess
import sys
import tempfile

from . import rpmrepo
from .aptrepo import (check_no_conflicts, copy_into_pool, given_packages, kept,
                      published_packages, sign, write_file, write_indices)
from .aptsource import SUITE
from .debfile import command_status
from .errors import Refusal, running
from .files import shipped_text
from .options import check_text, parse_command_line
from .report import level_of, megabytes, note, reporting, step, tree_size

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
FLAGS = ("quiet", "verbose")
REQUIRED = ("repository", "key")
TOOLS = (("apt-ftparchive", "apt-utils"), ("gpg", "gnupg"), ("dpkg-deb", "dpkg"))
# apt-ftparchive counts the seconds of Valid-Until's distance in a signed 32-bit number: a longer
# one wraps to a date in the past, and every apt refuses the repository.
MOST_VALID_DAYS = (2 ** 31 - 1) // 86400


# What --help prints, and the manual page publish-javafx-repo.1, read as make-javafx-deb's is
# (options.HELP).
HELP = shipped_text("publish-javafx-repo.help")


# --- the command line -----------------------------------------------------------------------

def parse_arguments(argv):
    values = parse_command_line(argv, HELP, OPTIONS + REPEATED + FLAGS, REQUIRED, REPEATED, FLAGS)
    if values.get("quiet") and values.get("verbose"):
        raise Refusal("--quiet and --verbose ask for opposites: give one of them")
    for name, value in values.items():
        for one in value if isinstance(value, list) else [value]:
            if name not in FLAGS:
                check_text(name, one)
    for name in ("keep", "valid-for"):
        number = values.get(name)
        if number is not None and (not re.fullmatch(r"[0-9]{1,6}", number) or int(number) < 1):
            raise Refusal(f"--{name} must be a whole number of at least 1: {number}")
    if int(values.get("valid-for", 1)) > MOST_VALID_DAYS:
        raise Refusal(f"--valid-for must be at most {MOST_VALID_DAYS} days (68 years): "
                      f"apt-ftparchive would write a Valid-Until in the past, and apt would "
                      f"refuse the repository: {values['valid-for']}")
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
        rpms, new_rpms, published_rpms = rpmrepo.chosen(repository, given_rpms, keep)
        debs = kept(list(published.values()) + new, keep)
        for deb in new:
            if deb in debs:
                added.append(copy_into_pool(deb, repository))
        staged = tempfile.mkdtemp(prefix=".dists-", dir=repository)
        os.chmod(staged, 0o755)
        with step("writing the Debian indices and the AppStream catalogue (apt-ftparchive, "
                  "appstream-generator)"):
            write_indices(repository, staged, debs, architectures, previous, origin,
                          int(values.get("valid-for", 0)))
        with step("signing the Release (gpg)"):
            sign(os.path.join(staged, SUITE), fingerprints)
        # The RPM side's metadata goes into the same new tree, so that one switch serves both.
        rpmrepo.prepare(repository, staged, previous, rpms, new_rpms, fingerprints, added)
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
    counts = {"added": 0, "not kept": 0, "removed": 0}
    for packages, kept_ones, before in ((new, debs, published), (new_rpms, rpms, published_rpms)):
        for package in packages:
            counts["added" if package in kept_ones else "not kept"] += 1
            print(f"added {package.describe()}" if package in kept_ones
                  else f"not kept: {package.describe()}")
        kept_keys = {p.key for p in kept_ones}
        for package in before.values():
            if package.key not in kept_keys:
                counts["removed"] += 1
                print(f"removed {package.describe()}")
    print(repository, flush=True)
    note(f"the repository serves {len(debs)} Debian and {len(rpms)} RPM packages: "
         f"{counts['added']} added, {len(debs) + len(rpms) - counts['added']} kept, "
         f"{counts['removed']} removed" + (f", {counts['not kept']} given but not kept (--keep)"
                                           if counts["not kept"] else "")
         + f"; it holds {megabytes(tree_size(repository))}")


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
    running[0] = PROGRAM

    def body():
        values = parse_arguments(argv)
        for name, package in TOOLS:
            if not shutil.which(name):
                raise Refusal(f"{name} not found (Debian package {package})")
        with reporting(level_of(values)):
            publish(values)

    return command_status(PROGRAM, body, "nothing was published")


def run():
    """The entry of the zip application publish-javafx-repo."""
    sys.exit(main())


if __name__ == "__main__":
    run()
