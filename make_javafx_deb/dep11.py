"""The repository's AppStream catalogue (DEP-11), as Debian's archive publishes it beside the
Packages indices: dists/SUITE/COMPONENT/dep11/Components-ARCH.yml.gz (and .xz) and the icons
of each size, icons-SIZE.tar.gz, made by appstream-generator from the metainfo files of the
packages those indices name. apt fetches them when the appstream package is installed, and
software centres (GNOME Software, KDE Discover) list the applications from them."""

import gzip
import json
import lzma
import os
import shutil
import sys
import tempfile

from .aptsource import COMPONENT, SUITE
from .debfile import tool_output
from .errors import Refusal
from .files import digest_of

GENERATOR = "appstream-generator"
# The sizes apt's DEP-11 targets ask for (/etc/apt/apt.conf.d/50appstream).
ICON_SIZES = ("48x48", "64x64", "128x128", "48x48@2", "64x64@2", "128x128@2")
# The name that begins its messages: this module serves publish-javafx-repo.
PROGRAM = "publish-javafx-repo"


def check_generator():
    if not shutil.which(GENERATOR):
        raise Refusal(f"{GENERATOR} not found (Debian package {GENERATOR}): it makes the "
                      f"repository's AppStream catalogue")


def generator_config(archive, origin, architectures):
    # Screenshots stay where their vendor serves them, and are not checked for fonts,
    # GStreamer codecs or sizes, which an application's repository does not carry.
    return {"ProjectName": catalogue_origin(origin), "ArchiveRoot": archive, "Backend": "debian",
            "Features": {"validateMetainfo": True, "storeScreenshots": False,
                         "optimizePNGSize": False, "processFonts": False,
                         "processGStreamer": False, "screenshotVideos": False},
            "Suites": {SUITE: {"sections": [COMPONENT], "architectures": architectures}}}


def catalogue_origin(origin):
    """The catalogue's Origin (appstream-generator adds suite and component): the folder the
    user's system keeps the repository's icons in, so of file-name characters only."""
    return "".join(c if c.isalnum() or c in ".-_" else "-" for c in origin).lower()


def generate(dists, pool, origin, architectures, work):
    """Runs appstream-generator on the packages that the indices in DISTS name; returns the
    folder of its catalogue for SUITE/COMPONENT."""
    # appstream-generator reads an archive root holding dists/ and pool/: the indices being
    # made, and the pool.
    archive = os.path.join(work, "archive")
    os.mkdir(archive)
    os.symlink(dists, os.path.join(archive, "dists"))
    os.symlink(pool, os.path.join(archive, "pool"))
    workspace = os.path.join(work, "workspace")
    os.mkdir(workspace)
    with open(os.path.join(workspace, "asgen-config.json"), "w", encoding="utf-8") as f:
        json.dump(generator_config(archive, origin, architectures), f, indent=2)
    tool_output([GENERATOR, "process", "--workspace", workspace, SUITE])
    report_errors(os.path.join(workspace, "export", "hints", SUITE))
    return os.path.join(workspace, "export", "data", SUITE, COMPONENT)


def report_errors(hints):
    """A warning for each error appstream-generator found in a package's metadata: a component
    with an error is left out of the catalogue, and its application out of software centres."""
    try:
        with open(os.path.join(hints, "hint-definitions.json"), encoding="utf-8") as f:
            severity = {tag: d.get("severity") for tag, d in json.load(f).items()}
    except OSError:
        return
    for name in sorted(os.listdir(os.path.join(hints, COMPONENT))) if os.path.isdir(
            os.path.join(hints, COMPONENT)) else ():
        if not name.endswith(".json.gz"):
            continue
        with gzip.open(os.path.join(hints, COMPONENT, name), "rt", encoding="utf-8") as f:
            for entry in json.load(f):
                for component, found in entry.get("hints", {}).items():
                    for hint in found:
                        if severity.get(hint.get("tag")) == "error":
                            print(f"{PROGRAM}: warning: {entry.get('package')}: {component}: "
                                  f"{hint.get('tag')} {json.dumps(hint.get('vars', {}))}: left "
                                  f"out of the AppStream catalogue", file=sys.stderr)


def published_names(architectures):
    return ([f"Components-{arch}.yml.{form}" for arch in architectures for form in ("gz", "xz")]
            + [f"icons-{size}.tar.gz" for size in ICON_SIZES])


def link_by_hash(path, by_hash):
    target = os.path.join(by_hash, digest_of(path, "sha256"))
    if not os.path.exists(target):
        os.link(path, target)


def write_catalogue(repository, dists, architectures, previous, origin):
    """dists/SUITE/COMPONENT/dep11/ in the new folder DISTS, before its Release is written,
    which lists them; the files of the PREVIOUS one stay reachable by their hashes, as the
    Packages indices do."""
    check_generator()
    pool = os.path.join(repository, "pool")
    # Served, even empty (a repository of RPM packages alone): open to the web server.
    if not os.path.isdir(pool):
        os.mkdir(pool)
        os.chmod(pool, 0o755)
    target = os.path.join(dists, SUITE, COMPONENT, "dep11")
    by_hash = os.path.join(target, "by-hash", "SHA256")
    os.makedirs(by_hash)
    for path in (target, os.path.dirname(by_hash), by_hash):
        os.chmod(path, 0o755)
    work = tempfile.mkdtemp(prefix=f"{GENERATOR}-")
    try:
        made = generate(dists, pool, origin, architectures, work)
        for name in published_names(architectures):
            source = os.path.join(made, name)
            # Packages without metainfo make no catalogue; apt asks only for what the Release
            # lists.
            if not os.path.exists(source):
                continue
            # apt looks a target up in the Release by its uncompressed name, which must be
            # listed, as dak lists Debian's, before it takes one of its compressed forms.
            plain = os.path.join(target, name.rsplit(".", 1)[0])
            if not os.path.exists(plain):
                with gzip.open(source) if name.endswith(".gz") else lzma.open(source) as f, \
                        open(plain, "wb") as out:
                    shutil.copyfileobj(f, out)
            shutil.copyfile(source, os.path.join(target, name))
            for path in (plain, os.path.join(target, name)):
                os.chmod(path, 0o644)
                link_by_hash(path, by_hash)
    finally:
        shutil.rmtree(work)
    old = os.path.join(previous, SUITE, COMPONENT, "dep11") if previous else None
    for name in os.listdir(old) if old and os.path.isdir(old) else ():
        if os.path.isfile(os.path.join(old, name)):
            link_by_hash(os.path.join(old, name), by_hash)
