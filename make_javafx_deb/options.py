"""The command line: the options, the checks of their values, and the help text."""

import os
import re
import sys

from .analysis import NATIVE_GROUPS
from .appstream import check_app_id, check_no_url, check_screenshot, check_summary_and_name
from .aptsource import check_url
from .copyright import check_license_name
from .errors import Refusal

# What --help prints; the manual page make-javafx-deb.1 is made of it too (manpage.py): after
# the first line, a line ending in ':' after an empty one begins a section, a line "  -" an
# option, whose text is indented by six spaces; other indented lines are shown as they stand.
HELP = r"""
Packs a JavaFX application started by the native launcher into a Debian package.

Usage:
  make-javafx-deb --name NAME --version VERSION --maintainer "Full Name <mail@host>"
                  --description TEXT --main-class CLASS [--classes DIR] [--jar FILE]...
                  [--class-path LIST] [--class-path-file FILE] [OPTION]...

Description:
The package holds the application's folder /opt/NAME: the launcher, and beside it the contents
of --classes and the classes of the JARs, the application's own and its libraries' (the
launcher's folder is the class path, so the classes sit in folders that follow their Java
packages). Its settings are /etc/NAME/init.ini, a configuration file that dpkg keeps when an
administrator changed it, and /opt/NAME/init.ini, a link to it. /usr/bin/NAME is a script that
starts the launcher from any directory in a folder of the user's own, $XDG_DATA_HOME/NAME
(~/.local/share/NAME without it), made private on first start and holding a link to the
settings: the files the application writes by relative names land there (where no such folder
can be made, in /opt/NAME, which only root can write); /usr/share/applications/NAME.desktop
starts the same command from the menu (Name=, the --title; Exec=/usr/bin/NAME; and
StartupWMClass, the class JavaFX gives the windows, below).

The class-data archive: a package on the system's Java (without --bundle-java) holds
/opt/NAME/class-data/, an argument file and a class list; line 3 of init.ini names the argument
file (@/opt/NAME/class-data/arguments), which gives Java the archive and then the main class.
Its postinst makes the archive, /var/cache/NAME/classes.jsa, with the Java and JavaFX that
init.ini names, of the JDK's start-up classes and those a JavaFX window loads to its first
frame (within 300 s; the application starts faster with it, and all the same without it); its
file triggers make it again when a package changes the folders of that Java or JavaFX (Debian's
/usr/lib/jvm, /usr/share/openjfx and JavaFX's JARs); remove and purge delete it. Java ignores,
without a word, an archive that is missing, damaged or of another Java. The package also holds the
icon under /usr/share/icons/hicolor/, a manual page, the changelog, a machine-readable
copyright file, and lintian overrides for the tags that a vendor's package in /opt earns on
purpose.

The window's class: docks match a window to its menu entry by StartupWMClass. JavaFX names the
windows' class (WM_CLASS) after the Application class it launches. The command reads it from
the bytecode: the class that the main class's main method launches
(Application.launch(X.class, args), or launch(args) in an Application class that main reaches
by static calls such as X.main(args), followed through the classes and JARs), else the main
class when it is an Application class; of launch(X.class, args), the class loaded last
before it that is an Application subclass, passing over classes whose super classes lead to
Java's own. Where the bytecode does not tell (a launch by reflection, or a class whose super
classes are missing, say), the entry names the main class and the build warns: give
--wm-class.

Writes the .deb into --output, first under a temporary name beside its final one, and renames
it when it is complete; an output folder inside --classes is never packed. Prints the path of
the package on its last line. Needs Python 3 and dpkg-deb; runs as any user and under any
umask, the files being owned by root in the package. The same inputs give the same package,
byte for byte: its time is SOURCE_DATE_EPOCH, or else the newest modification time among its
inputs. The program stands alone: copy it anywhere.

Examples:
A package of compiled classes that runs on the distribution's Java and JavaFX.
  make-javafx-deb --name shop --version 2.1.0 \
    --maintainer "Shop Software <support@shop.example>" \
    --description "point-of-sale client for small shops" \
    --main-class app.Main --classes build/classes --launcher launcher --icon shop.svg

A Maven build: the application's JAR and the class path that `mvn package
dependency:build-classpath -Dmdep.outputFile=target/classpath` writes (JavaFX's own JARs on it
are left out), with the Java options one of its libraries needs.
  make-javafx-deb --name shop --title Shop --version 2.1.0 \
    --maintainer "Shop Software <support@shop.example>" \
    --description "point-of-sale client for small shops" \
    --main-class app.Main --jar target/shop-2.1.0.jar --class-path-file target/classpath \
    --launcher launcher \
    --java-options "--add-exports=javafx.controls/com.sun.javafx.scene.control.behavior=ALL-UNNAMED"

A self-contained package, with a Java runtime and JavaFX of its own, for systems with neither.
  make-javafx-deb --name shop --version 2.1.0 \
    --maintainer "Shop Software <support@shop.example>" \
    --description "point-of-sale client for small shops" \
    --main-class app.Main --classes build/classes --launcher launcher \
    --bundle-java /usr/lib/jvm/java-17-openjdk-amd64 --bundle-javafx javafx-sdk-17

Required options:
  --name NAME
      The package's name, which is also that of the folder /opt/NAME, the command
      /usr/bin/NAME, the settings /etc/NAME, the desktop entry and the icon: a Debian package
      name, two or more lower case letters, digits, '.', '+' or '-', starting with a letter or
      a digit.
  --version VERSION
      The package's version, as Debian writes it: [EPOCH:]UPSTREAM[-REVISION], e.g. 2.1.0 or
      2:1.5-3. A version with a Debian revision gets changelog.Debian.gz, others changelog.gz;
      the epoch is left out of the file name.
  --maintainer "Full Name <address>"
      Who answers for the package: its Maintainer field, the changelog's signature, the default
      holder of the copyright, and who offers the launcher's source.
  --description TEXT
      One line that says what the application is: the package's short description, the desktop
      entry's Comment (shown as a tooltip in menus) and the manual page's summary.
  --main-class CLASS
      The application's main class, with its package (app.Main): the third line of init.ini,
      or in a package on the system's Java the last word of the argument file that line names.
      The desktop entry's StartupWMClass is the Application class it launches (above).

Options for the application's classes and JARs (at least one):
  --classes DIR
      The compiled classes and their resources (FXML, images, properties), in folders that
      follow their packages, copied into /opt/NAME. It may hold folders, files readable by all,
      and relative links that stay inside it; not a file named launcher, init.ini or class-data
      at its top.
  --jar FILE
      A JAR, the application's own or a library; repeatable, in class path order, after
      --classes. Each JAR is laid out beside the classes as a class path would show it: the
      lists in META-INF/services/ of all of them and of --classes merged, each provider once;
      signatures (META-INF/*.SF, *.RSA, *.DSA, *.EC, SIG-*), module-info.class and
      META-INF/INDEX.LIST left out; of a multi-release JAR, the classes under
      META-INF/versions/N/ for the highest N up to --java-version in place of the others; each
      JAR's licence and notice files (META-INF/LICENSE*, NOTICE*, or at its top) in
      META-INF/licenses/JAR-NAME/ and its manifest in META-INF/manifests/JAR-NAME/, since a
      folder on a class path reads no manifest (a Class-Path there is not followed: give those
      JARs too). A JAR is read as Java's JarFile reads it (names in UTF-8; the end record
      found from the end as Java finds it, bytes after the archive and end records within its
      comment included; Multi-Release and META-INF/versions/ as Java finds them), in bounded
      memory; one that Java cannot read (an
      entry neither stored nor deflated, a name that is not UTF-8, a damaged entry or one
      larger than it declares), or that holds a link, an encrypted entry, a name leaving the
      folder or with a line end, or more than 1 GiB in an entry, is refused, naming the entry;
      so are JARs holding more than 4 GiB all together. A JAR of JavaFX itself (classes of the javafx.* packages, or, as Maven's JavaFX
      artifacts without a platform, only a javafx.* module name), whatever its name, is left
      out with a line on standard error naming it: the launcher puts JavaFX on the module path,
      from the system's JavaFX or --bundle-javafx. A JAR of an installed Debian package whose
      Depends names a package of JNI libraries (Debian's sqlite-jdbc.jar and
      libxerial-sqlite-jdbc-jni) brings it, with a line on standard error: Depends names it
      as the JAR's package does, or, with --bundle-java and --bundle-javafx, the runtime
      carries its libraries in its lib/, which is then its java.library.path.
  --class-path LIST
      JARs as a class path lists them, a.jar:b.jar:..., as Maven and Gradle print one; each is
      taken as a --jar, in that order. An entry that does not exist, is not a JAR, is a
      directory or is empty is refused, naming it; but a file of Maven's repository that is
      no zip file (a POM, GROUP/ARTIFACT/VERSION/ARTIFACT-VERSION.pom, as Maven's class path
      names one), which Java passes over, is left out with a line on standard error.
  --class-path-file FILE
      A file holding such a list, as `mvn dependency:build-classpath
      -Dmdep.outputFile=FILE` writes it (with a line end after it or not); an empty file
      lists no JAR.
  --first-wins
      Keeps the copy met first on the class path when the same entry is in two places (JARs or
      --classes) with other contents, as the class path would; without it such entries are
      refused, naming both. Identical copies always pass.

Options for the package:
  --launcher FILE
      The launcher program built by this project, installed as /opt/NAME/launcher; its ELF
      header gives the package's architecture. Default: the one installed beside this command
      for the package's architecture (--arch, default this machine's): for
      PREFIX/bin/make-javafx-deb, PREFIX/lib/javafx-launcher/ARCH/launcher; with the
      javafx-launcher-tools package, which installs them for amd64 and arm64,
      /usr/lib/javafx-launcher/ARCH/launcher.
  --title TEXT
      The application's name as people read it: the desktop entry's Name, which the menu shows,
      and the name the default long description and /usr/bin/NAME give it (default: NAME, which
      is lower case as Debian's package names are, and shows so in menus: set --title).
  --long-description TEXT
      The package's long description, shown by package managers below the short one, and the
      manual page's description; folded into lines, and it must not start with a dot (default:
      a sentence naming the title, the Java runtime and the JavaFX SDK it runs on).
  --icon FILE
      The application's icon, in the menu and the dock: a square PNG of one of the sizes of the
      hicolor icon theme (16, 22, 24, 32, 36, 48, 64, 72, 96, 128, 192, 256, 512) or an SVG,
      installed under /usr/share/icons/hicolor/ (default: none).
  --categories LIST
      The desktop entry's menu categories, separated by ';', one of them a main category of the
      menu (AudioVideo, Audio, Video, Development, Education, Game, Graphics, Network, Office,
      Science, Settings, System, Utility), e.g. Office;Finance; (default: Utility;).
  --section SECTION
      The Debian archive section by which package managers group packages: misc, utils,
      graphics, education, games, ..., or one of them after contrib/ or non-free/, e.g.
      contrib/java (default: misc).
  --homepage URL
      The application's web site, an http or https URL: the package's Homepage field, which
      package managers show (default: none).
  --arch ARCH
      The package's Debian architecture (amd64, arm64, ...), which must be the launcher's: a
      check that the right launcher was given, or, without --launcher, the installed launcher
      to take (default: the launcher's, or this machine's).
  --wm-class CLASS
      The desktop entry's StartupWMClass, where the bytecode does not tell which Application
      class the main class launches (default: that class, else the main class, with a warning).
  --output DIR
      Where the .deb is written, made if missing (default: the working directory). Its name is
      NAME_VERSION_ARCH.deb.

Options for Java and JavaFX:
  --java-version N
      The lowest Java release the application runs on, a whole number of at least 11 (default:
      17). The package depends on "default-jre (>= 2:1.N)"; of a multi-release JAR, the classes
      for release N at most are laid out; a JDK given to --bundle-java must be of release N or
      later.
  --java-home DIR
      The Java home that init.ini names, a JDK or JRE the user's system has, in place of
      /usr/lib/jvm/default-java, Debian's link to its default Java. Needs --depends.
  --javafx-sdk DIR
      The JavaFX SDK that init.ini names, in place of /usr/share/openjfx, Debian's. Needs
      --depends.
  --depends LIST
      The packages that provide --java-home and --javafx-sdk, in Debian's syntax ("foo (>=
      1.2), bar | baz"); may be empty. Without it the package depends on Debian's Java and
      JavaFX for what it does not bundle: "default-jre (>= 2:1.N)", N being --java-version, and
      "openjfx, libopenjfx-jni".
  --java-options TEXT
      Options for the Java runtime (e.g. the --add-exports a library needs): /usr/bin/NAME,
      which the desktop entry starts too, sets JDK_JAVA_OPTIONS to TEXT, which the runtime adds
      before its command line; a value the user has set follows it. The runtime then prints one
      line on standard error: "NOTE: Picked up JDK_JAVA_OPTIONS: ...".

Options for a self-contained package:
  --bundle-java JDK
      Links a private Java runtime with jlink from the JDK's jmods into /opt/NAME/runtime: only
      the modules the classes use (found by jdeps), those the seven JavaFX modules require (the
      launcher adds them all), those named by --add-modules, and the locale data
      (jdk.localedata, which jdeps cannot see), so that every locale formats and parses numbers
      and dates as on the system's Java; without debug symbols, manual pages and headers. Its
      lib/classlist names the JDK's start-up classes and those a JavaFX window loads up to its
      first frame: the package's postinst makes the class-data-sharing archive of them on the
      user's machine (it starts the application in about half the time; if the dump fails,
      the application starts all the same) and its prerm removes it. The JDK must be of the
      launcher's architecture and at least of --java-version. init.ini names the runtime (so
      not with --java-home), and Depends names, in place of Java packages, the system
      libraries that dpkg-shlibdeps finds the bundled programs need. Only what the command
      bundles is stripped of its debug symbols; the vendor's own files are packed as they are.
  --bundle-javafx SDK
      A JavaFX SDK as its makers ship it (lib/ with the seven modules' modular JARs and the
      native libraries, of the launcher's architecture). With --bundle-java, its modules are
      linked into the runtime and its native libraries put into the runtime's lib/; line 2 of
      init.ini names /opt/NAME/javafx, which the package does not make (the runtime's own
      modules win over the module path the launcher gives Java). Alone, it is copied into
      /opt/NAME/javafx/lib beside the system's Java, and init.ini names the copy (so not with
      --javafx-sdk). Either way the native libraries of javafx.web (WebKit, some 87 MB) and
      javafx.media are left out unless a class (of --classes or a --jar) refers to their
      packages in its bytecode, an FXML file imports them, or --add-modules names them; the
      build prints which it keeps and why (the classes or FXML files that asked for them).
      Depends names the system libraries they need in place of JavaFX packages.
  --leave-out-natives LIST
      Leaves out the native libraries of a bundled JavaFX that the classes refer to all the
      same, separated by commas: webkit (javafx.web's), media (javafx.media's); for a library
      that refers to a WebView or a MediaPlayer the application never shows.
  --include-locales LIST
      With --bundle-java: keeps the locale data of these locales only (language tags separated
      by commas, as jlink's --include-locales takes them: de,it,*-CH; English is always there).
      A runtime so narrowed formats and parses every other locale as Java's root locale does,
      with no error: a decimal point ("1,5" is read as 15), ISO dates (2026-12-16 14:18),
      English month names.
  --record-class-list SECONDS
      With --bundle-java and --bundle-javafx, or on the system's Java (without --bundle-java),
      on a machine of the package's architecture with a display (DISPLAY): starts the
      application once while building, as the launcher starts it (in its folder, with
      --java-options), ends it after SECONDS (SIGTERM) unless it ends itself sooner with status
      0, and adds the Java and JavaFX classes it loaded to the runtime's lib/classlist, or on
      the system's Java to /opt/NAME/class-data/classlist (recorded on the Java and JavaFX that
      init.ini names, which must be a JDK on this machine), so that they too load from the
      class-data-sharing archive. Give
      the time the application takes to show its first window on this machine, with some to
      spare (one that can end itself once its window is shown ends the recording there, e.g.
      by a variable set in the build's environment). The application's own classes and its
      libraries' load from its folder all the same (Java 17 archives no class from a folder on
      the class path). Refused if the application fails before then or writes into its folder.
      Whatever the application started (a ProcessBuilder's child, a daemon in a session of its
      own) is ended (SIGKILL) before the command goes on.
  --add-modules LIST
      Modules to bundle beyond those found, separated by commas (e.g. java.sql,jdk.crypto.ec):
      what the application reaches by reflection, which jdeps cannot see.
  --target-libraries DIR
      For a package of another architecture, with --bundle-java or --bundle-javafx: a folder of
      that architecture's Debian packages (.deb) of the libraries the bundled programs are
      linked against, of the release the package is for. dpkg-shlibdeps reads their symbols and
      shlibs files in place of this machine's, so that this machine's dpkg is left as it is
      (with dpkg's multiarch support, that architecture's installed libraries serve too); a
      library found in none of them fails the build, naming it, and so does a bundled library
      that needs symbol versions they lack. To link such a runtime, jlink of the same Java
      release for this machine must be on PATH, and <triplet>-strip too (Debian:
      binutils-<triplet>).

Options for updates:
  --apt-repository URL
      Registers the vendor's signed apt repository at URL (http or https, no password; made
      by publish-javafx-repo), so that apt brings the next versions: the maintainer scripts
      write one sources file for the repository, shared by every package of the vendor that
      uses it, /etc/apt/sources.list.d/<URL's name>.sources (e.g. https_apt.shop.example_debian;
      suite stable, component main, Signed-By the key of each such package), when the package
      is configured. Removing, purging or upgrading to a version without it takes the package
      out; the last one out deletes the file.
  --apt-key FILE
      The vendor's public key that signs the repository (with --apt-repository): one key,
      armoured or not, that gpg says can sign now; a secret key, several keys, or an expired
      or revoked one are refused, and one that expires within 30 days is taken with a
      warning. It is installed as /usr/share/keyrings/NAME-archive-keyring.gpg, never among
      apt's global trusted keys.

Options for software centres (AppStream):
  --app-id ID
      The application's AppStream component id, a reverse-DNS name of three or more parts
      (com.example.shop), which names /usr/share/metainfo/ID.metainfo.xml; keep it for good,
      as software centres know the application by it (default: the host of --homepage, else
      of the maintainer's address, without www., read backwards, then NAME: com.example.shop
      for https://www.example.com; '-' and other signs become '_', a part starting with a
      digit gets '_' before it).
  --screenshot URL
      An https URL of a screenshot of the application (PNG or JPEG), which software centres
      show; repeatable, the first is the default one.
  --release-notes FILE
      What is new in this version, a UTF-8 text: paragraphs parted by blank lines, lines
      starting with "- " or "* " items of a list. It becomes the release's description in the
      metainfo file, and its paragraphs and items those of the changelog's entry (default:
      "Release VERSION."); it must not hold a web address.

The package holds /usr/share/metainfo/ID.metainfo.xml, by which software centres (GNOME
Software, KDE Discover) list the application: its name (--title) and summary (--description,
its first letter capitalised, a final dot left out), the long description, the licence of the
vendor's files as SPDX names it (LicenseRef-proprietary when no licence is named,
LicenseRef-NAME for one of the vendor's own), the maintainer as developer, the homepage, the
icon, the categories, the desktop entry NAME.desktop as its launchable, and this version
(without epoch and Debian revision) as its release, dated by SOURCE_DATE_EPOCH or the build.
AppStream's validator (appstreamcli validate, with its pedantic hints) finds no error and no
warning in it, given --homepage: without one it warns, and so does the build. A --title of
more than 40 bytes, a --description of more than 90, and a web address in the descriptions
are refused: software centres cut such names and summaries, and take links from the
homepage only.

Options for the copyright file:
  --copyright TEXT
      The Copyright field of the vendor's files, e.g. "2024-2026 Shop Software" (default: the
      year and the maintainer's name).
  --license FILE
      The licence text of the vendor's files (default: all rights reserved, when no licence is
      named). The full text of a licence Debian keeps in /usr/share/common-licenses is named by
      reference to that file instead, as Debian's own packages do.
  --license-name NAME
      The licence's short name, e.g. MIT, Apache-2.0 (default: custom with --license,
      proprietary without). A licence Debian keeps in /usr/share/common-licenses (GPL-2, GPL-3,
      LGPL-2, LGPL-2.1, LGPL-3, Apache-2.0, MPL-1.1, MPL-2.0, CC0-1.0, GFDL-1.2, GFDL-1.3,
      Artistic; with '+' or SPDX's -or-later for "or any later version") needs no --license;
      another does. The launcher is named with its own licences (MIT, and the GNU C library
      and GCC runtime linked into it).
  --jar-license JAR=NAME[:FILE]
      The licence of the --jar whose file name is JAR (repeatable): its short name, and a file
      of its text unless Debian keeps it or the JAR carries it. Each JAR gets a paragraph of
      the copyright file of its own, its files and its licence, which the command otherwise
      takes from the JAR's licence file, its manifest's Bundle-License, or the copyright file
      of the Debian package it comes from (dpkg -S); where none says, the paragraph says
      "unknown" and the build warns, naming the JAR.
  --launcher-source TEXT
      Where the launcher's source is, which its licences ask to say (default: a written offer
      by the maintainer).

Other options:
  -h, --help
      Prints this text and ends, building nothing.

Refused:
With a message naming the option or file, status 2, before anything is written: values with
line ends or other control characters; links in --classes that point outside it or are
absolute; files given that are not regular files; devices, FIFOs and sockets; files that only
their owner or group may read (the package makes them readable by every user); file names with
line ends;
an icon that is not a square PNG of a size of the hicolor theme or an SVG; categories, section,
homepage, dependencies or architecture that Debian or the desktop would not accept.
A file given as --jar, --icon, --license, --launcher or --class-path-file, or in a class path,
may be a symbolic link, as Maven's repository and /usr/share/java hold them: as cp does with its
operands, the command reads it through to its target, which is checked as the file itself
would be.

Exit status:
0 when the package is written; 1 when it could not be built (a tool failed, no room); 2 when
the input is refused; cancelled by SIGINT, SIGTERM or SIGHUP, it removes what it wrote and ends
by that signal.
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
           "bundle-javafx", "add-modules", "target-libraries", "apt-repository", "apt-key",
           "wm-class", "leave-out-natives", "include-locales", "record-class-list",
           "app-id", "release-notes")
REQUIRED = ("name", "version", "maintainer", "description", "main-class")
# The application's JARs, kept together in the order given as (option, value) in "jar": a JAR, a
# class path list, or a file holding one.
JAR_SOURCES = ("jar", "class-path", "class-path-file")
# Given any number of times, kept in the order given.
REPEATED = ("jar-license", "screenshot")
# Taken without a value.
FLAGS = ("first-wins",)
OPTIONS += JAR_SOURCES + REPEATED + FLAGS


def parse_arguments(argv):
    values = parse_command_line(argv, HELP, OPTIONS, REQUIRED, REPEATED, FLAGS, ("jar", JAR_SOURCES))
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
                   "target-libraries", "apt-repository", "apt-key", "release-notes"):
        if option in v:
            check_text(option, v[option])
    check_summary_and_name(v.get("title") or v["name"], v["description"])
    if "long-description" in v:
        check_no_url("long-description", v["long-description"])
    if "app-id" in v:
        check_app_id(v["app-id"])
    for screenshot in v.get("screenshot", []):
        check_screenshot(screenshot)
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
