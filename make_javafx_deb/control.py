"""The package's control files (control, conffiles, md5sums) and its lintian overrides."""

import os
import stat
import textwrap

from .files import digest_of


def install_lintian_overrides(pkg, staging):
    # lintian is written for Debian's own archive. /opt is where the file system hierarchy
    # standard puts add-on software from outside it; the launcher is static so that it runs
    # whatever C++ runtime the user's system has; the launcher's class path is its folder, so
    # the application's classes are installed as they are; a bundled runtime keeps the JAR of
    # its file system (lib/jrt-fs.jar) and a bundled JavaFX SDK its JARs where Java and JavaFX
    # look for them.
    tags = ["dir-or-file-in-opt", "package-installs-java-bytecode", "statically-linked-binary"]
    if pkg.java or pkg.javafx:
        tags.append("jar-not-in-usr-share")
    staging.file(f"/usr/share/lintian/overrides/{pkg.name}",
                 "".join(f"{pkg.name}: {tag}\n" for tag in sorted(tags)))


def installed_size_kib(root):
    """Installed-Size as dpkg-gencontrol counts it: KiB per file rounded up, one per folder
    or link."""
    kib = 0
    for folder, folders, files in os.walk(root):
        if folder == root:
            folders.remove("DEBIAN")
        for name in folders + files:
            st = os.lstat(os.path.join(folder, name))
            kib += (st.st_size + 1023) // 1024 if stat.S_ISREG(st.st_mode) else 1
    return kib


def folded_description(text):
    """The extended description's lines: none may start with a dot, which Debian reads as
    a control statement."""
    lines = textwrap.wrap(text, width=78, break_long_words=False, break_on_hyphens=False)
    for i in range(1, len(lines)):
        while lines[i].startswith("."):
            word, _, rest = lines[i].partition(" ")
            lines[i - 1] += " " + word
            lines[i] = rest
    return [" " + line for line in lines if line]


def write_control(pkg, staging, conffiles):
    debian = staging.folder("/DEBIAN")
    fields = [("Package", pkg.name), ("Version", pkg.version), ("Architecture", pkg.arch),
              ("Maintainer", pkg.maintainer),
              ("Installed-Size", str(installed_size_kib(staging.root)))]
    if pkg.depends:
        fields.append(("Depends", ", ".join(pkg.depends)))
    fields += [("Section", pkg.section), ("Priority", "optional")]
    if pkg.homepage:
        fields.append(("Homepage", pkg.homepage))
    lines = [f"{key}: {value}" for key, value in fields]
    lines += [f"Description: {pkg.description}"] + folded_description(pkg.long_description)
    staging.file("/DEBIAN/control", "\n".join(lines) + "\n")
    staging.file("/DEBIAN/conffiles", "".join(f"{c}\n" for c in conffiles))
    # Conffiles are left out, as debhelper does: dpkg keeps their sums itself.
    summed = []
    for folder, folders, files in os.walk(staging.root):
        if folder == staging.root:
            folders.remove("DEBIAN")
        for name in files:
            relative = os.path.relpath(os.path.join(folder, name), staging.root)
            if not os.path.islink(os.path.join(folder, name)) and "/" + relative not in conffiles:
                summed.append(relative)
    # Written line by line: a JAR may bring a hundred thousand files.
    staging.file("/DEBIAN/md5sums", (f"{digest_of(staging.path(relative), 'md5')}  {relative}\n".encode()
                                     for relative in sorted(summed)))
    os.chmod(debian, 0o755)
