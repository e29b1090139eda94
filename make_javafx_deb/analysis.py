"""What the application uses and why: the Java and JavaFX modules (jdeps on its classes as the
class path shows them, FXML files, --add-modules), the native libraries of JavaFX it needs (from
the classes' bytecode and FXML), and the class JavaFX names its windows after."""

import os
import re
import shutil
import sys
import tempfile

from . import classfile
from .debfile import tool_output
from .errors import program
from .report import note


JAVAFX_MODULES = ("javafx.base", "javafx.controls", "javafx.fxml", "javafx.graphics",
                  "javafx.media", "javafx.swing", "javafx.web")
# Native libraries (names or their beginnings) that only these modules load, left out when the
# application does not use them: WebKit's alone is larger than everything else in the package.
OPTIONAL_NATIVES = {"javafx.web": ("libjfxwebkit.so",),
                    "javafx.media": ("libjfxmedia.so", "libgstreamer-lite.so", "libfxplugins.so",
                                     "libavplugin")}
# The names --leave-out-natives takes, for the modules above.
NATIVE_GROUPS = {"webkit": "javafx.web", "media": "javafx.media"}
# The packages whose classes load those natives, as the bytecode (a/b/) and FXML (a.b) name them.
NATIVE_PACKAGES = {"javafx.web": ("javafx/scene/web/", "com/sun/webkit/",
                                  "com/sun/javafx/webkit/"),
                   "javafx.media": ("javafx/scene/media/", "com/sun/media/jfxmedia/",
                                    "com/sun/javafx/media/")}
# At most so many classes are named for a native library kept; the others are counted.
MOST_REASONS_SHOWN = 3

APPLICATION = "javafx/application/Application"
LAUNCHES = {("launch", "([Ljava/lang/String;)V"),
            ("launch", "(Ljava/lang/Class;[Ljava/lang/String;)V")}
# Java's own classes, none of which is an Application: a line of super classes that reaches
# one holds none.
NOT_APPLICATIONS = ("java/", "javax/")
# How many static calls deep the main method is followed to the call that starts JavaFX.
MOST_CALLS_FOLLOWED = 4


def warn(text):
    print(f"{program()}: warning: {text}", file=sys.stderr)


class Usage:
    """What runtime.py builds from: MODULES, the modules the application uses; NATIVES, each
    native library (a name or its beginning) that may be left out, with why it is kept (an
    empty list: it is left out)."""

    def __init__(self, modules, natives):
        self.modules = modules
        self.natives = natives

    def keeps(self, file_name):
        return all(reasons for prefix, reasons in self.natives.items()
                   if file_name.startswith(prefix))


def application_usage(pkg, app_folder):
    """The modules and natives of the application in APP_FOLDER, the class folder as the
    package lays it out; the natives kept and left out are reported, each with why."""
    reasons = native_reasons(app_folder, pkg.add_modules)
    modules = set(pkg.add_modules) | {module for module, why in reasons.items() if why}
    if pkg.java:
        modules |= jdeps_modules(pkg, app_folder)
    leave_out = {NATIVE_GROUPS[group] for group in pkg.leave_out_natives}
    natives = {}
    for module, prefixes in OPTIONAL_NATIVES.items():
        why = reasons[module]
        said = None
        if module in leave_out:
            said = "leaves out {} (--leave-out-natives)" + (f", which {'; '.join(why)}" if why else "")
            why = []
        elif why:
            said = "keeps {}: " + "; ".join(why)
        # Only a bundled JavaFX has natives to keep or leave out.
        if said and pkg.javafx:
            note(said.format(', '.join(prefixes)))
        natives.update({prefix: why for prefix in prefixes})
    return Usage(modules, natives)


def native_reasons(folder, add_modules):
    """{module: [why its natives are kept]}: the classes that refer to its packages, the FXML
    files that import them, --add-modules."""
    users = {module: [] for module in NATIVE_PACKAGES}
    fxml = {module: [] for module in NATIVE_PACKAGES}
    for path, folders, files in os.walk(folder):
        folders.sort()
        for name in sorted(files):
            full = os.path.join(path, name)
            if os.path.islink(full) or not name.endswith((".class", ".fxml")):
                continue
            with open(full, "rb") as f:
                data = f.read()
            relative = os.path.relpath(full, folder)
            for module, packages in NATIVE_PACKAGES.items():
                if name.endswith(".fxml"):
                    # FXML makes its objects by reflection from the packages it imports.
                    dotted = [p[:-1].replace("/", ".") for p in packages]
                    imported = [p for p in dotted if p.encode() in data]
                    if imported:
                        fxml[module].append(f"{relative} imports {imported[0]}")
                # Most classes name none of them: only those are read whole.
                elif any(p.encode() in data for p in packages):
                    used = class_uses(data, packages)
                    if used:
                        users[module].append(f"{relative[:-6].replace(os.sep, '.')} uses {used}")
    reasons = {}
    for module in NATIVE_PACKAGES:
        shown = users[module][:MOST_REASONS_SHOWN]
        if len(users[module]) > len(shown):
            shown.append(f"{len(users[module]) - len(shown)} more classes use {module}")
        reasons[module] = shown + fxml[module] + (
            [f"--add-modules names {module}"] if module in add_modules else [])
    return reasons


