"""The class-data-sharing archive of a package on the system's Java: made after install from the
Java and JavaFX that init.ini names, in /var/cache/NAME, made again when that Java or JavaFX is
upgraded or removed (dpkg's file triggers), and used at every start.

The launcher composes Java's command from init.ini alone, so the archive reaches Java through
line 3, where the main class stands: an argument file (@FILE, which Java reads before the main
class) holds the archive's option and then the main class. JDK_JAVA_OPTIONS would make Java
print a line at every start ("NOTE: Picked up JDK_JAVA_OPTIONS"); the argument file adds none.
Java ignores an archive that is missing, damaged, of another build of Java or of another module
path; -Xlog:cds*=off keeps Java 19 and later from saying so on standard output."""

import pkgutil
import textwrap

from .analysis import JAVAFX_MODULES
from .classlist import recorded_system_class_list
from .runtime import ARCHIVE_DEADLINE_S, DEBIAN_FX_SDK, DEBIAN_JAVA_HOME

# In the application's folder (the /opt layout keeps a package's static files there), under a
# name no Java package can have, so that no class of the application is hidden by it.
FOLDER = "class-data"


def main_argument(pkg):
    """Line 3 of init.ini: the argument file that names the archive and the main class, or the
    main class itself."""
    if not pkg.system_archive:
        return pkg.main_class
    return f"@/opt/{pkg.name}/{FOLDER}/arguments"


def archive_path(pkg):
    return f"/var/cache/{pkg.name}/classes.jsa"


def install_system_archive(pkg, staging):
    if not pkg.system_archive:
        return
    folder = f"/opt/{pkg.name}/{FOLDER}"
    staging.file(f"{folder}/arguments",
                 f"-Xlog:cds*=off -XX:SharedArchiveFile={archive_path(pkg)} {pkg.main_class}\n")
    # The JDK's own start-up classes come from the Java the archive is made with (its
    # lib/classlist), at the time it is made.
    lines = pkgutil.get_data(__package__, "javafx.classlist").decode("utf-8").splitlines()
    if pkg.record_seconds:
        lines += recorded_system_class_list(pkg, staging)
    staging.file(f"{folder}/classlist", "".join(line + "\n" for line in dict.fromkeys(lines)))
    staging.file(f"{folder}/javafx-classes.pl", pkgutil.get_data(__package__, "data/javafx-classes.pl"))
    staging.file("/DEBIAN/triggers", "".join(f"interest-noawait {path}\n"
                                            for path in trigger_paths(pkg)))
    staging.maintainer_script("postinst", postinst_part(pkg))
    staging.maintainer_script("postrm", postrm_part(pkg))


def trigger_paths(pkg):
    """The folders whose change by any package (installed, upgraded, removed) makes the archive
    again: those of the Java and the JavaFX that init.ini names. Debian's default-java is a link
    that another package moves to another Java in /usr/lib/jvm; Debian's JavaFX folder holds
    links to the JARs of libopenjfx-java."""
    paths = []
    if pkg.java_home == DEBIAN_JAVA_HOME:
        paths.append("/usr/lib/jvm")
    else:
        paths.append(pkg.java_home)
    if pkg.javafx is None:
        paths.append(pkg.fx_sdk)
        if pkg.fx_sdk == DEBIAN_FX_SDK:
            paths += [f"/usr/share/java/{m.replace('.', '-')}.jar" for m in JAVAFX_MODULES]
    return [p.rstrip("/") or "/" for p in paths]


def postinst_part(pkg):
    cache = f"/var/cache/{pkg.name}"
    folder = f"/opt/{pkg.name}/{FOLDER}"
    java = "env -u JDK_JAVA_OPTIONS -u JAVA_TOOL_OPTIONS -u _JAVA_OPTIONS timeout " \
           f'{ARCHIVE_DEADLINE_S} "$java"'
    return textwrap.dedent(f"""\
        case "$1" in configure|triggered)
            # The class-data-sharing archive of the Java and JavaFX that init.ini names: the
            # application starts faster with it, and all the same without it or with one that
            # no longer fits (Java then ignores it), so no step here can fail the package. Made
            # in a private file, then renamed: a start never meets half an archive. It holds
            # every class of each JavaFX JAR or none (javafx-classes.pl says why), and is kept
            # only when Java's own listing of it says so. Installed into another root (dpkg
            # --root), the Java there does not run here: that root makes its own on its next
            # trigger.
            rm -rf "$DPKG_ROOT"{cache} || true
            if [ -z "$DPKG_ROOT" ] && mkdir -p {cache}; then
                java_home= javafx=
                {{ IFS= read -r java_home && IFS= read -r javafx; }} </etc/{pkg.name}/init.ini || true
                case "$java_home" in
                    "") java=java ;;
                    */) java="${{java_home}}bin/java" ;;
                    *) java="$java_home/bin/java" ;;
                esac
                javafx_lib="${{javafx%/}}/lib" modules={",".join(JAVAFX_MODULES)}
                cat "${{java_home%/}}/lib/classlist" {folder}/classlist >{cache}/classlist 2>/dev/null ||
                    cp {folder}/classlist {cache}/classlist || true
                if perl {folder}/javafx-classes.pl list "$javafx_lib" $modules >>{cache}/classlist 2>/dev/null &&
                    {java} -Xshare:dump -XX:SharedClassListFile={cache}/classlist \\
                    -XX:SharedArchiveFile={cache}/classes.jsa.new --module-path "$javafx_lib" \\
                    --add-modules $modules </dev/null >/dev/null 2>&1 &&
                    {java} -Xshare:on -XX:SharedArchiveFile={cache}/classes.jsa.new \\
                    -XX:+IgnoreUnrecognizedVMOptions -XX:+PrintSharedArchiveAndExit -XX:+PrintSharedDictionary \\
                    --module-path "$javafx_lib" --add-modules $modules </dev/null 2>/dev/null |
                    perl {folder}/javafx-classes.pl check "$javafx_lib" $modules 2>/dev/null &&
                    chmod 0644 {cache}/classes.jsa.new; then
                    mv -f {cache}/classes.jsa.new {cache}/classes.jsa || true
                fi
                rm -f {cache}/classes.jsa.new {cache}/classlist || true
            fi
        esac
        """)


def postrm_part(pkg):
    return textwrap.dedent(f"""\
        case "$1" in remove|purge)
            # Made after install, so not one of the package's files.
            rm -rf "$DPKG_ROOT"/var/cache/{pkg.name}
        esac
        """)
