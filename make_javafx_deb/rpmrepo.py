"""The repository's RPM side: an rpm-md repository, as dnf and zypper read it, in rpm/ of the
published tree. The packages lie in rpm/Packages/NAME-VERSION-RELEASE.ARCH.rpm, each signed by
rpmsign; createrepo_c writes the metadata, whose repomd.xml gpg signs (repomd.xml.asc), into the
new tree that the repository's one switch publishes with the apt side's indices. rpm/repodata
is a fixed link into that tree, so that the switch of the apt side's link serves both at once."""

import gzip
import hashlib
import os
import re
import shutil
import stat
import struct
import subprocess
import tempfile
import xml.etree.ElementTree as ElementTree

from .debfile import tool_output
from .errors import Refusal
from .report import step
from .repoversions import highest, new_packages

TOP = "rpm"
PACKAGES = "Packages"
# The metadata's folder in the tree that the served link `dists` names; rpm/repodata leads
# there through that link.
TREE_FOLDER = "rpm-repodata"
LINK_TARGET = f"../dists/{TREE_FOLDER}"
TOOLS = (("rpm", "rpm"), ("rpmkeys", "rpm"), ("rpmsign", "rpm"), ("createrepo_c", "createrepo-c"))
# The RPM architectures of the Debian ones the repository serves; noarch is served to each.
ARCHITECTURES = {"amd64": "x86_64", "arm64": "aarch64", "i386": "i686", "armhf": "armv7hl",
                 "ppc64el": "ppc64le", "s390x": "s390x", "riscv64": "riscv64"}
# The characters rpm allows in a version or release (rpmbuild refuses others), and in a name:
# they go into file names and into rpm's version comparison unquoted.
VERSION_PATTERN = r"[A-Za-z0-9._+~^]+"
NAME_PATTERN = r"[A-Za-z0-9_+][A-Za-z0-9._+-]*"
REPO_NS = "{http://linux.duke.edu/metadata/repo}"
COMMON_NS = "{http://linux.duke.edu/metadata/common}"
# An RPM file: its lead, then the signature header (which rpmsign rewrites), then the header
# and the payload, which the header's digests cover.
LEAD_SIZE = 96
LEAD_MAGIC = b"\xed\xab\xee\xdb"
HEADER_MAGIC = b"\x8e\xad\xe8\x01"


def rpm_architectures(architectures):
    return sorted({ARCHITECTURES[a] for a in architectures if a in ARCHITECTURES} | {"noarch"})


def check_tools():
    for name, package in TOOLS:
        if not shutil.which(name):
            raise Refusal(f"{name} not found (Debian package {package}): it publishes the "
                          f"repository's RPM packages")


# --- versions -------------------------------------------------------------------------------

def version_ranks(evrs):
    """The places of EPOCH:VERSION-RELEASE strings in rpm's order, as rpm itself compares them
    (rpmvercmp: 1.0 < 1.0.0, 1.0~rc1 < 1.0 < 1.0^post < 1.0.1, an epoch outweighs the rest):
    equal ranks for versions rpm takes for one (1.0 and 1.00). One rpm run for all."""
    evrs = list(evrs)
    if not evrs:
        return []
    for evr in evrs:
        if not re.fullmatch(rf"[0-9]+:{VERSION_PATTERN}-{VERSION_PATTERN}", evr):
            raise ValueError(f"not an EPOCH:VERSION-RELEASE: {evr}")
    listed = ", ".join(f'"{evr}"' for evr in evrs)
    program = (
        f"local v = {{{listed}}} "
        "local order = {} "
        "for i = 1, #v do order[i] = i end "
        "table.sort(order, function(a, b) return rpm.vercmp(v[a], v[b]) < 0 end) "
        "local rank, r = {}, 0 "
        "for k = 1, #order do "
        "if k == 1 or rpm.vercmp(v[order[k - 1]], v[order[k]]) ~= 0 then r = r + 1 end "
        "rank[order[k]] = r end "
        "local out = {} "
        "for i = 1, #v do out[i] = tostring(rank[i]) end "
        "print(table.concat(out, ' '))")
    ranks = tool_output(["rpm", "--eval", f"%{{lua: {program}}}"]).split()
    if len(ranks) != len(evrs):
        raise RuntimeError(f"rpm compared {len(ranks)} versions of {len(evrs)}")
    return [int(r) for r in ranks]


