"""The Debian package: what only a .deb holds (the maintainer scripts, the class-data archive's
triggers, the changelog, the machine-readable copyright file, lintian's overrides, the apt
repository, the control files), written by dpkg-deb."""

import os
import shutil

from .aptsource import install_apt_repository
from .changelog import install_changelog
from .classdata import install_system_archive
from .control import install_lintian_overrides, write_control
from .copyright import install_copyright
from .debfile import write_atomically
from .errors import PROGRAM, Refusal
from .inputs import Format
from .report import megabytes, reading_progress, step, tree_size
from .runtime import DEBIAN_FX_SDK, DEBIAN_JAVA_HOME, shared_objects_to_examine
from .shlibs import bundled_depends


def debian_depends(pkg):
    """The packages that provide what is not bundled; the bundled parts' own needs are added
    from their libraries when the package is built."""
    if ((not pkg.java and pkg.java_home != DEBIAN_JAVA_HOME) or
            (not pkg.javafx and pkg.fx_sdk != DEBIAN_FX_SDK)):
        raise Refusal("--java-home or --javafx-sdk is not Debian's: name the packages "
                      "providing them with --depends (may be empty)")
    depends = []
    if not pkg.java:
        depends.append(f"default-jre (>= 2:1.{pkg.java_version})")
    if not pkg.javafx:
        depends.append("openjfx, libopenjfx-jni")
    return depends


FORMAT = Format(PROGRAM, debian_depends, system_archive=True)
# How a vendor installs the package file, and what its Depends leave unsaid (nothing).
INSTALL_COMMAND = "sudo apt-get install"
DEPENDS_ADDED = ""


def check_tools():
    if not shutil.which("dpkg-deb"):
        raise Refusal("dpkg-deb not found (Debian package dpkg)")


def file_name(pkg):
    return f"{pkg.name}_{pkg.version.split(':', 1)[-1]}_{pkg.arch}.deb"


def install_maintainer_scripts(staging):
    """The scripts every format runs, as dpkg calls them: postinst once the package is
    configured, prerm before its files go (on an upgrade too: postinst runs again after).
    Installed into another root (dpkg --root), what the package runs is not run from here."""
    if staging.scripts["installed"]:
        body = "".join(staging.scripts["installed"])
        staging.maintainer_script("postinst", 'if [ "$1" = configure ] && [ -z "$DPKG_ROOT" ]; then\n' + "".join(
            f"    {line}\n" if line else "\n" for line in body.splitlines()) + "fi\n")
    for part in staging.scripts["removing"]:
        staging.maintainer_script("prerm", part)


def install_opt_keeper(staging):
    # No package owns /opt: base-files makes it on the system's first install. dpkg takes it
    # for this package's own and deletes it, when empty, with the last package holding files
    # there; it is the system's, and comes back as base-files made it.
    staging.maintainer_script("postrm", (
        'case "$1" in\n'
        "    remove|purge|abort-install|disappear)\n"
        '        if [ ! -e "$DPKG_ROOT/opt" ] && [ ! -L "$DPKG_ROOT/opt" ]; then\n'
        '            mkdir -m 755 "$DPKG_ROOT/opt"\n'
        "        fi\n"
        "        ;;\n"
        "esac\n"))


def install_bundled_depends(pkg, staging):
    """Depends of a bundled runtime or JavaFX: the packages of the libraries their ELF files
    need, as dpkg-shlibdeps finds them."""
    if pkg.java or pkg.javafx:
        with step("finding the packages of the bundled libraries' needs (dpkg-shlibdeps)"):
            pkg.depends += bundled_depends(pkg, staging, shared_objects_to_examine(pkg, staging))


def write_package(pkg, staging, work, umask):
    install_opt_keeper(staging)
    install_maintainer_scripts(staging)
    install_system_archive(pkg, staging)
    install_bundled_depends(pkg, staging)
    install_changelog(pkg, staging)
    install_copyright(pkg, staging)
    install_lintian_overrides(pkg, staging)
    install_apt_repository(pkg, staging)
    write_control(pkg, staging, [f"/etc/{pkg.name}/init.ini"])
    staging.clamp_times()
    size = tree_size(staging.root)
    # dpkg-deb's tar reads the files as its compressor takes them: what it has read is how
    # far the packing is.
    with step(f"packing {megabytes(size)} (dpkg-deb)", reading_progress({"tar"}, size)):
        return write_atomically(staging.root, os.path.join(pkg.output, file_name(pkg)), umask,
                                pkg.build_time, pkg.compression_level)
