"""A bundled Java runtime (--bundle-java, linked by jlink) and a bundled JavaFX SDK
(--bundle-javafx), with their debug symbols stripped."""

import os
import re
import shutil
import subprocess

from .analysis import JAVAFX_MODULES, application_usage, javafx_required_modules
from .debfile import tool_output
from .elf import GNU_TRIPLETS, elf_file_architecture, elf_files, host_architecture
from .errors import Refusal
from .files import readable_third_party_file
from .shlibs import bundled_depends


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
        readable_third_party_file("bundle-java", libjvm)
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
            readable_third_party_file("bundle-javafx", path)
        check_bundle_architecture("bundle-javafx", self.natives, launcher_arch)


def install_bundles(pkg, staging):
    if not (pkg.java or pkg.javafx):
        return
    app = staging.path(f"/opt/{pkg.name}")
    usage = application_usage(pkg, app)
    if pkg.java:
        install_runtime(pkg, staging, usage.modules)
    if pkg.javafx:
        install_javafx(pkg, staging, usage)
    pkg.depends += bundled_depends(pkg, staging, strip_bundled_programs(pkg, staging))


def install_runtime(pkg, staging, used_modules):
    modules = used_modules | javafx_required_modules(pkg)
    java_modules = sorted(m for m in modules if not m.startswith("javafx."))
    runtime = staging.path(f"/opt/{pkg.name}/runtime")
    command = [os.path.join(pkg.java.bin, "jlink"), "--module-path", pkg.java.jmods,
               "--add-modules", ",".join(java_modules or ["java.base"]), "--strip-debug",
               "--no-man-pages", "--no-header-files", "--output", runtime]
    # The class-data-sharing archive is made by running the new runtime, so only for this
    # machine's architecture.
    if pkg.arch == host_architecture():
        command.append("--generate-cds-archive")
    tool_output(command)
    # The archive for heaps past 32 GiB, which a desktop application never asks for.
    nocoops = os.path.join(runtime, "lib", "server", "classes_nocoops.jsa")
    if os.path.exists(nocoops):
        os.unlink(nocoops)
    staging.normalise_modes(runtime)


def install_javafx(pkg, staging, usage):
    lib = f"/opt/{pkg.name}/javafx/lib"
    for path in pkg.javafx.jars + pkg.javafx.natives:
        name = os.path.basename(path)
        if usage.keeps(name):
            with open(path, "rb") as f:
                staging.file(f"{lib}/{name}", f.read())


def strip_bundled_programs(pkg, staging):
    """Debug symbols out of the bundled programs and libraries, as Debian's dh_strip does."""
    strip = shutil.which(f"{GNU_TRIPLETS.get(pkg.arch, pkg.arch)}-strip")
    if not strip:
        raise Refusal(f"{GNU_TRIPLETS.get(pkg.arch, pkg.arch)}-strip not found: install "
                      f"binutils for {pkg.arch} (Debian: binutils-{GNU_TRIPLETS.get(pkg.arch)})")
    files = list(elf_files(staging.path(f"/opt/{pkg.name}")))
    files.remove(staging.path(f"/opt/{pkg.name}/launcher"))
    libraries = [f for f in files if f.endswith(".so")]
    programs = [f for f in files if not f.endswith(".so")]
    for options, group in (["--strip-unneeded"], libraries), ([], programs):
        if group:
            tool_output([strip, "--remove-section=.comment", "--remove-section=.note", *options,
                         *group])
    return files
