"""The RPM package: what only an .rpm holds (the build recipe's header, scriptlets, file list
with its configuration and licence files, changelog), written by rpmbuild from the files laid
out."""

import os
import re
import shutil
import subprocess
import sys
import textwrap

from .appstream import spdx_license, summary
from .changelog import changelog_items
from .copyright import (CLASSPATH_NOTICE, GCC_NOTICE, LGPL_NOTICE, MIT_LICENSE, common_license,
                        library_licences, native_part_licence, stated_licences, vendor_licence)
from .debfile import end_process_group, place_atomically, tool_output
from .elf import elf_files
from .errors import RPM_PROGRAM, Refusal
from .inputs import Format
from .report import command as show_command, megabytes, step, tree_size
from .rpmsource import install_rpm_repository
from .runtime import shared_objects_to_examine

# RPM's names of the architectures the launcher is built for.
RPM_ARCHITECTURES = {"amd64": "x86_64", "arm64": "aarch64"}

# xz at level 6, as the .deb is compressed: of 64 MiB of a JDK's lib/, 13.5 MB, where zstd at
# level 19 (Fedora's and openSUSE's choice) made 15.3 MB in 1.7 times xz's time and zstd at level
# 12 17.2 MB in a tenth of it (doc/packaging.md); every rpm in use reads it (zstd needs 4.14).
# Unpacking is slower than zstd's, seconds for a runtime, once per install. Four threads of
# liblzma's multi-threaded encoder, whose 24 MiB blocks make the same bytes on any number of
# processors; a fixed count, because the header records it and rpm does not lower it where
# memory is short (about 120 MiB a thread). --compression-level changes the level.
PAYLOAD = "w{level}T4.xzdio"
PAYLOAD_LEVEL = "6"


def rpm_depends(pkg):
    """A package on the system's Java or JavaFX names what provides them (--depends): RPM
    distributions each name their Java and JavaFX their own way. The command's checks of the
    options ask for it first; this stands for any other caller."""
    if pkg.java and pkg.javafx:
        return []
    raise Refusal("on the system's Java or JavaFX, name what provides them with --depends "
                  "(and where they are with --java-home and --javafx-sdk)")


FORMAT = Format(RPM_PROGRAM, rpm_depends, system_archive=False)
# How a vendor installs the package file (zypper takes the same words), and the requirements
# rpmbuild adds of itself.
INSTALL_COMMAND = "sudo dnf install"
DEPENDS_ADDED = " (and the system's libraries its programs link, which rpmbuild adds)"


def check_tools():
    if not shutil.which("rpmbuild"):
        raise Refusal("rpmbuild not found (Debian package rpm, Fedora's rpm-build)")


def rpm_version(pkg):
    """(Epoch or None, Version, Release) of a version written as Debian writes it."""
    epoch, _, rest = pkg.version.rpartition(":")
    upstream, _, release = rest.rpartition("-") if "-" in rest else (rest, "", "1")
    return epoch or None, upstream, release


def rpm_arch(pkg):
    if pkg.arch not in RPM_ARCHITECTURES:
        raise Refusal(f"--arch {pkg.arch}: {RPM_PROGRAM} writes packages for "
                      f"{', '.join(RPM_ARCHITECTURES)} only")
    return RPM_ARCHITECTURES[pkg.arch]


def file_name(pkg):
    _, version, release = rpm_version(pkg)
    return f"{pkg.name}-{version}-{release}.{rpm_arch(pkg)}.rpm"


def recipe_text(text):
    """Text in the build recipe as it stands: rpm expands macros once in each line of a tag,
    the description, the changelog and a scriptlet."""
    return text.replace("%", "%%")