# --- packages -------------------------------------------------------------------------------

class Rpm:
    """One package of the repository: name, epoch, version, release, architecture; the digest
    of its header and payload (which a signature leaves as they are); where it lies."""

    def __init__(self, name, epoch, version, release, arch, content, path, buildtime=0):
        self.name, self.epoch, self.version, self.release, self.arch = name, epoch, version, release, arch
        self._content, self.path, self.buildtime = content, path, buildtime

    @property
    def content(self):
        # A published package is read only when a given one is compared with it.
        if self._content is None:
            self._content = content_digest(self.path)
        return self._content

    @property
    def evr(self):
        return f"{self.epoch}:{self.version}-{self.release}"

    @property
    def key(self):
        return self.name, self.evr, self.arch

    @property
    def file_name(self):
        return f"{self.name}-{self.version}-{self.release}.{self.arch}.rpm"

    @property
    def location(self):
        return f"{PACKAGES}/{self.file_name}"

    def describe(self):
        epoch = f"{self.epoch}:" if self.epoch else ""
        return f"{self.name} {epoch}{self.version}-{self.release} ({self.arch})"


def content_digest(path):
    """The SHA-256 of the header and payload: what the package is, whoever signed it."""
    with open(path, "rb") as f:
        lead = f.read(LEAD_SIZE)
        intro = f.read(16)
        if len(lead) != LEAD_SIZE or lead[:4] != LEAD_MAGIC or intro[:4] != HEADER_MAGIC:
            raise Refusal(f"--packages: {path} is not an RPM package")
        entries, size = struct.unpack(">II", intro[8:16])
        # The signature header is padded to a multiple of 8 bytes.
        f.seek(LEAD_SIZE + 16 + entries * 16 + size + (-size % 8))
        digest = hashlib.sha256()
        while chunk := f.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


QUERY = "%{NAME}\\n%{EPOCHNUM}\\n%{VERSION}\\n%{RELEASE}\\n%{ARCH}\\n%{SOURCERPM}\\n%{BUILDTIME}\\n"


def read_package(path, architectures, database):
    """The package at PATH, checked whole: its digests (header and payload) as rpm checks them.
    DATABASE is an empty folder for rpm's database, which rpm makes where it finds none: the
    user's own (~/.rpmdb on Debian) is left alone."""
    # rpm ignores the signature here: the repository signs the package itself.
    check = subprocess.run(["rpmkeys", "--dbpath", database, "--checksig", "--nosignature", "--",
                            path],
                           stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if check.returncode != 0:
        said = "; ".join((check.stdout + check.stderr).strip().splitlines()[:2])
        raise Refusal(f"--packages: {path} is not a whole RPM package (cut short or damaged): "
                      f"{said or 'rpmkeys failed'}")
    query = subprocess.run(["rpm", "--dbpath", database, "-qp", "--nosignature", "--nodigest",
                            "--queryformat", QUERY, "--", path], stdin=subprocess.DEVNULL, capture_output=True, text=True)
    fields = query.stdout.split("\n")
    if query.returncode != 0 or len(fields) < 7:
        raise Refusal(f"--packages: {path} is not an RPM package: {query.stderr.strip()}")
    name, epoch, version, release, arch, source, buildtime = fields[:7]
    if source == "(none)":
        raise Refusal(f"--packages: {path} is a source package: the repository serves binary "
                      f"packages")
    if not (re.fullmatch(NAME_PATTERN, name) and re.fullmatch(VERSION_PATTERN, version)
            and re.fullmatch(VERSION_PATTERN, release) and re.fullmatch(r"[0-9]+", epoch)
            and re.fullmatch(r"[A-Za-z0-9_]+", arch)):
        raise Refusal(f"--packages: {path} has a name, version, release or architecture that "
                      f"rpm would not write: {name} {epoch}:{version}-{release} {arch}")
    if arch not in architectures:
        raise Refusal(f"--packages: {path} is for {arch}, which the repository does not serve "
                      f"(RPM architectures {' '.join(architectures)})")
    return Rpm(name, int(epoch), version, release, arch, content_digest(path), path,
               int(buildtime) if buildtime.isdigit() else 0)


def given_packages(folder, architectures):
    """The .rpm files directly in the folder, each checked and read by rpm."""
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".rpm"))
    except OSError as e:
        raise Refusal(f"--packages {folder}: {e.strerror}") from None
    if names:
        check_tools()
    rpms = []
    database = tempfile.mkdtemp(prefix="publish-javafx-repo-rpmdb-")
    try:
        for name in names:
            path = os.path.join(folder, name)
            if not stat.S_ISREG(os.stat(path).st_mode):
                raise Refusal(f"--packages: {path} is not a regular file")
            rpms.append(read_package(path, rpm_architectures(architectures), database))
    finally:
        shutil.rmtree(database)
    return rpms


