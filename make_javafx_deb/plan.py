"""The package's files, the same in every format, laid out in a private folder; and the build
around a format's writer: the folder made and removed, the output folder made for it."""

import os
import tempfile

from .appstream import install_metainfo
from .debfile import remove_tree
from .desktop import install_command, install_desktop_entry, install_icon
from .jars import install_jars
from .manpage import install_manual_page
from .report import step
from .runtime import install_bundles
from .staging import Staging
from .tree import install_application


def lay_out(pkg, staging):
    with step("laying out the application's files"):
        install_application(pkg, staging, pkg.tree)
        install_jars(pkg, staging)
    install_bundles(pkg, staging)
    install_command(pkg, staging)
    install_desktop_entry(pkg, staging)
    install_icon(pkg, staging)
    install_metainfo(pkg, staging)
    install_manual_page(pkg, staging)


def build(pkg, umask, write_package):
    """The package: its files laid out, then WRITE_PACKAGE(pkg, staging, work, umask) adds what
    its format needs and writes it into --output, returning its path; WORK is a private folder
    for its tools, removed with the tree."""
    # The output folder and the package file are the vendor's own: their umask applies.
    created = []
    folder = pkg.output
    while not os.path.isdir(folder):
        created.append(folder)
        folder = os.path.dirname(folder)
    root = None
    try:
        os.umask(umask)
        os.makedirs(pkg.output, exist_ok=True)
        os.umask(0o077)
        root = tempfile.mkdtemp(prefix=f"{pkg.format.program}-{pkg.name}-")
        os.chmod(root, 0o755)
        staging = Staging(os.path.join(root, "tree"), pkg.build_time)
        os.mkdir(staging.root)
        os.chmod(staging.root, 0o755)
        work = os.path.join(root, "work")
        os.mkdir(work)
        lay_out(pkg, staging)
        written = write_package(pkg, staging, work, umask)
        created = []
        return written
    finally:
        if root:
            remove_tree(root)
        # A failed build leaves no folder of its own behind: those it created for the package.
        for folder in created:
            try:
                os.rmdir(folder)
            except FileNotFoundError:
                continue
            except OSError:
                break
