"""The Java and JavaFX classes the vendor's own application loads as it starts
(--record-class-list): it is run once on the build machine's display, as the launcher runs it,
and the classes of the bundled runtime it loaded join the runtime's class list; on the system's
Java, the classes of that Java and JavaFX (as the build machine has them) join the list the
postinst makes the archive of."""

import contextlib
import ctypes
import os
import signal
import subprocess
import tempfile
import zipfile

from .analysis import JAVAFX_MODULES
from .debfile import end_process_group, tool_output
from .elf import host_architecture
from .errors import Refusal, program
from .report import command as show_command

# prctl's option that makes the caller the child subreaper of its descendants (linux/prctl.h).
PR_SET_CHILD_SUBREAPER = 36
# Of the application's output, so much is shown when it fails.
MOST_OUTPUT_SHOWN = 2000


def recorded_class_list(pkg, staging, runtime):
    """Lines of a class list: the classes of RUNTIME that the application loads within
    --record-class-list seconds (or until it ends), and the lambda forms and lambdas of those
    classes. The application's own classes and its libraries' are left out: JDK 17 archives no
    class from a folder on the class path, which the package's class path is."""
    if pkg.arch != host_architecture():
        raise Refusal(f"--record-class-list runs the application on this machine, which cannot "
                      f"run a runtime for {pkg.arch}")
    # The runtime's java.library.path names its lib/ where the package installs it, which is
    # not there yet: a library that loads its JNI part from there alone (sqlite-jdbc) would fail.
    lines = loaded_classes(pkg, staging, os.path.join(runtime, "bin", "java"), None,
                           [f"-Djava.library.path={os.path.join(runtime, 'lib')}"])
    known = runtime_classes(os.path.join(pkg.java.bin, "jimage"), runtime)
    return kept_lines(pkg, lines, known)


def recorded_system_class_list(pkg, staging):
    """Lines of a class list: the classes of the Java and the JavaFX that init.ini names, as
    this machine has them, that the application loads within --record-class-list seconds; the
    Java must be a JDK (its jimage lists its classes)."""
    if pkg.arch != host_architecture():
        raise Refusal(f"--record-class-list runs the application on this machine, which cannot "
                      f"run a Java for {pkg.arch}")
    java, jimage = (os.path.join(pkg.java_home, "bin", tool) for tool in ("java", "jimage"))
    if not (os.access(java, os.X_OK) and os.access(jimage, os.X_OK)):
        raise Refusal(f"--record-class-list runs the application on the Java that init.ini "
                      f"names, and {pkg.java_home} is no JDK here (bin/java and bin/jimage): "
                      f"install it (Debian: default-jdk) or give --java-home")
    javafx_lib = os.path.join(staging.path(pkg.fx_sdk) if pkg.javafx else pkg.fx_sdk, "lib")
    lines = loaded_classes(pkg, staging, java, javafx_lib)
    known = runtime_classes(jimage, pkg.java_home) | jar_classes(
        os.path.join(javafx_lib, f"{module}.jar") for module in JAVAFX_MODULES)
    return kept_lines(pkg, lines, known)