def served_metadata(repository):
    """The folder of the served repomd.xml, or None."""
    folder = os.path.join(repository, TOP, "repodata")
    return folder if os.path.isfile(os.path.join(folder, "repomd.xml")) else None


def published_packages(repository):
    """What the served metadata names, by name, version and architecture."""
    published = {}
    metadata = served_metadata(repository)
    if metadata is None:
        return published
    repomd = ElementTree.parse(os.path.join(metadata, "repomd.xml")).getroot()
    for data in repomd.findall(f"{REPO_NS}data"):
        if data.get("type") != "primary":
            continue
        href = data.find(f"{REPO_NS}location").get("href")
        with gzip.open(os.path.join(repository, TOP, href)) as f:
            primary = ElementTree.parse(f).getroot()
        for package in primary.findall(f"{COMMON_NS}package"):
            version = package.find(f"{COMMON_NS}version")
            time = package.find(f"{COMMON_NS}time")
            location = package.find(f"{COMMON_NS}location").get("href")
            path = os.path.join(repository, TOP, location)
            rpm = Rpm(package.findtext(f"{COMMON_NS}name"), int(version.get("epoch") or 0),
                      version.get("ver"), version.get("rel"), package.findtext(f"{COMMON_NS}arch"),
                      None, path, int(time.get("build") or 0))
            published[rpm.key] = rpm
    return published


def check_no_conflicts(given, published):
    """One content for each name, version and architecture, versions compared as rpm does;
    identical packages are one (a rebuild with the same header and payload, whoever signed
    it). Returns the given packages that are new."""
    candidates = list(published.values()) + given
    ranks = dict(zip((p.evr for p in candidates), version_ranks(p.evr for p in candidates)))

    def conflict(other, rpm):
        if ranks[other.evr] == ranks[rpm.evr]:
            spelled = "" if other.evr == rpm.evr else \
                f" (rpm takes {other.evr} and {rpm.evr} for one version)"
            return (f"{other.path} and {rpm.path} are both {rpm.describe()} but differ{spelled}: "
                    f"a version is published once (give the new build a new release)")
        if other.file_name == rpm.file_name:
            return (f"{rpm.path} ({rpm.describe()}) would take the file of {other.describe()}, "
                    f"{TOP}/{other.location}: the epoch is no part of the file name; give the "
                    f"new build another version")
        return None
    return new_packages(given, published, lambda rpm: rpm.content, conflict)


def kept(rpms, keep):
    """Of each package and architecture, the `keep` highest versions (all without --keep)."""
    ranks = dict(zip((p.evr for p in rpms), version_ranks(p.evr for p in rpms)))
    return highest(rpms, keep, lambda p: ranks[p.evr])


