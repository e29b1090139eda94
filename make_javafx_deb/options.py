"""The command line: the options, the checks of their values, and the help text."""

import re
import sys

from .errors import Refusal

HELP = """\
Packs a JavaFX application started by the native launcher into a Debian package.

  make-javafx-deb --name NAME --version VERSION --maintainer "Full Name <mail@host>"
              --description "one line" --main-class pkg.Main
              [--classes DIR] [--jar FILE]... [--class-path LIST] [--class-path-file FILE]
              [--launcher FILE] [--title TEXT] [--icon FILE.png|FILE.svg]
              [--java-version N] [--java-home DIR] [--javafx-sdk DIR] [--depends LIST]
              [--long-description TEXT] [--categories LIST] [--section SECTION]
              [--homepage URL] [--copyright TEXT] [--license FILE] [--license-name NAME]
              [--launcher-source TEXT] [--arch ARCH] [--output DIR]
              [--first-wins] [--java-options TEXT]
              [--bundle-java JDK] [--bundle-javafx SDK] [--add-modules LIST]
              [--target-libraries DIR]

The application: --classes DIR, its compiled classes and resources in folders that follow their
Java packages, and/or its JARs in class path order: --jar FILE (repeatable), --class-path LIST
(a.jar:b.jar:..., as Maven and Gradle print a class path) and --class-path-file FILE (a file
holding one, as `mvn dependency:build-classpath -Dmdep.outputFile=FILE` writes it); at least one
of them. The application's own JAR is laid out like the libraries' (below). A class path entry
that does not exist, is not a JAR or is a directory is refused, naming it.

--title TEXT: the name that menus show, Name= of the desktop entry; default: --name, which is
lower case as Debian's package names are, and shows so in menus: set --title.

--launcher FILE: the native launcher. Default: the one installed beside make-javafx-deb for
the package's architecture (--arch, default this machine's): for PREFIX/bin/make-javafx-deb,
PREFIX/lib/javafx-launcher/ARCH/launcher; with the javafx-launcher-tools package, which
installs them for amd64 and arm64, /usr/lib/javafx-launcher/ARCH/launcher.

The package holds:
  /opt/NAME/launcher and the contents of --classes and of the JARs beside it (the launcher's
    folder is the class path, so the classes sit in folders that follow their Java packages);
  /etc/NAME/init.ini, a configuration file that dpkg keeps when an administrator changed it,
    and /opt/NAME/init.ini, a link to it;
  /usr/bin/NAME, a script that starts the launcher in /opt/NAME from any directory;
  /usr/share/applications/NAME.desktop (Name=, the --title; Exec=/opt/NAME/launcher,
    Path=/opt/NAME, and StartupWMClass, the class JavaFX gives the windows: the main class);
  the icon under /usr/share/icons/hicolor/, a manual page, the changelog, a machine-readable
    copyright file, and lintian overrides for the tags that a vendor's package in /opt earns
    on purpose.

Java: by default init.ini names /usr/lib/jvm/default-java, the distribution's default Java, and
the package depends on "default-jre (>= 2:1.N), openjfx, libopenjfx-jni", N being --java-version
(default 17, at least 11). --java-home and --javafx-sdk name another Java or JavaFX; the packages
providing them are then named with --depends (which may be empty).

Self-contained: --bundle-java JDK links a private Java runtime with jlink from the JDK's jmods
into /opt/NAME/runtime: only the modules the classes use (found by jdeps), those the seven
JavaFX modules require (the launcher adds them all) and those named by --add-modules (what the
application reaches by reflection, which jdeps cannot see); without debug symbols, manual pages
and headers; with a class-data-sharing archive when the runtime is for this machine's
architecture. --bundle-javafx SDK copies a JavaFX SDK as its makers ship it (lib/ with the seven
modules' JARs and the native libraries) into /opt/NAME/javafx, leaving out the native libraries
of javafx.web (WebKit, some 87 MB) and javafx.media unless the classes use them, an FXML file
imports them, or --add-modules names them. init.ini names the bundled copies, and Depends names,
in place of Java and JavaFX packages, the system libraries that dpkg-shlibdeps finds the bundled
programs need. The JDK and the SDK must be of the launcher's architecture, the JDK at least of
--java-version. To make a package for another architecture, jlink of the same Java release for
this machine must be on PATH, <triplet>-strip too (Debian: binutils-<triplet>), and
dpkg-shlibdeps must find that architecture's libraries: installed with dpkg's multiarch support,
or, leaving this machine's dpkg as it is, --target-libraries DIR, a folder of that architecture's
Debian packages (.deb) of the libraries the bundled programs are linked against, of the release
the package is for; dpkg-shlibdeps reads their symbols and shlibs files in place of installed
ones, and a library found in none of them fails the build, naming it.

Libraries: each JAR (--jar, --class-path, --class-path-file, in class path order, after
--classes) is laid out beside the classes as a class path would show it: the lists in
META-INF/services/ of all of them and of --classes merged, each provider once; signatures
(META-INF/*.SF, *.RSA, *.DSA, *.EC, SIG-*), module-info.class and META-INF/INDEX.LIST left out;
of a multi-release JAR, the classes under META-INF/versions/N/ for the highest N up to
--java-version in place of the others; each JAR's licence and notice files (META-INF/LICENSE*,
NOTICE*, or at its top) in META-INF/licenses/JAR-NAME/ and its manifest in
META-INF/manifests/JAR-NAME/, since a folder on a class path reads no manifest (a Class-Path
there is not followed: give those JARs with --jar too). The same entry in two places (JARs or
--classes) with other contents is refused, naming both, unless --first-wins keeps the one met
first; identical copies pass. A JAR that is no valid zip file, or holds a link, an encrypted
entry, a name leaving the folder or with a line end, or more than 1 GiB in an entry or 4 GiB in
all, is refused. A JAR of JavaFX itself (classes of the javafx.* packages, or, as Maven's JavaFX
artifacts without a platform, only a javafx.* module name), whatever its name, is left out with
a line on standard error naming it: the launcher puts JavaFX on the module path, from the
system's JavaFX or --bundle-javafx.

--java-options TEXT: /usr/bin/NAME and the desktop entry (Exec=env "JDK_JAVA_OPTIONS=...")
set JDK_JAVA_OPTIONS to TEXT, which the Java runtime adds before its command line (e.g. the
--add-exports a library needs); in /usr/bin/NAME a value the user has set follows it. The
runtime then prints one line on standard error: "NOTE: Picked up JDK_JAVA_OPTIONS: ...".

Licences: --copyright is the Copyright field of the vendor's files (default: the year and the
maintainer), --license FILE their licence text (default: all rights reserved) and --license-name
its short name (default: custom). The launcher is named with its own licences (MIT, and the GNU C
library and GCC runtime linked into it); --launcher-source says where its source is (default: a
written offer by the maintainer).

A file given as --jar, --icon, --license, --launcher or --class-path-file, or in a class path,
may be a symbolic link: as cp does with its operands, it is read through to its target.

Refused, with a message naming the option or file, before anything is written: values with line
ends or other control characters; links in --classes that point outside it or are absolute;
files given that are not regular files (a link's target included); devices, FIFOs and sockets;
files that only their owner or group may read (the package makes them readable by every user,
whether given directly or through a link); file names with line ends; an
icon that is not a square PNG of a size of the hicolor theme or an SVG; categories, section,
homepage, dependencies or architecture that Debian or the desktop would not accept.

Writes the .deb into --output (default: the working directory) beside it under a temporary
name and renames it when it is complete; an output folder inside --classes is never packed.
Prints the path of the package on its last line. Needs Python 3 and dpkg-deb; runs as any user
and under any umask, the files being owned by root in the package. Honours SOURCE_DATE_EPOCH.
The program stands alone: copy it anywhere.
"""


