"""A bundled Java runtime (--bundle-java, linked by jlink) and a bundled JavaFX SDK
(--bundle-javafx), with their debug symbols stripped."""

import os
import pkgutil
import re
import shutil
import subprocess
import textwrap
import time

from .analysis import JAVAFX_MODULES, application_usage, javafx_required_modules
from .classlist import recorded_class_list
from .debfile import tool_output
from .elf import GNU_TRIPLETS, elf_file_architecture, elf_files, host_architecture
from .errors import Refusal
from .files import readable_regular_file
from .report import step
from .shlibs import carries_native_parts, install_native_parts
from .systemmodules import make_module_graph_stable


def check_bundle_architecture(option, paths, launcher_arch):
    for path in paths:
        arch = elf_file_architecture(path)
        if arch != launcher_arch:
            raise Refusal(f"--{option}: {path} is {'an ' + arch if arch else 'no'} program "
                          f"library, but the launcher is an {launcher_arch} program: give a "
                          f"{'JDK' if option == 'bundle-java' else 'JavaFX SDK'} for {launcher_arch}")


class BundledJava:
    """A JDK whose jmods jlink makes the application's private runtime of."""

    def __init__(self, home, launcher_arch, lowest_version):
        self.home = os.path.abspath(home)
        self.arch = launcher_arch
        self.jmods = os.path.join(self.home, "jmods")
        if not os.path.isfile(os.path.join(self.jmods, "java.base.jmod")):
            raise Refusal(f"--bundle-java: {home} has no jmods folder with java.base.jmod: "
                          f"give a JDK with its jmods (Debian: openjdk-N-jdk-headless), not a "
                          f"runtime")
        self.release = self.release_fields()
        version = self.release.get("JAVA_VERSION", "")
        match = re.match(r"(?:1\.)?([0-9]+)", version)
        if not match:
            raise Refusal(f"--bundle-java: {home}/release names no JAVA_VERSION")
        self.feature = int(match.group(1))
        if self.feature < lowest_version:
            raise Refusal(f"--bundle-java: {home} is Java {self.feature}, older than the "
                          f"--java-version {lowest_version} the package asks for")
        libjvm = os.path.join(self.home, "lib", "server", "libjvm.so")
        readable_regular_file("bundle-java", libjvm)
        check_bundle_architecture("bundle-java", [libjvm], launcher_arch)

    def release_fields(self):
        try:
            with open(os.path.join(self.home, "release"), encoding="utf-8", errors="replace") as f:
                text = f.read()
        except OSError as e:
            raise Refusal(f"--bundle-java: {self.home}/release: {e.strerror}") from None
        return dict(re.findall(r'^([A-Z_]+)="?(.*?)"?$', text, re.M))

    def choose_tools(self, javafx_lib):
        """jlink, jdeps and java of the same Java release: the JDK's own where they run here,
        those on PATH to link a runtime for another architecture."""
        self.javafx_lib = javafx_lib
        if self.arch == host_architecture():
            self.bin = os.path.join(self.home, "bin")
        else:
            jlink = shutil.which("jlink")
            self.bin = os.path.dirname(os.path.realpath(jlink)) if jlink else None
        tools = [os.path.join(self.bin or "", t) for t in ("jlink", "jdeps", "java")]
        if not self.bin or not all(os.access(t, os.X_OK) for t in tools):
            raise Refusal(f"--bundle-java: jlink, jdeps and java of Java {self.feature} are "
                          f"needed to link a runtime for {self.arch} here: install that JDK "
                          f"for this machine's architecture")
        version = subprocess.run([tools[0], "--version"], capture_output=True, text=True).stdout
        if not version.startswith(f"{self.feature}.") and version.strip() != str(self.feature):
            raise Refusal(f"--bundle-java: jlink {version.strip()} of this machine cannot link "
                          f"the jmods of Java {self.feature}: jlink must be of the same release")
        if not all(os.path.isfile(os.path.join(javafx_lib, f"{m}.jar")) for m in JAVAFX_MODULES):
            raise Refusal(f"--bundle-java: the JavaFX JARs are needed to find the Java modules "
                          f"JavaFX requires, and {javafx_lib} does not hold all seven: give "
                          f"--bundle-javafx too")


