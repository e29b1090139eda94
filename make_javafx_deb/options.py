"""The command line: the options, the checks of their values, and the help text."""

import os
import re
import sys

from .analysis import NATIVE_GROUPS
from .appstream import (check_app_id, check_no_url, check_screenshot, check_summary_and_name,
                        check_xml_text, default_app_id)
from .aptsource import check_url
from .copyright import check_license_name
from .errors import PROGRAM as DEB_PROGRAM, RPM_PROGRAM, Refusal
from .files import shipped_text
from .helptext import rpm_help
from .rpmsource import check_url as check_rpm_url

# What --help prints; the manual page make-javafx-deb.1 is made of it too (manpage.py): after
# the first line, a line ending in ':' after an empty one begins a section, a line "  -" an
# option, whose text is indented by six spaces; other indented lines are shown as they stand.
HELP = shipped_text("make-javafx-deb.help")


LOWEST_JAVA_VERSION = 11


# A desktop entry needs one of the menu's main categories to appear in a menu.
MAIN_CATEGORIES = ("AudioVideo", "Audio", "Video", "Development", "Education", "Game",
                   "Graphics", "Network", "Office", "Science", "Settings", "System", "Utility")
# freedesktop.org's registered additional categories, those desktop-file-validate and lintian
# both know; any other is the vendor's own, which freedesktop.org's menu wants spelled X-NAME.
ADDITIONAL_CATEGORIES = tuple("""
    2DGraphics 3DGraphics Accessibility ActionGame Adult AdventureGame Amusement ArcadeGame
    Archiving Art ArtificialIntelligence Astronomy AudioVideoEditing Biology BlocksGame BoardGame
    Building Calculator Calendar CardGame Chart Chat Chemistry Clock Compression ComputerScience
    ConsoleOnly Construction ContactManagement Core Database DataVisualization Debugger
    DesktopSettings Dialup Dictionary DiscBurning Documentation Economy Electricity Electronics
    Email Emulator Engineering Feed FileManager Filesystem FileTools FileTransfer Finance
    FlowChart Geography Geology Geoscience GNOME GTK GUIDesigner HamRadio HardwareSettings
    History Humanities IDE ImageProcessing InstantMessaging IRCClient Java KDE KidsGame Languages
    Literature LogicGame Maps Math MedicalSoftware Midi Mixer Monitor Motif Music News
    NumericalAnalysis OCR P2P PackageManager ParallelComputing PDA Photography Physics Player
    Presentation Printing Profiling ProjectManagement Publishing Qt RasterGraphics Recorder
    RemoteAccess RevisionControl Robotics RolePlaying Scanning Security Sequencer Shooter
    Simulation Spirituality Sports SportsGame Spreadsheet StrategyGame Telephony TelephonyTools
    TerminalEmulator TextEditor TextTools Translation Tuner TV VectorGraphics VideoConference
    Viewer WebBrowser WebDevelopment WordProcessor XFCE""".split())
# Reserved for entries shown in one desktop only (OnlyShowIn), which the package's is not.
RESERVED_CATEGORIES = ("Screensaver", "TrayIcon", "Applet", "Shell")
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
           "bundle-javafx", "add-modules", "target-libraries", "apt-repository", "apt-key",
           "wm-class", "leave-out-natives", "include-locales", "record-class-list",
           "app-id", "release-notes", "rpm-repository", "rpm-key", "compression-level",
           "content-rating")
REQUIRED = ("name", "version", "maintainer", "description", "main-class")
# The application's JARs, kept together in the order given as (option, value) in "jar": a JAR, a
# class path list, or a file holding one.
JAR_SOURCES = ("jar", "class-path", "class-path-file")
# Given any number of times, kept in the order given.
REPEATED = ("jar-license", "screenshot")
# Taken without a value.
FLAGS = ("first-wins", "quiet", "verbose")
OPTIONS += JAR_SOURCES + REPEATED + FLAGS
# Options that mean something in one package format only: the other command refuses them.
ONLY_IN = {"section": DEB_PROGRAM, "apt-repository": DEB_PROGRAM, "apt-key": DEB_PROGRAM,
           "target-libraries": DEB_PROGRAM, "rpm-repository": RPM_PROGRAM, "rpm-key": RPM_PROGRAM}