LOWEST_JAVA_VERSION = 11


# A desktop entry needs one of the menu's main categories to appear in a menu.
MAIN_CATEGORIES = ("AudioVideo", "Audio", "Video", "Development", "Education", "Game",
                   "Graphics", "Network", "Office", "Science", "Settings", "System", "Utility")
DEBIAN_SECTIONS = (
    "admin cli-mono comm database debug devel doc editors education electronics embedded fonts "
    "games gnome gnu-r gnustep graphics hamradio haskell httpd interpreters introspection java "
    "javascript kde kernel libdevel libs lisp localization mail math metapackages misc net news "
    "ocaml oldlibs otherosfs perl php python ruby rust science shells sound tasks tex text utils "
    "vcs video web x11 xfce zope").split()


OPTIONS = ("name", "version", "maintainer", "description", "main-class", "classes", "launcher",
           "icon", "java-version", "java-home", "javafx-sdk", "depends", "title",
           "long-description", "categories", "section", "homepage", "copyright", "license",
           "license-name", "launcher-source", "arch", "output", "java-options", "bundle-java",
           "bundle-javafx", "add-modules", "target-libraries")
REQUIRED = ("name", "version", "maintainer", "description", "main-class")
# Given any number of times: the application's JARs, kept together in the order given, each as
# (option, value): a JAR, a class path list, or a file holding one.
REPEATED = ("jar", "class-path", "class-path-file")
# Taken without a value.
FLAGS = ("first-wins",)
OPTIONS += REPEATED + FLAGS