# --- writing --------------------------------------------------------------------------------

def sign_into_place(rpm, repository, fingerprint):
    """The package, signed by rpmsign with the key FINGERPRINT, at its place in rpm/Packages:
    signed beside it and renamed when complete."""
    folder = os.path.join(repository, TOP, PACKAGES)
    for path in (os.path.dirname(folder), folder):
        if not os.path.isdir(path):
            os.mkdir(path)
            os.chmod(path, 0o755)
    final = os.path.join(folder, rpm.file_name)
    fd, partial = tempfile.mkstemp(prefix=f".{rpm.file_name}.", suffix=".part", dir=folder)
    try:
        with os.fdopen(fd, "wb") as out, open(rpm.path, "rb") as f:
            shutil.copyfileobj(f, out, 1 << 20)
        tool_output(["rpmsign", "--addsign",
                     "--define", f"_gpg_name {fingerprint}",
                     # Debian's rpm names gpg2, which Debian's gnupg no longer installs.
                     "--define", f"__gpg {shutil.which('gpg')}",
                     # No terminal to ask on: gpg gets the passphrase from its agent or its
                     # gpg.conf, or fails, as it does for the apt side's signatures.
                     "--define", "_gpg_sign_cmd_extra_args --batch",
                     partial])
        if content_digest(partial) != rpm.content:
            raise Refusal(f"--packages: {rpm.path} changed while it was published")
        os.chmod(partial, 0o644)
        # Its time in the metadata is its build time, whenever it was published.
        os.utime(partial, (rpm.buildtime, rpm.buildtime))
        with open(partial, "rb") as f:
            os.fsync(f.fileno())
        os.replace(partial, final)
    except BaseException:
        if os.path.exists(partial):
            os.unlink(partial)
        raise
    return final


def ensure_link(repository):
    """rpm/repodata, the fixed link into the tree that `dists` names."""
    top = os.path.join(repository, TOP)
    if not os.path.isdir(top):
        os.mkdir(top)
        os.chmod(top, 0o755)
    link = os.path.join(top, "repodata")
    if os.path.islink(link) and os.readlink(link) == LINK_TARGET:
        return
    if os.path.lexists(link):
        raise Refusal(f"--repository {repository}: {TOP}/repodata is not the link this command "
                      f"keeps")
    os.symlink(LINK_TARGET, link)


def revision(rpms):
    """The metadata's revision and every time in it: SOURCE_DATE_EPOCH, or the newest build
    time of the packages it names, so that the same packages give the same files."""
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if re.fullmatch(r"[0-9]{1,12}", epoch):
        return int(epoch)
    return max((p.buildtime for p in rpms), default=0)


def write_metadata(repository, tree, rpms, previous):
    """TREE/rpm-repodata of the kept packages: createrepo_c's metadata, unsigned yet. The files
    of the PREVIOUS tree's metadata stay, under their names (which hold their checksums), for a
    reader that fetched the replaced repomd.xml just before the switch."""
    work = tempfile.mkdtemp(prefix=".rpm-view-", dir=repository)
    try:
        # createrepo_c reads every package under the folder it is given: a view of hard links
        # holds the kept ones only.
        view = os.path.join(work, "view")
        os.makedirs(os.path.join(view, PACKAGES))
        for rpm in rpms:
            os.link(os.path.join(repository, TOP, rpm.location), os.path.join(view, rpm.location))
        stamp = str(revision(rpms))
        tool_output(["createrepo_c", "--quiet", "--no-database", "--unique-md-filenames",
                     "--checksum", "sha256", "--general-compress-type", "gz",
                     # One worker: the packages in one order, whatever the machine.
                     "--workers", "1", "--revision", stamp, "--set-timestamp-to-revision",
                     "--outputdir", work, view])
        target = os.path.join(tree, TREE_FOLDER)
        shutil.move(os.path.join(work, "repodata"), target)
    finally:
        shutil.rmtree(work)
    os.chmod(target, 0o755)
    for name in os.listdir(target):
        os.chmod(os.path.join(target, name), 0o644)
    old = os.path.join(previous, TREE_FOLDER) if previous else None
    for name in sorted(os.listdir(old)) if old and os.path.isdir(old) else ():
        if name.startswith("repomd.xml") or os.path.exists(os.path.join(target, name)):
            continue
        os.link(os.path.join(old, name), os.path.join(target, name))
    return target