def options_of(program):
    """The options PROGRAM takes."""
    return tuple(o for o in OPTIONS if ONLY_IN.get(o, program) == program)


def help_of(program):
    return HELP if program == DEB_PROGRAM else rpm_help(HELP)


def parse_arguments(argv, program=DEB_PROGRAM):
    # Every option is known to both commands, so that one of the other format is refused by
    # what it is rather than as unknown.
    values = parse_command_line(argv, help_of(program), OPTIONS, REQUIRED, REPEATED, FLAGS,
                                ("jar", JAR_SOURCES))
    for option in values:
        if ONLY_IN.get(option, program) != program:
            kind = "Debian" if ONLY_IN[option] == DEB_PROGRAM else "RPM"
            raise Refusal(f"--{option} means something in {kind} packages only: "
                          f"{ONLY_IN[option]} takes it, {program} does not (see --help)")
    if values.get("quiet") and values.get("verbose"):
        raise Refusal("--quiet and --verbose ask for opposites: give one of them")
    if not values.get("classes") and not values.get("jar"):
        raise Refusal("give the application's classes (--classes) or JARs (--jar, --class-path): "
                      "there is nothing to package (see --help)")
    return values


def print_help(help_text):
    try:
        print(help_text.strip(), flush=True)
    except BrokenPipeError:
        # A reader that has read enough (`--help | head`) is no failure of the command; the
        # text still buffered goes nowhere rather than fail again at exit.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def parse_command_line(argv, help_text, options, required, repeated=(), flags=(), in_order=("", ())):
    """The values of a command's options: each --OPTION VALUE once, a REPEATED one as a list,
    a FLAG as True; those of IN_ORDER (KEY, OPTIONS) together under KEY, as (--OPTION, VALUE) in
    the order given."""
    values = {}
    i = 0
    while i < len(argv):
        option = argv[i]
        if option in ("-h", "--help"):
            print_help(help_text)
            sys.exit(0)
        if not option.startswith("--") or option[2:] not in options:
            raise Refusal(f"unknown option: {option} (see --help)")
        if option[2:] in flags:
            values[option[2:]] = True
            i += 1
            continue
        if i + 1 == len(argv):
            raise Refusal(f"{option} needs a value")
        check_utf8(option, argv[i + 1])
        # Any value is taken as it stands, a leading dash included.
        if option[2:] in in_order[1]:
            values.setdefault(in_order[0], []).append((option, argv[i + 1]))
        elif option[2:] in repeated:
            values.setdefault(option[2:], []).append(argv[i + 1])
        else:
            values[option[2:]] = argv[i + 1]
        i += 2
    for option in required:
        if not values.get(option):
            raise Refusal(f"--{option} is required (see --help)")
    return values


def check_utf8(option, value):
    """Values end up in UTF-8 files (the control file, the desktop entry, the copyright file)
    or in the package's file lists: one in another encoding is refused, not altered."""
    try:
        value.encode("utf-8")
    except UnicodeEncodeError:
        raise Refusal(f"{option} must be UTF-8 text: {value!r}") from None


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