def parse_arguments(argv):
    values = {}
    i = 0
    while i < len(argv):
        option = argv[i]
        if option in ("-h", "--help"):
            print(HELP.strip())
            sys.exit(0)
        if not option.startswith("--") or option[2:] not in OPTIONS:
            raise Refusal(f"unknown option: {option} (see --help)")
        if option[2:] in FLAGS:
            values[option[2:]] = True
            i += 1
            continue
        if i + 1 == len(argv):
            raise Refusal(f"{option} needs a value")
        # Any value is taken as it stands, a leading dash included.
        if option[2:] in REPEATED:
            values.setdefault("jar", []).append((option, argv[i + 1]))
        else:
            values[option[2:]] = argv[i + 1]
        i += 2
    for option in REQUIRED:
        if not values.get(option):
            raise Refusal(f"--{option} is required (see --help)")
    if not values.get("classes") and not values.get("jar"):
        raise Refusal("give the application's classes (--classes) or JARs (--jar, --class-path): "
                      "there is nothing to package (see --help)")
    return values


def check_text(option, value):
    """A value that ends up in a line of init.ini, the control file or the desktop entry."""
    if re.search(r"[\x00-\x1f\x7f]", value):
        raise Refusal(f"--{option} must be a single line without control characters: {value!r}")
    return value


def check_pattern(option, value, pattern, what):
    check_text(option, value)
    if not re.fullmatch(pattern, value):
        raise Refusal(f"--{option} {what}: {value}")
    return value


NAME_PATTERN = r"[a-z0-9][a-z0-9.+-]+"
VERSION_PATTERN = r"([0-9]+:)?[0-9][A-Za-z0-9.+~-]*(-[A-Za-z0-9.+~]+)?"
CLASS_PATTERN = r"[A-Za-z_$][A-Za-z0-9_$]*(\.[A-Za-z_$][A-Za-z0-9_$]*)*"
MAINTAINER_PATTERN = r"[^<>]+ <[^<>@ ]+@[^<> ]+>"
MODULE_PATTERN = r"[A-Za-z_][A-Za-z0-9_]*(\.[A-Za-z_][A-Za-z0-9_]*)*"
RELATION = (r"[a-z0-9][a-z0-9.+-]+(:[a-z0-9-]+)?"
            r"( ?\((<<|<=|=|>=|>>) ?[0-9][A-Za-z0-9.+~:-]*\))?( ?\[!?[a-z0-9-]+( !?[a-z0-9-]+)*\])?")
DEPENDS_PATTERN = rf"{RELATION}( ?\| ?{RELATION})*(, ?{RELATION}( ?\| ?{RELATION})*)*"


