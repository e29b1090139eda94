"""The package's settings (Package) and its tree of files under a private folder (Staging)."""

import datetime
import gzip
import os
import stat

from .appstream import release_notes
from .aptsource import KeyRefused, public_key
from .desktop import icon_place
from .elf import elf_architecture, host_architecture
from .errors import Refusal
from .files import (MOST_BYTES_OF_PROGRAM, MOST_BYTES_OF_TEXT, given_file, given_text,
                    installed_launcher, open_checked)
from .runtime import BundledJava, BundledJavaFX
from .shlibs import target_library_packages


DEBIAN_JAVA_HOME = "/usr/lib/jvm/default-java"
DEBIAN_FX_SDK = "/usr/share/openjfx"


def default_launcher(arch):
    """Without --launcher: the one installed with the command for the package's architecture."""
    path = installed_launcher(arch)
    if not os.path.lexists(path):
        raise Refusal(f"--launcher is required: no launcher for {arch} is installed with "
                      f"make-javafx-deb ({path}; the javafx-launcher-tools package installs "
                      f"them for amd64 and arm64)")
    return path


class Package:
    def __init__(self, v):
        self.v = v
        self.name = v["name"]
        self.version = v["version"]
        self.main_class = v["main-class"]
        # Without SOURCE_DATE_EPOCH, set once the inputs are known (set_build_time).
        self.build_time = int(os.environ["SOURCE_DATE_EPOCH"]) \
            if os.environ.get("SOURCE_DATE_EPOCH") else None
        if not v.get("launcher"):
            v["launcher"] = default_launcher(v.get("arch") or host_architecture())
        self.launcher = given_file("launcher", v["launcher"], MOST_BYTES_OF_PROGRAM)
        if not os.stat(v["launcher"]).st_mode & stat.S_IXUSR:
            raise Refusal(f"--launcher is not an executable file: {v['launcher']}")
        launcher_arch = elf_architecture(v["launcher"], self.launcher)
        self.arch = v.get("arch", launcher_arch)
        if self.arch != launcher_arch:
            raise Refusal(f"--arch {self.arch} does not match the launcher, an {launcher_arch} "
                          f"program: {v['launcher']}")
        self.icon = None
        if v.get("icon"):
            content = given_file("icon", v["icon"], MOST_BYTES_OF_TEXT)
            self.icon = (content,) + icon_place(v["icon"], content)
        self.apt_key = None
        if v.get("apt-key"):
            try:
                self.apt_key = public_key(given_file("apt-key", v["apt-key"], MOST_BYTES_OF_TEXT),
                                          f"--apt-key {v['apt-key']}")
            except KeyRefused as e:
                raise Refusal(f"--apt-key {v['apt-key']} {e}") from None
        self.license_text = given_text("license", v["license"]) if v.get("license") else None
        self.release_notes = release_notes(v["release-notes"]) if v.get("release-notes") else None
        self.java_version = v["java-version"]
        self.java = BundledJava(v["bundle-java"], launcher_arch, int(self.java_version)) \
            if v.get("bundle-java") else None
        self.javafx = BundledJavaFX(v["bundle-javafx"], launcher_arch) \
            if v.get("bundle-javafx") else None
        self.target_libraries = target_library_packages(v["target-libraries"], launcher_arch) \
            if v.get("target-libraries") else []
        self.java_home = (f"/opt/{self.name}/runtime" if self.java else
                          v.get("java-home") or DEBIAN_JAVA_HOME)
        self.fx_sdk = (f"/opt/{self.name}/javafx" if self.javafx else
                       v.get("javafx-sdk") or DEBIAN_FX_SDK)
        self.depends = self.distribution_depends()
        self.add_modules = [m for m in v.get("add-modules", "").split(",") if m]
        self.include_locales = v.get("include-locales")
        self.record_seconds = int(v["record-class-list"]) if v.get("record-class-list") else None
        self.leave_out_natives = [n for n in v.get("leave-out-natives", "").split(",") if n]
        if self.java:
            self.java.choose_tools(self.javafx.lib if self.javafx else
                                   os.path.join(v.get("javafx-sdk") or DEBIAN_FX_SDK, "lib"))
        self.title = v.get("title") or self.name
        self.description = v["description"]
        self.long_description = v.get("long-description") or (
            f"{self.title} is a JavaFX application. It runs on its own Java runtime with "
            f"JavaFX linked in ({self.java_home}), started by a small native launcher."
            if self.java and self.javafx else
            f"{self.title} is a JavaFX application. It runs on the system's Java runtime "
            f"({self.java_home}) with the JavaFX SDK in {self.fx_sdk}, started by a small "
            f"native launcher.")
        self.categories = v.get("categories", "Utility;").rstrip(";") + ";"
        self.section = v.get("section", "misc")
        self.output = os.path.abspath(v.get("output", "."))
        self.file_name = f"{self.name}_{self.version.split(':', 1)[-1]}_{self.arch}.deb"

    @property
    def date(self):
        return datetime.datetime.fromtimestamp(self.build_time, datetime.timezone.utc)

    def set_build_time(self, tree, jars):
        """The package's time, without SOURCE_DATE_EPOCH: the newest modification time among
        the files it is made of (the classes, the JARs, the launcher, the icon, the licence,
        the apt key, the bundled JDK's jmods and the bundled SDK's files), so that two builds
        of unchanged inputs give the same package, and a changed input a newer one."""
        if self.build_time is not None:
            return
        times = [st.st_mtime for _, st, _ in tree.entries if not stat.S_ISDIR(st.st_mode)]
        times += [os.fstat(jar.file.fileno()).st_mtime for jar in jars]
        paths = [self.v[option] for option in ("launcher", "icon", "license", "apt-key")
                 if self.v.get(option)]
        if self.java:
            paths += [os.path.join(self.java.home, "release")]
            paths += [os.path.join(self.java.jmods, name) for name in os.listdir(self.java.jmods)]
        if self.javafx:
            paths += self.javafx.jars + self.javafx.natives
        times += [os.stat(path).st_mtime for path in paths]
        self.build_time = int(max(times))

    def distribution_depends(self):
        """The packages that provide what is not bundled; the bundled parts' own needs are
        added from their libraries when the package is built."""
        if "depends" in self.v:
            return [self.v["depends"]] if self.v["depends"] else []
        if ((not self.java and self.java_home != DEBIAN_JAVA_HOME) or
                (not self.javafx and self.fx_sdk != DEBIAN_FX_SDK)):
            raise Refusal("--java-home or --javafx-sdk is not Debian's: name the packages "
                          "providing them with --depends (may be empty)")
        depends = []
        if not self.java:
            depends.append(f"default-jre (>= 2:1.{self.java_version})")
        if not self.javafx:
            depends.append("openjfx, libopenjfx-jni")
        return depends