def check_values(v, program=DEB_PROGRAM):
    check_pattern("name", v["name"], NAME_PATTERN,
                  "must be a package name as Debian and RPM take it (two or more lower case letters, digits, "
                  "'.', '+', '-', starting with a letter or digit)")
    check_pattern("version", v["version"], VERSION_PATTERN, "is not a Debian version")
    check_pattern("maintainer", v["maintainer"], MAINTAINER_PATTERN,
                  'must read "Full Name <address>"')
    check_pattern("main-class", v["main-class"], CLASS_PATTERN, "is not a Java class name")
    for option in ("description", "title", "long-description", "java-home", "javafx-sdk",
                   "copyright", "license-name", "launcher-source", "classes", "launcher",
                   "icon", "license", "output", "bundle-java", "bundle-javafx",
                   "target-libraries", "apt-repository", "apt-key", "release-notes",
                   "rpm-repository", "rpm-key"):
        if option in v:
            check_text(option, v[option])
    # The values the AppStream metainfo file holds.
    for option in ("title", "description", "long-description", "maintainer", "homepage"):
        if option in v:
            check_xml_text(option, v[option])
    check_summary_and_name(v.get("title") or v["name"], v["description"])
    if "long-description" in v:
        check_no_url("long-description", v["long-description"])
    if "app-id" in v:
        check_app_id(v["app-id"])
    for screenshot in v.get("screenshot", []):
        check_screenshot(screenshot)
        check_xml_text("screenshot", screenshot)
    if v.get("long-description", "").startswith("."):
        raise Refusal("--long-description must not start with a dot: Debian reads a line "
                      "that starts with one as a control statement")
    java_version = v.get("java-version", "17")
    if not re.fullmatch(r"[0-9]+", java_version) or int(java_version) < LOWEST_JAVA_VERSION:
        raise Refusal(f"--java-version must be a whole number of at least "
                      f"{LOWEST_JAVA_VERSION}: {java_version}")
    v["java-version"] = str(int(java_version))
    if "depends" in v and v["depends"] and program == DEB_PROGRAM:
        check_pattern("depends", v["depends"], DEPENDS_PATTERN,
                      "is not a Debian list of packages (e.g. \"foo (>= 1.2), bar | baz\")")
    if program == RPM_PROGRAM:
        check_rpm_values(v)
    if "categories" in v:
        check_categories(v["categories"])
    if "section" in v:
        check_pattern("section", v["section"],
                      rf"((contrib|non-free|non-free-firmware)/)?({'|'.join(DEBIAN_SECTIONS)})",
                      "is not a Debian section (e.g. misc, utils, graphics, contrib/java)")
    if "homepage" in v:
        check_pattern("homepage", v["homepage"], r"https?://[^\s<>\"]+", "is not an http or https URL")
    if "app-id" not in v:
        # Refused before anything is read when the vendor's domain makes no id.
        default_app_id(v.get("homepage"), v["maintainer"], v["name"])
    if "license-name" in v:
        check_pattern("license-name", v["license-name"], r"[A-Za-z0-9][A-Za-z0-9.+-]*",
                      "is a licence's short name (e.g. MIT, Apache-2.0, custom)")
        if "license" not in v:
            check_license_name(v["license-name"])
    if "add-modules" in v:
        check_pattern("add-modules", v["add-modules"], rf"{MODULE_PATTERN}(,{MODULE_PATTERN})*",
                      "must be module names separated by commas (e.g. java.sql,jdk.crypto.ec)")
    for bundled, named in (("bundle-java", "java-home"), ("bundle-javafx", "javafx-sdk")):
        if bundled in v and named in v:
            raise Refusal(f"--{bundled} and --{named} exclude each other: the package's "
                          f"init.ini names the bundled copy")
    if "include-locales" in v:
        check_pattern("include-locales", v["include-locales"], r"[A-Za-z0-9*-]+(,[A-Za-z0-9*-]+)*",
                      "must be language tags separated by commas, as jlink takes them "
                      "(e.g. de,it,*-CH)")
        if "bundle-java" not in v:
            raise Refusal("--include-locales narrows the locale data of a bundled runtime: "
                          "give --bundle-java")
    if "record-class-list" in v:
        check_record_class_list(v)
    if "target-libraries" in v and "bundle-java" not in v and "bundle-javafx" not in v:
        raise Refusal("--target-libraries serves the Depends of a bundled runtime or JavaFX: "
                      "give --bundle-java or --bundle-javafx")
    if "arch" in v:
        check_pattern("arch", v["arch"], r"[a-z0-9][a-z0-9-]*", "is not a Debian architecture name")
    if "compression-level" in v:
        check_pattern("compression-level", v["compression-level"], r"[0-9]", "is xz's level, 0 to 9")
    if "java-options" in v:
        check_java_options(v["java-options"])
    if ("apt-repository" in v) != ("apt-key" in v):
        raise Refusal("--apt-repository and --apt-key go together: apt takes the repository's "
                      "packages only when they are signed by the key the package names")
    if "apt-repository" in v and check_url(v["apt-repository"]):
        raise Refusal(check_url(v["apt-repository"]))
    if "wm-class" in v and not check_text("wm-class", v["wm-class"]):
        raise Refusal("--wm-class must not be empty")
    if "leave-out-natives" in v:
        check_pattern("leave-out-natives", v["leave-out-natives"],
                      rf"({'|'.join(NATIVE_GROUPS)})(,({'|'.join(NATIVE_GROUPS)}))*",
                      f"names natives of a bundled JavaFX, separated by commas "
                      f"({', '.join(NATIVE_GROUPS)})")
    for option, value in v.get("jar", []):
        check_text(option[2:], value)