def check_values(v):
    check_pattern("name", v["name"], NAME_PATTERN,
                  "must be a Debian package name (two or more lower case letters, digits, "
                  "'.', '+', '-', starting with a letter or digit)")
    check_pattern("version", v["version"], VERSION_PATTERN, "is not a Debian version")
    check_pattern("maintainer", v["maintainer"], MAINTAINER_PATTERN,
                  'must read "Full Name <address>"')
    check_pattern("main-class", v["main-class"], CLASS_PATTERN, "is not a Java class name")
    for option in ("description", "title", "long-description", "java-home", "javafx-sdk",
                   "copyright", "license-name", "launcher-source", "classes", "launcher",
                   "icon", "license", "output", "bundle-java", "bundle-javafx",
                   "target-libraries"):
        if option in v:
            check_text(option, v[option])
    if v.get("long-description", "").startswith("."):
        raise Refusal("--long-description must not start with a dot: Debian reads a line "
                      "that starts with one as a control statement")
    java_version = v.get("java-version", "17")
    if not re.fullmatch(r"[0-9]+", java_version) or int(java_version) < LOWEST_JAVA_VERSION:
        raise Refusal(f"--java-version must be a whole number of at least "
                      f"{LOWEST_JAVA_VERSION}: {java_version}")
    v["java-version"] = str(int(java_version))
    if "depends" in v and v["depends"]:
        check_pattern("depends", v["depends"], DEPENDS_PATTERN,
                      "is not a Debian list of packages (e.g. \"foo (>= 1.2), bar | baz\")")
    if "categories" in v:
        check_categories(v["categories"])
    if "section" in v:
        check_pattern("section", v["section"],
                      rf"((contrib|non-free|non-free-firmware)/)?({'|'.join(DEBIAN_SECTIONS)})",
                      "is not a Debian section (e.g. misc, utils, graphics, contrib/java)")
    if "homepage" in v:
        check_pattern("homepage", v["homepage"], r"https?://[^\s<>\"]+", "is not an http or https URL")
    if "license-name" in v:
        check_pattern("license-name", v["license-name"], r"[A-Za-z0-9][A-Za-z0-9.+-]*",
                      "is a licence's short name (e.g. MIT, Apache-2.0, custom)")
    if "add-modules" in v:
        check_pattern("add-modules", v["add-modules"], rf"{MODULE_PATTERN}(,{MODULE_PATTERN})*",
                      "must be module names separated by commas (e.g. java.sql,jdk.crypto.ec)")
    for bundled, named in (("bundle-java", "java-home"), ("bundle-javafx", "javafx-sdk")):
        if bundled in v and named in v:
            raise Refusal(f"--{bundled} and --{named} exclude each other: the package's "
                          f"init.ini names the bundled copy")
    if "target-libraries" in v and "bundle-java" not in v and "bundle-javafx" not in v:
        raise Refusal("--target-libraries serves the Depends of a bundled runtime or JavaFX: "
                      "give --bundle-java or --bundle-javafx")
    if "arch" in v:
        check_pattern("arch", v["arch"], r"[a-z0-9][a-z0-9-]*", "is not a Debian architecture name")
    if "java-options" in v:
        check_java_options(v["java-options"])
    for option, value in v.get("jar", []):
        check_text(option[2:], value)


def check_java_options(value):
    """Options that the command and the desktop entry pass to the runtime as they stand."""
    check_text("java-options", value)
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise Refusal(f"--java-options must be UTF-8 text, as a desktop entry is: "
                      f"{value!r}") from None


def check_categories(value):
    check_text("categories", value)
    categories = value.rstrip(";").split(";")
    if not value or not all(re.fullmatch(r"[A-Za-z0-9-]+", c) for c in categories):
        raise Refusal(f"--categories must be desktop categories separated by ';' "
                      f"(e.g. Office;Finance;): {value}")
    if not set(categories) & set(MAIN_CATEGORIES):
        raise Refusal(f"--categories must hold one of the menu's main categories "
                      f"({', '.join(MAIN_CATEGORIES)}): {value}")
