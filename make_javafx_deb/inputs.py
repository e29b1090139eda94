"""What the vendor gave, read and checked once before anything is written (Inputs): the options'
values, the classes, the JARs, the launcher, the icon, the licence, the key and the bundled Java
and JavaFX. Every package format is written from this one value."""

import datetime
import os
import re
import stat

from .appstream import content_rating, release_notes
from .aptsource import KeyRefused, public_key
from .classdata import FOLDER as CLASS_DATA_FOLDER
from .desktop import icon_place
from .dpkgdb import holders_of_files
from .elf import elf_architecture, host_architecture
from .errors import Refusal
from .files import (MOST_BYTES_OF_PROGRAM, MOST_BYTES_OF_TEXT, given_file, given_text,
                    installed_launcher)
from .jars import JarLayout, given_jars
from .runtime import DEBIAN_FX_SDK, DEBIAN_JAVA_HOME, BundledJava, BundledJavaFX
from .shlibs import native_parts, settle_native_parts, target_library_packages
from .tree import Tree

# The names the package puts at the top of the application's folder.
OWN_NAMES = {"launcher", "init.ini", CLASS_DATA_FOLDER}


class Format:
    """What a package format decides of the inputs: its command's name, the Java and JavaFX
    init.ini names when the vendor names none, what the package depends on when --depends is
    not given, and whether a package on the system's Java makes its own class-data archive."""

    def __init__(self, program, default_depends, system_archive):
        self.program = program
        self.default_depends = default_depends
        self.system_archive = system_archive


def default_launcher(program, arch):
    """Without --launcher: the one installed with the command for the package's architecture."""
    path = installed_launcher(arch)
    if not os.path.lexists(path):
        raise Refusal(f"--launcher is required: no launcher for {arch} is installed with "
                      f"{program} ({path}; the javafx-launcher-tools package installs "
                      f"them for amd64 and arm64)")
    return path


def given_key(option, path):
    """The public key of a repository's signatures (apt's or rpm's), checked as apt reads one;
    None without PATH."""
    if not path:
        return None
    try:
        return public_key(given_file(option, path, MOST_BYTES_OF_TEXT), f"--{option} {path}")
    except KeyRefused as e:
        raise Refusal(f"--{option} {path} {e}") from None


def given_build_time():
    """SOURCE_DATE_EPOCH, the time the builder asks the package to have, or None."""
    value = os.environ.get("SOURCE_DATE_EPOCH")
    if not value:
        return None
    if not re.fullmatch(r"[0-9]{1,12}", value):
        raise Refusal(f"SOURCE_DATE_EPOCH must be a whole number of seconds since "
                      f"1970-01-01 UTC (reproducible-builds.org): {value!r}")
    return int(value)