def loaded_classes(pkg, staging, java, javafx_lib, options=()):
    """The class list JAVA, given OPTIONS, writes while it runs the application (see
    run_application)."""
    with tempfile.TemporaryDirectory(prefix=f"{program()}-classlist-") as scratch:
        loaded = os.path.join(scratch, "loaded")
        run_application(pkg, staging, java, javafx_lib, scratch, loaded, options)
        try:
            with open(loaded, encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []


def jar_classes(jars):
    """The internal names of the classes in JARS (those that cannot be read add none: Java
    would not load them either)."""
    names = set()
    for jar in jars:
        try:
            with zipfile.ZipFile(jar) as z:
                names |= {n[:-len(".class")] for n in z.namelist()
                          if n.endswith(".class") and not n.endswith("module-info.class")}
        except (OSError, zipfile.BadZipFile):
            continue
    return names


def kept_lines(pkg, lines, known):
    kept = [line for line in lines if keeps(line, known)]
    if not kept:
        raise Refusal(f"--record-class-list: {pkg.main_class} loaded no class of the runtime "
                      f"within {pkg.record_seconds} s")
    return kept


def keeps(line, known):
    words = line.split()
    if not words or words[0].startswith("#"):
        return False
    if words[0] == "@lambda-form-invoker":
        return True
    if words[0] == "@lambda-proxy":
        return len(words) > 1 and words[1] in known
    return words[0] in known


def runtime_classes(jimage, runtime):
    """The internal names (a/b/C) of the classes in the image of RUNTIME (a Java home)."""
    out = tool_output([jimage, "list", os.path.join(runtime, "lib", "modules")])
    return {line.strip()[:-len(".class")] for line in out.splitlines()
            if line.strip().endswith(".class") and not line.strip().endswith("module-info.class")}


def run_application(pkg, staging, java, javafx_lib, scratch, loaded, options=()):
    """Starts the application as the launcher starts it (JAVA, JavaFX's module path, an empty
    one where JavaFX is linked into the runtime, and seven modules, the application's folder as
    the class path, the package's Java options), with OPTIONS, in that folder, its input empty;
    ends it after the seconds given."""
    app = staging.path(f"/opt/{pkg.name}")
    if javafx_lib is None:
        javafx_lib = os.path.join(scratch, "javafx-lib")
        os.mkdir(javafx_lib)
    command = [java, f"-XX:DumpLoadedClassList={loaded}", *options,
               "--module-path", javafx_lib, "--add-modules", ",".join(JAVAFX_MODULES),
               "-classpath", app + "/", pkg.main_class]
    env = dict(os.environ)
    env.pop("JDK_JAVA_OPTIONS", None)
    if pkg.java_options:
        env["JDK_JAVA_OPTIONS"] = pkg.java_options
    before = folder_state(app)
    output = os.path.join(scratch, "output")
    show_command(command)
    with open(output, "w+b") as out, adopting_orphans():
        child = subprocess.Popen(command, cwd=app, env=env, stdin=subprocess.DEVNULL,
                                 stdout=out, stderr=subprocess.STDOUT, start_new_session=True)
        ended_by_us = False
        try:
            child.wait(timeout=pkg.record_seconds)
        except subprocess.TimeoutExpired:
            ended_by_us = True
        finally:
            # SIGTERM, on which Java writes out the rest of the class list and ends; also when
            # the command is cancelled.
            end_process_group(child)
            end_orphans()
        status = child.returncode
        if status != 0 and not ended_by_us:
            out.seek(0)
            said = out.read().decode("utf-8", "replace")[-MOST_OUTPUT_SHOWN:]
            raise Refusal(f"--record-class-list: {pkg.main_class} ended with status {status} "
                          f"before {pkg.record_seconds} s had passed:\n{said}")
    changed = sorted(set(folder_state(app).items()) ^ set(before.items()))
    if changed:
        names = sorted({os.path.relpath(path, app) for path, _ in changed})
        raise Refusal(f"--record-class-list: {pkg.main_class} wrote into its own folder, where "
                      f"it may not write once installed: {', '.join(names[:3])}"
                      + (f" and {len(names) - 3} more" if len(names) > 3 else ""))


@contextlib.contextmanager
def adopting_orphans():
    """The command as the child subreaper of what it starts: a process whose parent ends is
    given to the command, not to init, wherever it moved (its own process group or session),
    so that end_orphans finds everything the application started."""
    prctl = ctypes.CDLL(None, use_errno=True).prctl
    if prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
        raise OSError(ctypes.get_errno(), "prctl(PR_SET_CHILD_SUBREAPER)")
    try:
        yield
    finally:
        prctl(PR_SET_CHILD_SUBREAPER, 0, 0, 0, 0)


def end_orphans():
    """Ends the command's children, once the application itself has ended: while it records,
    the command starts nothing else, so each is a process the application left behind (a
    ProcessBuilder's child, a daemon), given to the command when its parent ended. Each is
    the command's own child until it is reaped, so its PID names no other process; a child's
    children come to the command in turn as it ends."""
    while True:
        orphans = children()
        if not orphans:
            return
        for pid in orphans:
            try:
                os.kill(pid, signal.SIGKILL)
                os.waitpid(pid, 0)
            except ChildProcessError:
                pass  # reaped meanwhile


def children():
    """The PIDs of the command's living or unreaped children."""
    me, found = os.getpid(), []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat", "rb") as f:
                stat = f.read()
        except OSError:
            continue  # ended meanwhile
        # The name in parentheses may hold anything; the parent's PID is the second field
        # after it.
        if int(stat[stat.rindex(b")") + 2:].split()[1]) == me:
            found.append(int(name))
    return found


def folder_state(top):
    """{path: (size, modification time)} of every file under TOP."""
    state = {}
    for path, _, files in os.walk(top):
        for name in files:
            st = os.lstat(os.path.join(path, name))
            state[os.path.join(path, name)] = (st.st_size, st.st_mtime_ns)
    return state