# An RPM requirement: a package name, a file or a capability such as a library's soname, with a
# version compared to; or a rich one in parentheses ("(a or b)"), which rpmbuild reads itself.
RPM_RELATION = (r"([A-Za-z0-9_/][A-Za-z0-9_.+/()-]*( ?(<|<=|=|>=|>) ?[0-9][A-Za-z0-9.+~^:-]*)?"
                r"|\([A-Za-z0-9_.+/()<>= ~^:-]+\))")
RPM_DEPENDS_PATTERN = rf"{RPM_RELATION}(, ?{RPM_RELATION})*"
# rpm's name for the system's Java and JavaFX differs from one distribution to the next.
RPM_SYSTEM_PARTS = (("bundle-java", "java-home"), ("bundle-javafx", "javafx-sdk"))


def check_rpm_values(v):
    # rpm reads a line of the recipe that starts with '%' as a directive and one that starts
    # with '#' as a comment, and no escape holds at the start of one: the description's first.
    given = v.get("long-description")
    option, text = ("long-description", given) if given else ("title", v.get("title", ""))
    if re.match(r"[ \t]*[%#]", text):
        where = "" if given else " without --long-description, whose default starts with it"
        raise Refusal(f"--{option} must not start with '%' or '#' in an RPM package{where}: rpm "
                      f"reads a line of the description that starts with '%' as a directive and "
                      f"one that starts with '#' as a comment: {text}")
    if "-" in v["version"].split(":", 1)[-1].rsplit("-", 1)[0]:
        raise Refusal(f"--version: an RPM version takes no '-' in its upstream part, which "
                      f"would be read as the start of the release: {v['version']}")
    if v.get("depends"):
        check_pattern("depends", v["depends"], RPM_DEPENDS_PATTERN,
                      "is not an RPM list of requirements (e.g. \"java-17-openjdk >= 1:17, "
                      "openjfx\")")
    needed = [f"--{named}" for bundled, named in RPM_SYSTEM_PARTS
              if bundled not in v and named not in v]
    if "depends" not in v and ("bundle-java" not in v or "bundle-javafx" not in v):
        needed.append("--depends")
    if needed:
        raise Refusal("on the system's Java or JavaFX, an RPM package names where the "
                      "distribution keeps them and what provides them, which differ from one "
                      "distribution to the next: give " + ", ".join(needed) +
                      " (e.g. on Fedora --java-home /usr/lib/jvm/jre-17 --depends "
                      "java-17-openjdk with --bundle-javafx SDK), or bundle both (--bundle-java, "
                      "--bundle-javafx)")
    if ("rpm-repository" in v) != ("rpm-key" in v):
        raise Refusal("--rpm-repository and --rpm-key go together: dnf and zypper take the "
                      "repository's packages only when they are signed by the key the "
                      "package names")
    if "rpm-repository" in v and check_rpm_url(v["rpm-repository"]):
        raise Refusal(check_rpm_url(v["rpm-repository"]))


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
    for category in categories:
        if category in RESERVED_CATEGORIES:
            raise Refusal(f"--categories: {category} is reserved for entries shown in one "
                          f"desktop only, which this package's entry is not: {value}")
        if (category not in MAIN_CATEGORIES + ADDITIONAL_CATEGORIES
                and not category.startswith("X-")):
            raise Refusal(f"--categories: {category} is no category that freedesktop.org "
                          f"registers (desktop-file-validate refuses it, lintian warns); "
                          f"a category of your own is spelled X-{category}: {value}")


def check_record_class_list(v):
    check_pattern("record-class-list", v["record-class-list"], r"[1-9][0-9]{0,3}",
                  "is the seconds the application runs for, 1 to 9999")
    if "bundle-java" in v and "bundle-javafx" not in v:
        raise Refusal("--record-class-list adds to the class-data archive of a runtime that "
                      "JavaFX is linked into: give --bundle-java and --bundle-javafx (or "
                      "neither, for the archive made on the system's Java)")
    if not os.environ.get("DISPLAY"):
        raise Refusal("--record-class-list starts the application, which needs a display: "
                      "DISPLAY is not set (a private Xvfb serves)")