class BundledJavaFX:
    """A JavaFX SDK as its makers ship it: lib/ with the modules' JARs and native libraries."""

    def __init__(self, sdk, launcher_arch):
        self.lib = os.path.join(os.path.abspath(sdk), "lib")
        self.jars = [os.path.join(self.lib, f"{m}.jar") for m in JAVAFX_MODULES]
        missing = [os.path.basename(j) for j in self.jars if not os.path.exists(j)]
        if missing:
            raise Refusal(f"--bundle-javafx: {sdk} is not a JavaFX SDK: lib/ lacks "
                          f"{', '.join(missing)} (the launcher adds all seven modules)")
        try:
            self.natives = sorted(os.path.join(self.lib, n) for n in os.listdir(self.lib)
                                  if n.endswith(".so"))
        except OSError as e:
            raise Refusal(f"--bundle-javafx: {self.lib}: {e.strerror}") from None
        if not self.natives:
            raise Refusal(f"--bundle-javafx: {sdk} has no native libraries (.so) in lib/: "
                          f"give the SDK for Linux")
        for path in self.jars + self.natives:
            readable_regular_file("bundle-javafx", path)
        check_bundle_architecture("bundle-javafx", self.natives, launcher_arch)


def install_bundles(pkg, staging):
    if not (pkg.java or pkg.javafx):
        return
    app = staging.path(f"/opt/{pkg.name}")
    with step("finding the modules and native libraries the application uses"
              + (" (jdeps)" if pkg.java else "")):
        usage = application_usage(pkg, app)
    bundled = []
    if pkg.java:
        bundled.append(install_runtime(pkg, staging, usage))
    elif pkg.javafx:
        bundled.append(install_javafx(pkg, staging, usage))
    with step("stripping the bundled programs' debug symbols"):
        strip_bundled_programs(pkg, bundled)


def javafx_natives(pkg, usage):
    """The SDK's native libraries the package carries: those of javafx.web and javafx.media
    only where the application uses them (see analysis.py)."""
    return [path for path in pkg.javafx.natives if usage.keeps(os.path.basename(path))]


def install_runtime(pkg, staging, usage):
    """The runtime jlink links; with --bundle-javafx, JavaFX's modules are linked into it and
    its native libraries put into the runtime's lib/. Returns the runtime's folder."""
    linked_javafx = pkg.javafx is not None
    # The locale data is invisible to jdeps: without it every locale but English formats and
    # parses numbers and dates as English does, silently.
    modules = usage.modules | javafx_required_modules(pkg) | {"jdk.localedata"}
    if not linked_javafx:
        modules = {m for m in modules if not m.startswith("javafx.")}
    module_path = [pkg.java.jmods] + ([pkg.javafx.lib] if linked_javafx else [])
    runtime = staging.path(f"/opt/{pkg.name}/runtime")
    # Uncompressed inside: the package's xz compresses the classes far better than jlink's
    # zip does, and they start faster that way.
    # Every identity hash code the same (1) in jlink's Java: jlink orders its plugins in a hash
    # map of them, so that with the hash codes as Java draws them, which differ with the
    # machine's processor count and garbage collector, the generated java.lang.invoke classes
    # came out with or without their source file name (see doc/measurements.md).
    command = [os.path.join(pkg.java.bin, "jlink"), "-J-XX:+UnlockExperimentalVMOptions",
               "-J-XX:hashCode=2", "--module-path", os.pathsep.join(module_path),
               "--add-modules", ",".join(sorted(modules)), "--strip-debug", "--no-man-pages",
               "--no-header-files", "--compress=0", "--output", runtime]
    if pkg.include_locales:
        command.append(f"--include-locales={pkg.include_locales}")
    if linked_javafx:
        # JavaFX searches java.library.path before the runtime's own lib/, and Debian's Java
        # names the system's JNI folders there, where another JavaFX's natives may be. Some
        # libraries look for their JNI libraries there alone (sqlite-jdbc): those carried are
        # in the runtime's own lib/.
        library_path = f"/opt/{pkg.name}/runtime/lib" if carries_native_parts(pkg) else ""
        command.append(f"--add-options=-Djava.library.path={library_path}")
    with step(f"linking the runtime (jlink, {len(modules)} modules)"):
        tool_output(command)
    make_module_graph_stable(os.path.join(pkg.java.bin, "jimage"),
                             os.path.join(runtime, "lib", "modules"))
    if linked_javafx:
        lib = os.path.join(runtime, "lib")
        for path in javafx_natives(pkg, usage):
            target = os.path.join(lib, os.path.basename(path))
            if os.path.lexists(target):
                raise RuntimeError(f"{path}: the runtime has a file of that name already")
            shutil.copyfile(path, target)
        install_native_parts(pkg, lib)
    install_class_list(pkg, staging, runtime)
    staging.normalise_modes(runtime)
    return runtime


