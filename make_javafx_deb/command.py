"""The command: its steps in order, the package built in a private folder, and what a refusal,
a failure or a signal makes of it."""

import os
import shutil
import tempfile

from .appstream import install_metainfo
from .aptsource import install_apt_repository
from .changelog import install_changelog
from .classdata import FOLDER as CLASS_DATA_FOLDER, install_system_archive
from .control import install_lintian_overrides, write_control
from .copyright import install_copyright
from .debfile import command_status, remove_tree, write_atomically
from .desktop import install_command, install_desktop_entry, install_icon
from .errors import PROGRAM, Refusal
from .jars import JarLayout, given_jars, install_jars
from .manpage import install_manual_page
from .options import check_values, parse_arguments
from .runtime import install_bundles
from .shlibs import native_parts, settle_native_parts
from .staging import Package, Staging
from .tree import Tree, install_application


def build(pkg, tree, umask):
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
        root = tempfile.mkdtemp(prefix=f"{PROGRAM}-{pkg.name}-")
        os.chmod(root, 0o755)
        staging = Staging(root, pkg.build_time)
        install_application(pkg, staging, tree)
        install_jars(pkg, staging)
        install_bundles(pkg, staging)
        install_system_archive(pkg, staging)
        install_command(pkg, staging)
        install_desktop_entry(pkg, staging)
        install_icon(pkg, staging)
        install_metainfo(pkg, staging)
        install_manual_page(pkg, staging)
        install_changelog(pkg, staging)
        install_copyright(pkg, staging)
        install_lintian_overrides(pkg, staging)
        install_apt_repository(pkg, staging)
        write_control(pkg, staging, [f"/etc/{pkg.name}/init.ini"])
        staging.clamp_times()
        deb = write_atomically(root, os.path.join(pkg.output, pkg.file_name), umask,
                               pkg.build_time)
        created = []
        return deb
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


def main(argv):
    # Modes are set one by one; the umask only guards the moments between creating and chmod.
    umask = os.umask(0o077)

    def body():
        values = parse_arguments(argv)
        check_values(values)
        pkg = Package(values)
        output = os.lstat(pkg.output) if os.path.isdir(pkg.output) else None
        tree = Tree(values.get("classes"), (output.st_dev, output.st_ino) if output else None)
        own = {"launcher", "init.ini", CLASS_DATA_FOLDER}
        clash = tree.top_names() & own
        if clash:
            raise Refusal(f"--classes must not hold a file named launcher, init.ini or "
                          f"{CLASS_DATA_FOLDER} at its top: the "
                          f"package puts its own there ({', '.join(sorted(clash))})")
        pkg.jar_layout = JarLayout(given_jars(values.get("jar", [])), tree,
                                   int(pkg.java_version), values.get("first-wins", False))
        pkg.native_parts = native_parts(pkg.jar_layout.jars)
        settle_native_parts(pkg, pkg.native_parts)
        clash = pkg.jar_layout.top_names() & own
        if clash:
            raise Refusal(f"--jar: no JAR may hold an entry named launcher, init.ini or "
                          f"{CLASS_DATA_FOLDER} at its "
                          f"top: the package puts its own there ({', '.join(sorted(clash))})")
        pkg.set_build_time(tree, pkg.jar_layout.jars)
        if not shutil.which("dpkg-deb"):
            raise Refusal("dpkg-deb not found (Debian package dpkg)")
        print(build(pkg, tree, umask))

    return command_status(PROGRAM, body, "the package was not built")