# rpm reads a line of the recipe that starts, after blanks, with '%' as a directive (%post
# starts a scriptlet, %include copies in a file of the build machine, %if hides what follows)
# and one that starts with '#' as a comment, which it drops. The blanks before such a word, and
# what stands for them while text is wrapped: characters the text cannot hold, which glue the
# word to the one before.
BLANKS_BEFORE_DIRECTIVE = re.compile(r"[ \t]+(?=[%#])")
GLUED = str.maketrans({" ": "\0", "\t": "\x01"})
UNGLUED = str.maketrans({"\0": " ", "\x01": "\t"})


def recipe_lines(text, first="", rest=""):
    """TEXT, a single line, wrapped into lines of the recipe as it stands: a word that starts with
    '%' or '#' never starts a line, but ends the one before, however long. The first line
    starts with FIRST, or with TEXT, which the command's checks of the options keep from
    starting so (check_rpm_values)."""
    glued = BLANKS_BEFORE_DIRECTIVE.sub(lambda blanks: blanks.group().translate(GLUED), text)
    lines = textwrap.wrap(glued, 78, initial_indent=first, subsequent_indent=rest,
                          break_long_words=False, break_on_hyphens=False, expand_tabs=False,
                          replace_whitespace=False)
    return [recipe_text(line.translate(UNGLUED)) for line in lines]


def recipe_path(path):
    """A path of the file list, as a glob that matches it. rpm expands macros in each line of
    the list, more than once on some paths (no number of '%%' holds), splits the line at
    blanks, reads the path as a glob with braces and with quotes of its own, and has no escape
    for a quote: each sign it would take for anything but itself stands as '?', which matches
    it. Such a glob matches the package's own file, and at most siblings of its own, which rpm
    packs once."""
    return re.sub(r"[ %\\*?\[\]{}\"']", "?", path)


def check_file_names(staging):
    """A file name that rpm refuses (one holding a tab or another control character), refused
    before rpmbuild runs, naming it."""
    for folder, folders, files in os.walk(staging.root):
        for name in folders + files:
            if re.search(r"[\x00-\x1f\x7f]", name):
                path = "/" + os.path.relpath(os.path.join(folder, name), staging.root)
                raise Refusal(f"{path!r} (from --classes or a --jar) holds a control character, "
                              f"which rpm does not take in a file name: rename it")


def regex_path(path):
    """A path in a POSIX extended regular expression, within a macro: rpm's macro expansion
    takes one backslash of each two. A '%' would be expanded each time the macro is, and no
    escape holds: '.' stands for it."""
    return re.sub(r"([.^$*+?()\[\]{}|\\])", r"\\\\\1", path).replace("%", ".")


def own_folders(pkg):
    """The folders the package owns: those it makes for itself, never the system's."""
    return [f"/opt/{pkg.name}", f"/etc/{pkg.name}", f"/usr/share/licenses/{pkg.name}",
            f"/usr/share/doc/{pkg.name}"]


def file_list(pkg, staging):
    owned = own_folders(pkg)
    lines = []
    for folder, folders, files in os.walk(staging.root):
        folders.sort()
        relative_folder = "/" + os.path.relpath(folder, staging.root).lstrip(".")
        if any(relative_folder == o or relative_folder.startswith(o + "/") for o in owned):
            lines.append(f"%dir {recipe_path(relative_folder)}")
        for name in folders + files:
            path = os.path.join(relative_folder, name)
            if name in folders and not os.path.islink(os.path.join(folder, name)):
                continue
            if path.startswith("/etc/"):
                lines.append(f"%config(noreplace) {recipe_path(path)}")
            elif path.startswith(f"/usr/share/licenses/{pkg.name}/"):
                lines.append(f"%license {recipe_path(path)}")
            else:
                lines.append(recipe_path(path))
    return lines