def install_class_list(pkg, staging, runtime):
    """The class list of the runtime's class-data-sharing archive: the JDK's, with the classes
    a JavaFX window loads to its first frame, and with --record-class-list those the vendor's
    application loads as it starts. The archive itself is made on the user's machine
    after install (it is as large as the rest of the runtime's classes, and a dump takes a
    second or two there), removed before the package is, and a failed dump costs only speed."""
    path = os.path.join(runtime, "lib", "classlist")
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    if pkg.javafx:
        lines += pkgutil.get_data(__package__, "javafx.classlist").decode("utf-8").splitlines()
    if pkg.record_seconds:
        started = time.monotonic()
        with step(f"recording the class list ({pkg.record_seconds} s of the application)",
                  lambda: (time.monotonic() - started) / pkg.record_seconds):
            lines += recorded_class_list(pkg, staging, runtime)
    with open(path, "w", encoding="utf-8") as f:
        f.write("".join(line + "\n" for line in dict.fromkeys(lines)))
    java = f"/opt/{pkg.name}/runtime/bin/java"
    archive = f"/opt/{pkg.name}/runtime/lib/server/classes.jsa"
    staging.script("installed", textwrap.dedent(f"""\
        # The runtime's class-data-sharing archive, made of lib/classlist: it makes the
        # application start faster; without it the application starts all the same.
        timeout {ARCHIVE_DEADLINE_S} {java} -Xshare:dump >/dev/null 2>&1 || rm -f {archive}
        """))
    staging.script("removing", textwrap.dedent(f"""\
        # Made after install, so not one of the package's files: removed here, before them
        # ($DPKG_ROOT: the root dpkg installs into when not this one; rpm leaves it unset).
        rm -f "$DPKG_ROOT"{archive}
        """))


# The Java and JavaFX that Debian's packages install, which init.ini names unless told otherwise.
DEBIAN_JAVA_HOME = "/usr/lib/jvm/default-java"
DEBIAN_FX_SDK = "/usr/share/openjfx"

# Seconds the class-data-sharing dump may take after install (1 to 3 on a desktop).
ARCHIVE_DEADLINE_S = 300


def install_javafx(pkg, staging, usage):
    """A JavaFX SDK beside the system's Java: its JARs and natives in /opt/NAME/javafx/lib."""
    lib = f"/opt/{pkg.name}/javafx/lib"
    for path in pkg.javafx.jars + javafx_natives(pkg, usage):
        with open(path, "rb") as f:
            staging.file(f"{lib}/{os.path.basename(path)}", f.read())
    return staging.path(f"/opt/{pkg.name}/javafx")


def strip_bundled_programs(pkg, folders):
    """Debug symbols out of the programs and libraries the command bundles, as Debian's dh_strip
    does. The vendor's own files are packed as they are."""
    strip = shutil.which(f"{GNU_TRIPLETS.get(pkg.arch, pkg.arch)}-strip")
    if not strip:
        raise Refusal(f"{GNU_TRIPLETS.get(pkg.arch, pkg.arch)}-strip not found: install "
                      f"binutils for {pkg.arch} (Debian: binutils-{GNU_TRIPLETS.get(pkg.arch)})")
    files = [f for folder in folders for f in elf_files(folder)]
    libraries = [f for f in files if f.endswith(".so")]
    programs = [f for f in files if not f.endswith(".so")]
    for options, group in (["--strip-unneeded"], libraries), ([], programs):
        if group:
            tool_output([strip, "--remove-section=.comment", "--remove-section=.note", *options,
                         *group])


def shared_objects_to_examine(pkg, staging):
    """The ELF files whose libraries the package depends on: the bundled ones and the vendor's
    own of the package's architecture (a JAR may carry natives for other machines too)."""
    launcher = staging.path(f"/opt/{pkg.name}/launcher")
    return [f for f in elf_files(staging.path(f"/opt/{pkg.name}"))
            if f != launcher and elf_file_architecture(f) == pkg.arch]