def signers(metadata):
    """The primary keys whose signatures of METADATA/repomd.xml gpg finds good, or None."""
    signature = os.path.join(metadata, "repomd.xml.asc")
    if not os.path.isfile(signature):
        return None
    result = subprocess.run(["gpg", "--batch", "--status-fd", "1", "--verify", signature,
                             os.path.join(metadata, "repomd.xml")], stdin=subprocess.DEVNULL,
                            capture_output=True, text=True)
    if result.returncode != 0:
        return None
    return {line.split()[-1] for line in result.stdout.splitlines()
            if line.startswith("[GNUPG:] VALIDSIG ")}


def sign_metadata(metadata, fingerprints, served):
    """repomd.xml.asc, gpg's detached armoured signature by each key. The served one is kept
    when the metadata did not change and the same keys signed it: a publish of the same
    packages changes no file."""
    signature = os.path.join(metadata, "repomd.xml.asc")
    if served and _same_file(os.path.join(served, "repomd.xml"), os.path.join(metadata, "repomd.xml")) \
            and signers(served) == set(fingerprints):
        shutil.copyfile(os.path.join(served, "repomd.xml.asc"), signature)
    else:
        keys = [argument for fpr in fingerprints for argument in ("--local-user", fpr)]
        tool_output(["gpg", "--batch", "--yes", "--digest-algo", "SHA512", *keys, "--armor",
                     "--detach-sign", "--output", signature, os.path.join(metadata, "repomd.xml")])
    os.chmod(signature, 0o644)


def _same_file(a, b):
    try:
        with open(a, "rb") as f, open(b, "rb") as g:
            return f.read() == g.read()
    except OSError:
        return False


def chosen(repository, given, keep):
    """The RPM side of a publish, refused before anything is written if it must be: (kept,
    new, published); nothing when the repository has no RPM packages and none is given."""
    published = published_packages(repository)
    if not given and not published:
        return [], [], {}
    check_tools()
    new = check_no_conflicts(given, published)
    return kept(list(published.values()) + new, keep), new, published


def prepare(repository, tree, previous, rpms, new, fingerprints, added):
    """The RPM side of a publish, before the switch: the NEW packages among the kept RPMS
    signed into rpm/Packages (their paths appended to ADDED, which a failure removes), and the
    signed metadata of RPMS in TREE; nothing when there are none."""
    if not rpms and not new:
        return
    top = os.path.join(repository, TOP)
    first = not os.path.lexists(top)
    signed = [rpm for rpm in new if rpm in rpms]
    try:
        with step(f"signing the RPM packages added ({len(signed)}), writing and signing the "
                  f"metadata (rpmsign, createrepo_c, gpg)"):
            for rpm in signed:
                added.append(sign_into_place(rpm, repository, fingerprints[0]))
            ensure_link(repository)
            metadata = write_metadata(repository, tree, rpms, previous)
            sign_metadata(metadata, fingerprints, served_metadata(repository))
    except BaseException:
        # The repository's first RPM packages: rpm/ goes as a whole, the link with it.
        if first and os.path.isdir(top):
            added[:] = [path for path in added if not path.startswith(top + os.sep)]
            shutil.rmtree(top)
        raise


def remove_unpublished(repository, rpms):
    """Package files the new metadata does not name."""
    folder = os.path.join(repository, TOP, PACKAGES)
    wanted = {rpm.file_name for rpm in rpms}
    for name in os.listdir(folder) if os.path.isdir(folder) else ():
        if name not in wanted:
            os.unlink(os.path.join(folder, name))