def install_licences(pkg, staging):
    """The licences of the package's files, in rpm's folder of them."""
    folder = f"/usr/share/licenses/{pkg.name}"
    holders = pkg.copyright_holders
    vendor = vendor_licence(pkg, holders)
    # The text given stands whole, even of a licence that Debian names by reference to its copy:
    # RPM systems have no such copies.
    if pkg.license_text is not None:
        text = pkg.license_text
    elif vendor.text is not None:
        text = vendor.text
    else:
        _, title, later = common_license(vendor.name)
        text = (f"Copyright {holders}.\n\nLicensed under {title}"
                + (", or (at your option) any later version.\n" if later else ".\n"))
    staging.file(f"{folder}/LICENSE", text if text.endswith("\n") else text + "\n")
    source = pkg.launcher_source or (
        f"The launcher is free software. Its source code, from which this binary was built, "
        f"is available from {pkg.maintainer} on request, for three years from the release of "
        f"this package.")
    staging.file(f"{folder}/launcher.license", "\n\n".join([
        f"/opt/{pkg.name}/launcher, the native launcher, is linked statically: it holds the "
        f"GNU C library (LGPL-2.1+) and parts of the GCC runtime (GPL-3+ with the GCC Runtime "
        f"Library Exception). Its own code is under the MIT licence.",
        textwrap.fill(source, 78), "Copyright 2026 The JavaFX launcher developers",
        MIT_LICENSE.strip(), "The GNU C library:", without_debian_paths(LGPL_NOTICE),
        "The GCC runtime:", without_debian_paths(GCC_NOTICE)]) + "\n")
    # A JAR's licence the vendor states (--jar-license JAR=NAME:FILE): its text beside the others.
    stated = stated_licences(pkg.jar_licenses, {jar.name for jar in pkg.jar_layout.jars})
    for jar, (name, text) in sorted(stated.items()):
        staging.file(f"{folder}/{jar}.license",
                     f"{jar}: {name}\n" + (f"\n{text.rstrip()}\n" if text else ""))
    if pkg.java or pkg.javafx:
        what = (f"/opt/{pkg.name}/runtime, a Java runtime linked by jlink from OpenJDK"
                + (" with OpenJFX linked into it" if pkg.javafx else "")
                if pkg.java else f"/opt/{pkg.name}/javafx, OpenJFX (the JavaFX SDK)")
        staging.file(f"{folder}/bundled.license", "\n\n".join([
            f"{what}: Copyright Oracle and/or its affiliates, and others. GPL-2 with the "
            f"Classpath exception.", without_debian_paths(CLASSPATH_NOTICE)]) + "\n")


def without_debian_paths(notice):
    # The notices name Debian's copies of the full texts, which RPM systems do not have.
    return "\n\n".join(p for p in notice.strip().split("\n\n")
                       if not p.startswith("On Debian systems")).strip()


# The Group tag (which openSUSE's rpmlint asks for) of the desktop entry's first main category.
GROUPS = {"AudioVideo": "Applications/Multimedia", "Audio": "Applications/Multimedia",
          "Video": "Applications/Multimedia", "Development": "Development/Tools",
          "Education": "Applications/Engineering", "Game": "Amusements/Games",
          "Graphics": "Applications/Multimedia", "Network": "Applications/Internet",
          "Office": "Applications/Productivity", "Science": "Applications/Engineering",
          "Settings": "Applications/System", "System": "Applications/System",
          "Utility": "Applications/System"}


def group(pkg):
    return next(GROUPS[c] for c in pkg.categories.split(";") if c in GROUPS)


def license_tag(pkg):
    """The licences of all the package holds, as an SPDX expression: the vendor's, the library
    JARs' and the JNI libraries' the runtime carries for them, the launcher's, and those of a
    bundled Java and JavaFX."""
    parts = [spdx_license(vendor_licence(pkg, pkg.copyright_holders).name)]
    parts += [spdx_license(licence.name) for _, licence in sorted(library_licences(pkg).items())]
    parts += [spdx_license(native_part_licence(part).name) for part in pkg.native_parts
              if part.carried]
    parts += ["MIT", "LGPL-2.1-or-later", "(GPL-3.0-or-later WITH GCC-exception-3.1)"]
    if pkg.java or pkg.javafx:
        parts.append("(GPL-2.0-only WITH Classpath-exception-2.0)")
    return " AND ".join(dict.fromkeys(parts))