def class_uses(data, packages):
    """The first class of PACKAGES that the class file DATA refers to, dotted; None when it
    refers to none, or is no class file."""
    try:
        names = classfile.read(data).referenced_names()
    except classfile.NotAClass:
        return None
    for text in names:
        for package in packages:
            at = text.find(package)
            if at >= 0:
                return re.split(r"[;<>()\[]", text[at:])[0].replace("/", ".")
    return None


def jdeps_modules(pkg, app_folder):
    """The modules the classes use, as jdeps finds them on the class path the launcher gives:
    a module-info.class at the top of the folder would make jdeps read it as a module, whose
    requires name library modules that a class path does not have; Java ignores it there."""
    descriptor = os.path.join(app_folder, "module-info.class")
    aside = None
    if os.path.lexists(descriptor):
        aside = tempfile.mkdtemp(prefix=f"{program()}-module-info-")
        shutil.move(descriptor, aside)
    try:
        out = tool_output([os.path.join(pkg.java.bin, "jdeps"), "--module-path", pkg.java.javafx_lib,
                           "--ignore-missing-deps", "--multi-release", str(pkg.java.feature),
                           "-summary", app_folder])
    finally:
        if aside:
            shutil.move(os.path.join(aside, "module-info.class"), descriptor)
            os.rmdir(aside)
    return {module for module in re.findall(r"-> (\S+)$", out, re.M) if "/" not in module}


def javafx_required_modules(pkg):
    """The Java modules that the seven JavaFX modules require, as the runtime resolves them
    at every start (the launcher adds all seven)."""
    out = tool_output([os.path.join(pkg.java.bin, "java"), "--module-path", pkg.java.javafx_lib,
                       "--add-modules", ",".join(JAVAFX_MODULES), "--show-module-resolution",
                       "-version"])
    requires = {}
    for reader, required in re.findall(r"^(\S+) requires (\S+)", out, re.M):
        requires.setdefault(reader, set()).add(required)
    # javafx.swing requires jdk.unsupported.desktop only where it is (requires static), which
    # resolution does not follow: without it SwingNode and SwingFXUtils take Java 10's way to
    # Swing, which Java 11 and later refuse (IllegalAccessError, sun.swing not exported).
    requires.setdefault("javafx.swing", set()).add("jdk.unsupported.desktop")
    needed, todo = set(), list(JAVAFX_MODULES)
    while todo:
        module = todo.pop()
        if module not in needed:
            needed.add(module)
            todo += requires.get(module, ())
    return needed


# --- the window's class ---------------------------------------------------------------------

class ClassPath:
    """The application's classes as the launcher's class path shows them: the package's class
    folder, read on demand."""

    def __init__(self, folder):
        self.folder = folder
        self.read = {}

    def get(self, name):
        """The class file of an internal NAME (a/b/C), or None."""
        if name not in self.read:
            self.read[name] = None
            path = os.path.join(self.folder, *name.split("/")) + ".class"
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    try:
                        self.read[name] = classfile.read(f.read())
                    except classfile.NotAClass:
                        pass
        return self.read[name]

    def is_application(self, name):
        """Whether NAME is a subclass of Application, through classes of the class path."""
        return self.application_or_not(name) is True

    def application_or_not(self, name):
        """True when NAME is a subclass of Application, False when it is surely none (its
        line of super classes ends in Java's own, none of which is one), None when the class
        path does not tell (a class of it is missing or unreadable)."""
        seen = set()
        while name not in seen:
            if name == APPLICATION:
                return True
            if name.startswith(NOT_APPLICATIONS):
                return False
            seen.add(name)
            found = self.get(name)
            if found is None or found.super_name is None:
                return None
            name = found.super_name
        return None


def window_class(app_folder, main_class):
    """The class JavaFX will name the windows after, dotted; None when the bytecode does not
    tell (the main class unreadable, a launch by reflection, or several candidates)."""
    classes = ClassPath(app_folder)
    main = main_class.replace(".", "/")
    if classes.get(main) is None:
        return None
    found = launched(classes, main, "main", MOST_CALLS_FOLLOWED, set())
    if not found and classes.is_application(main):
        # Started by Java's launcher, which launches an Application main class itself.
        found = {main}
    return found.pop().replace("/", ".") if len(found) == 1 and None not in found else None


def launched(classes, owner, method, depth, seen):
    """The Application classes that OWNER.METHOD launches, directly or through static calls."""
    found = set()
    if depth == 0 or (owner, method) in seen or classes.get(owner) is None:
        return found
    seen.add((owner, method))
    for call in classes.get(owner).calls.get(method, []):
        if (call.name, call.descriptor) in LAUNCHES and classes.is_application(call.owner):
            if call.descriptor.startswith("(Ljava/lang/Class;"):
                found.add(launched_class(classes, call.class_constants))
            else:
                # launch(args) launches the class it is called from.
                found.add(owner)
        elif classes.get(call.owner) is not None:
            found |= launched(classes, call.owner, call.name, depth - 1, seen)
    return found


def launched_class(classes, constants):
    """The class that a launch(Class, args) starts, of the class constants loaded before it in
    its method: the last one that is an Application, passing over those that surely are none
    (Logged.class for a logger's name, loaded after the Application class was put in a
    variable); None when the last one not passed over may or may not be one."""
    for name in reversed(constants):
        kind = classes.application_or_not(name)
        if kind is not False:
            return name if kind else None
    return None