class Inputs:
    def __init__(self, v, package_format):
        self.format = package_format
        self.name = v["name"]
        self.version = v["version"]
        self.main_class = v["main-class"]
        self.maintainer = v["maintainer"]
        self.maintainer_name = self.maintainer.split(" <")[0]
        self.homepage = v.get("homepage")
        self.app_id = v.get("app-id")
        self.screenshots = v.get("screenshot", [])
        self.content_rating = content_rating(v.get("content-rating", ""))
        self.apt_repository = v.get("apt-repository")
        self.java_options = v.get("java-options")
        self.license_name = v.get("license-name")
        self.jar_licenses = v.get("jar-license", [])
        self.launcher_source = v.get("launcher-source")
        self.wm_class = v.get("wm-class")
        # Without SOURCE_DATE_EPOCH, set once the inputs are known (set_build_time).
        self.build_time = given_build_time()
        self.launcher_path = v.get("launcher") or default_launcher(
            package_format.program, v.get("arch") or host_architecture())
        self.launcher = given_file("launcher", self.launcher_path, MOST_BYTES_OF_PROGRAM)
        if not os.stat(self.launcher_path).st_mode & stat.S_IXUSR:
            raise Refusal(f"--launcher is not an executable file: {self.launcher_path}")
        launcher_arch = elf_architecture(self.launcher_path, self.launcher)
        self.arch = v.get("arch", launcher_arch)
        if self.arch != launcher_arch:
            raise Refusal(f"--arch {self.arch} does not match the launcher, an {launcher_arch} "
                          f"program: {self.launcher_path}")
        self.icon_path = v.get("icon")
        self.icon = None
        if self.icon_path:
            content = given_file("icon", self.icon_path, MOST_BYTES_OF_TEXT)
            self.icon = (content,) + icon_place(self.icon_path, content)
        self.apt_key_path = v.get("apt-key")
        self.apt_key = given_key("apt-key", self.apt_key_path)
        self.rpm_repository = v.get("rpm-repository")
        self.rpm_key_path = v.get("rpm-key")
        self.rpm_key = given_key("rpm-key", self.rpm_key_path)
        self.license_path = v.get("license")
        self.license_text = given_text("license", self.license_path) if self.license_path else None
        self.release_notes = release_notes(v["release-notes"]) if v.get("release-notes") else None
        self.java_version = v["java-version"]
        self.java = BundledJava(v["bundle-java"], launcher_arch, int(self.java_version)) \
            if v.get("bundle-java") else None
        self.javafx = BundledJavaFX(v["bundle-javafx"], launcher_arch) \
            if v.get("bundle-javafx") else None
        self.target_libraries = target_library_packages(v["target-libraries"], launcher_arch) \
            if v.get("target-libraries") else []
        self.given_java_home = v.get("java-home")
        self.given_fx_sdk = v.get("javafx-sdk")
        self.java_home = (f"/opt/{self.name}/runtime" if self.java else
                          self.given_java_home or DEBIAN_JAVA_HOME)
        self.fx_sdk = (f"/opt/{self.name}/javafx" if self.javafx else
                       self.given_fx_sdk or DEBIAN_FX_SDK)
        self.system_archive = package_format.system_archive and self.java is None
        self.depends = ([v["depends"]] if v["depends"] else []) if "depends" in v \
            else package_format.default_depends(self)
        self.add_modules = [m for m in v.get("add-modules", "").split(",") if m]
        self.include_locales = v.get("include-locales")
        self.record_seconds = int(v["record-class-list"]) if v.get("record-class-list") else None
        self.compression_level = v.get("compression-level")
        self.leave_out_natives = [n for n in v.get("leave-out-natives", "").split(",") if n]
        if self.java:
            self.java.choose_tools(self.javafx.lib if self.javafx else
                                   os.path.join(self.given_fx_sdk or DEBIAN_FX_SDK, "lib"))
        self.title = v.get("title") or self.name
        self.description = v["description"]
        self.long_description = v.get("long-description") or (
            f"{self.title} is a JavaFX application. It runs on its own Java runtime with "
            f"JavaFX linked in ({self.java_home}), started by a small native launcher."
            if self.java and self.javafx else
            f"{self.title} is a JavaFX application. It runs on the system's Java runtime "
            f"({self.java_home}) with the JavaFX SDK in {self.fx_sdk}, started by a small "
            f"native launcher.")
        self.given_copyright = v.get("copyright")
        self.categories = v.get("categories", "Utility;").rstrip(";") + ";"
        self.section = v.get("section", "misc")
        self.output = os.path.abspath(v.get("output", "."))
        self.read_application(v)
        self.copyright_holders = self.given_copyright or f"{self.date:%Y} {self.maintainer_name}"

    def read_application(self, v):
        """The classes and the JARs, read whole: nothing of them is taken on trust later."""
        output = os.lstat(self.output) if os.path.isdir(self.output) else None
        self.tree = Tree(v.get("classes"), (output.st_dev, output.st_ino) if output else None)
        clash = self.tree.top_names() & OWN_NAMES
        if clash:
            raise Refusal(f"--classes must not hold a file named launcher, init.ini or "
                          f"{CLASS_DATA_FOLDER} at its top: the "
                          f"package puts its own there ({', '.join(sorted(clash))})")
        self.jar_layout = JarLayout(given_jars(v.get("jar", [])), self.tree,
                                    int(self.java_version), v.get("first-wins", False))
        # The Debian packages the JARs come from: their licences, their JNI halves.
        self.jar_packages = holders_of_files([jar.path for jar in self.jar_layout.jars])
        self.native_parts = native_parts(self.jar_layout.jars, self.jar_packages)
        settle_native_parts(self, self.native_parts)
        clash = self.jar_layout.top_names() & OWN_NAMES
        if clash:
            raise Refusal(f"--jar: no JAR may hold an entry named launcher, init.ini or "
                          f"{CLASS_DATA_FOLDER} at its "
                          f"top: the package puts its own there ({', '.join(sorted(clash))})")
        self.set_build_time()

    @property
    def date(self):
        return datetime.datetime.fromtimestamp(self.build_time, datetime.timezone.utc)

    def set_build_time(self):
        """The package's time, without SOURCE_DATE_EPOCH: the newest modification time among
        the files it is made of (the classes, the JARs, the launcher, the icon, the licence,
        the apt or rpm key, the bundled JDK's jmods and the bundled SDK's files), so that two builds
        of unchanged inputs give the same package, and a changed input a newer one."""
        if self.build_time is not None:
            return
        times = [st.st_mtime for _, st, _ in self.tree.entries if not stat.S_ISDIR(st.st_mode)]
        times += [os.fstat(jar.file.fileno()).st_mtime for jar in self.jar_layout.jars]
        paths = [path for path in (self.launcher_path, self.icon_path, self.license_path,
                                   self.apt_key_path, self.rpm_key_path) if path]
        if self.java:
            paths += [os.path.join(self.java.home, "release")]
            paths += [os.path.join(self.java.jmods, name) for name in os.listdir(self.java.jmods)]
        if self.javafx:
            paths += self.javafx.jars + self.javafx.natives
        times += [os.stat(path).st_mtime for path in paths]
        self.build_time = int(max(times))
