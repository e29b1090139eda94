"""Which Java and JavaFX modules the application uses: jdeps on its classes, the modules its
FXML files import, and those the JavaFX modules require in turn."""

import os
import re

from .debfile import tool_output


JAVAFX_MODULES = ("javafx.base", "javafx.controls", "javafx.fxml", "javafx.graphics",
                  "javafx.media", "javafx.swing", "javafx.web")


def application_modules(pkg, app_folder):
    """The modules the application's classes use (jdeps), with those it reaches only by
    reflection or from FXML, which jdeps cannot see."""
    out = tool_output([os.path.join(pkg.java.bin, "jdeps"), "--module-path", pkg.java.javafx_lib,
                       "--ignore-missing-deps", "--multi-release", str(pkg.java.feature),
                       "-summary", app_folder])
    return set(re.findall(r"-> (\S+)$", out, re.M)) | set(pkg.add_modules) | fxml_modules(app_folder)


# The packages of the JavaFX modules whose native libraries may be left out, as FXML names them.
FXML_PACKAGES = {b"javafx.scene.web": "javafx.web", b"javafx.scene.media": "javafx.media"}


def fxml_modules(folder):
    """JavaFX modules an FXML file imports from: FXML loads its classes by reflection."""
    modules = set()
    for path, _, files in os.walk(folder):
        for name in files:
            if name.endswith(".fxml"):
                with open(os.path.join(path, name), "rb") as f:
                    text = f.read()
                modules |= {module for package, module in FXML_PACKAGES.items() if package in text}
    return modules


def javafx_required_modules(pkg):
    """The Java modules that the seven JavaFX modules require, as the runtime resolves them
    at every start (the launcher adds all seven)."""
    out = tool_output([os.path.join(pkg.java.bin, "java"), "--module-path", pkg.java.javafx_lib,
                       "--add-modules", ",".join(JAVAFX_MODULES), "--show-module-resolution",
                       "-version"])
    requires = {}
    for reader, required in re.findall(r"^(\S+) requires (\S+)", out, re.M):
        requires.setdefault(reader, set()).add(required)
    needed, todo = set(), list(JAVAFX_MODULES)
    while todo:
        module = todo.pop()
        if module not in needed:
            needed.add(module)
            todo += requires.get(module, ())
    return needed