def changelog(pkg):
    epoch, version, release = rpm_version(pkg)
    items = "".join(line + "\n" for item in changelog_items(pkg)
                    for line in recipe_lines(item, "- ", "  "))
    full = f"{epoch + ':' if epoch else ''}{version}-{release}"
    return f"* {pkg.date:%a %b %d %Y} {recipe_text(pkg.maintainer)} - {full}\n{items}"


def scriptlets(staging):
    """The scripts every format runs: %post once the files are in place, on an install and on
    an upgrade; "removing" in %preun only when the package is erased ($1 is 0): on an upgrade
    rpm runs the new package's %post before the old one's %preun, which would otherwise delete
    what the new %post just made."""
    parts = []
    if staging.scripts["installed"]:
        parts += ["%post", recipe_text("".join(staging.scripts["installed"])).rstrip("\n")]
    if staging.scripts["removing"]:
        body = "".join(staging.scripts["removing"])
        parts += ["%preun", 'if [ "$1" -eq 0 ]; then',
                  recipe_text(textwrap.indent(body, "    ")).rstrip("\n"), "fi"]
    return parts


def foreign_elf_files(pkg, staging):
    """ELF files of /opt/NAME whose needs are no requirement of the package: the launcher (static),
    and a JAR's natives for other machines."""
    examined = set(shared_objects_to_examine(pkg, staging))
    return ["/" + os.path.relpath(f, staging.root)
            for f in elf_files(staging.path(f"/opt/{pkg.name}")) if f not in examined]


def carried_libraries(pkg, staging):
    """The names by which the package's own ELF files need the libraries it carries: each
    library's file name and its soname."""
    names = set()
    for path in shared_objects_to_examine(pkg, staging):
        if ".so" not in os.path.basename(path):
            continue
        names.add(os.path.basename(path))
        soname = re.search(r"\(SONAME\)\s+Library soname: \[(.*)\]",
                           tool_output(["readelf", "--dynamic", path]))
        if soname:
            names.add(soname.group(1))
    return sorted(names)


def build_recipe(pkg, staging):
    epoch, version, release = rpm_version(pkg)
    requires = [r.strip() for depends in pkg.depends for r in depends.split(",") if r.strip()]
    foreign = foreign_elf_files(pkg, staging)
    header = [
        # The files are laid out already, stripped where the command bundled them: rpmbuild
        # neither strips, compresses nor byte-compiles anything, and splits off no debug
        # package; no build-id links either, which would clash between two vendors' runtimes.
        "%global debug_package %{nil}",
        "%global __os_install_post %{nil}",
        "%global _build_id_links none",
        # The tree rpmbuild packs is the one laid out, not one it would empty first.
        "%global __spec_install_pre %{___build_pre}",
        # The libraries of /opt/NAME serve the application alone: provided to no other package,
        # so that the package manager never picks this package for another's library, nor
        # another package's runtime for this one's (sonames such as libjvm.so are in every
        # runtime). The desktop entry's and metainfo's application() and metainfo() stay.
        f"%global __provides_exclude_from ^/opt/{regex_path(pkg.name)}/.*$",
        f"%global _binary_payload {PAYLOAD.format(level=pkg.compression_level or PAYLOAD_LEVEL)}",
        # The same inputs give the same bytes: the package's time is SOURCE_DATE_EPOCH, and so
        # are its files' times at most; the build host is no machine's.
        "%global use_source_date_epoch_as_buildtime 1",
        "%global clamp_mtime_to_source_date_epoch 1",
        "%global source_date_epoch_from_changelog 0",
        "%global _buildhost reproducible",
        "%global _build_name_fmt %%{NAME}-%%{VERSION}-%%{RELEASE}.%%{ARCH}.rpm",
    ]
    if foreign:
        header.append("%global __requires_exclude_from ^(" +
                      "|".join(regex_path(f) for f in foreign) + ")$")
    carried = carried_libraries(pkg, staging)
    if carried:
        # What the bundled files need of each other is in the package: no other package
        # provides it (the package provides nothing of /opt/NAME, above).
        header.append("%global __requires_exclude ^(" +
                      "|".join(regex_path(name) for name in carried) + ")(\\\\(.*)?$")
    header += [
        f"Name: {pkg.name}",
        *([f"Epoch: {epoch}"] if epoch else []),
        f"Version: {version}",
        f"Release: {release}",
        # Capitalised, without a final dot, as RPM distributions write their summaries.
        f"Summary: {recipe_text(summary(pkg.description))}",
        f"Group: {group(pkg)}",
        f"License: {recipe_text(license_tag(pkg))}",
        *([f"URL: {recipe_text(pkg.homepage)}"] if pkg.homepage else []),
        f"Packager: {recipe_text(pkg.maintainer)}",
        *[f"Requires: {recipe_text(r)}" for r in requires],
        "",
        "%description",
        *recipe_lines(pkg.long_description),
        "",
        *scriptlets(staging),
        "",
        "%files",
        "%defattr(-,root,root,-)",
        *file_list(pkg, staging),
        "",
        "%changelog",
        changelog(pkg),
    ]
    return "\n".join(header)