class Staging:
    """The package's files under a private folder: every mode set explicitly, so the umask
    decides nothing."""

    def __init__(self, root, mtime):
        self.root = root
        self.mtime = mtime

    def path(self, relative):
        return os.path.join(self.root, relative.lstrip("/"))

    def folder(self, relative):
        path = self.path(relative)
        parts = []
        while not os.path.isdir(path):
            parts.append(path)
            path = os.path.dirname(path)
        for part in reversed(parts):
            os.mkdir(part)
            os.chmod(part, 0o755)
        return self.path(relative)

    def file(self, relative, content, mode=0o644):
        self.folder(os.path.dirname(relative.lstrip("/")))
        path = self.path(relative)
        if isinstance(content, str):
            content = content.encode()
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
        with os.fdopen(fd, "wb") as f:
            # Bytes, or the pieces of a large file.
            for piece in [content] if isinstance(content, bytes) else content:
                f.write(piece)
        os.chmod(path, mode)

    def maintainer_script(self, name, part):
        """Adds PART to the maintainer script NAME (postinst, prerm, postrm): the parts of the
        command's jobs run in turn, in the order given, under one "set -e"."""
        path = self.path(f"/DEBIAN/{name}")
        if not os.path.exists(path):
            self.file(f"/DEBIAN/{name}", "#!/bin/sh\nset -e\n", 0o755)
        with open(path, "a", encoding="utf-8") as f:
            f.write(part)

    def link(self, relative, target):
        self.folder(os.path.dirname(relative.lstrip("/")))
        os.symlink(target, self.path(relative))

    def copy_tree(self, tree, relative_to):
        self.folder(relative_to)
        for relative, st, link in tree.entries:
            destination = os.path.join(relative_to, relative)
            if link is not None:
                self.link(destination, link)
            elif stat.S_ISDIR(st.st_mode):
                self.folder(destination)
            else:
                self.copy_file(os.path.join(tree.top, relative), st, destination)

    def copy_file(self, source, st, relative):
        with open_checked(source, st, "--classes") as f:
            path = self.path(relative)
            out = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
            with os.fdopen(out, "wb") as g:
                while chunk := f.read(1 << 20):
                    g.write(chunk)
            os.chmod(path, 0o644)

    def normalise_modes(self, top):
        """Modes of a tree a tool wrote: folders and programs 0755, other files 0644."""
        for folder, folders, files in os.walk(top):
            os.chmod(folder, 0o755)
            for name in files:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755 if os.stat(path).st_mode & 0o111 else 0o644)

    def clamp_times(self):
        for folder, folders, files in os.walk(self.root):
            for name in folders + files:
                os.utime(os.path.join(folder, name), (self.mtime, self.mtime),
                         follow_symlinks=False)


def gzip_bytes(content):
    # Reproducible: no name and no time in the header, as gzip -n writes.
    return gzip.compress(content.encode(), compresslevel=9, mtime=0)
