"""The command: its options read, the inputs read and checked once, the package built by its
format's writer in a private folder, what it made told on standard error, and what a refusal, a
failure or a signal makes of it."""

import os
import shlex

from . import debpackage, rpmpackage
from .debfile import command_status
from .errors import running
from .inputs import Inputs
from .options import check_values, parse_arguments
from .plan import build
from .report import level_of, megabytes, reporting, step, summary


def main(argv, writer=debpackage):
    # Modes are set one by one; the umask only guards the moments between creating and chmod.
    umask = os.umask(0o077)
    running[0] = writer.FORMAT.program

    def body():
        values = parse_arguments(argv, writer.FORMAT.program)
        check_values(values, writer.FORMAT.program)
        with reporting(level_of(values)):
            with step("reading the inputs"):
                pkg = Inputs(values, writer.FORMAT)
            writer.check_tools()
            path = build(pkg, umask, writer.write_package)
            print(path, flush=True)
            summary(made(pkg, path, writer))

    return command_status(writer.FORMAT.program, body, "the package was not built")


def main_rpm(argv):
    return main(argv, rpmpackage)


def made(pkg, path, writer):
    """The closing lines: the package's kind and size, what it depends on, how to install it."""
    if pkg.java:
        kind = (f"self-contained: its own Java {pkg.java.feature} runtime"
                + (", with JavaFX linked in" if pkg.javafx else ", on the system's JavaFX"))
    elif pkg.javafx:
        kind = f"on the system's Java {pkg.java_version} or later, with its own JavaFX"
    else:
        kind = f"on the system's Java {pkg.java_version} or later and JavaFX"
    depends = ", ".join(pkg.depends) or "no other package"
    # As typed where the build ran: apt-get takes a file by a path with a slash in it.
    here = os.path.relpath(path)
    shown = path if here.startswith("..") or os.getcwd() == "/" else os.path.join(".", here)
    return [f"{os.path.basename(path)}: {megabytes(os.path.getsize(path))}, {kind}",
            f"depends on: {depends}{writer.DEPENDS_ADDED}",
            f"install it with: {writer.INSTALL_COMMAND} {shlex.quote(shown)}"]