def run_rpmbuild(command, env):
    """rpmbuild in a process group of its own, which an interruption ends whole; its output is
    shown only when it fails."""
    show_command(command, env)
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL, start_new_session=True, env=env)
    try:
        output = process.communicate()[0].decode("utf-8", "replace")
    finally:
        end_process_group(process)
    if process.returncode != 0:
        errors = [line for line in output.splitlines() if line.startswith("error:")]
        sys.stderr.write(output)
        raise RuntimeError("rpmbuild failed"
                           + (f": {errors[0][len('error:'):].strip()}" if errors else
                              f" with status {process.returncode}"))


def check_native_parts(pkg):
    """A JAR of Debian's whose JNI libraries Debian packs apart: an RPM package can carry them
    in a runtime of its own, never require Debian's package."""
    for part in pkg.native_parts:
        if not part.carried:
            raise Refusal(f"{part.jar.option} {part.jar.path} is from Debian's {part.owner}, "
                          f"whose JNI libraries are in Debian's {part.package}: an RPM package "
                          f"carries them in its runtime only, with --bundle-java and "
                          f"--bundle-javafx")


def write_package(pkg, staging, work, umask):
    arch = rpm_arch(pkg)
    check_native_parts(pkg)
    check_file_names(staging)
    install_licences(pkg, staging)
    install_rpm_repository(pkg, staging)
    staging.clamp_times()
    recipe = os.path.join(work, f"{pkg.name}.spec")
    with open(recipe, "w", encoding="utf-8") as f:
        f.write(build_recipe(pkg, staging))
    rpms = os.path.join(work, "rpms")
    tmp = os.path.join(work, "tmp")
    os.mkdir(tmp)
    env = dict(os.environ, SOURCE_DATE_EPOCH=str(pkg.build_time), TMPDIR=tmp)
    # rpmbuild reads the files more than once, and compresses from memory: how far it is
    # cannot be seen from outside.
    with step(f"packing {megabytes(tree_size(staging.root))} (rpmbuild)"):
        run_rpmbuild(["rpmbuild", "-bb", "--quiet", "--target", f"{arch}-linux",
                      "--buildroot", staging.root,
                      "--define", f"_topdir {os.path.join(work, 'top')}",
                      "--define", f"_rpmdir {rpms}", "--define", f"_tmppath {tmp}", recipe], env)
    return place_atomically(os.path.join(pkg.output, file_name(pkg)), umask,
                            lambda partial: shutil.copyfile(os.path.join(rpms, file_name(pkg)),
                                                            partial))


