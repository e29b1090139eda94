"""The command: its options read, the inputs read and checked once, the package built by its
format's writer in a private folder, and what a refusal, a failure or a signal makes of it."""

import os

from . import debpackage, rpmpackage
from .debfile import command_status
from .errors import running
from .inputs import Inputs
from .options import check_values, parse_arguments
from .plan import build


def main(argv, writer=debpackage):
    # Modes are set one by one; the umask only guards the moments between creating and chmod.
    umask = os.umask(0o077)
    running[0] = writer.FORMAT.program

    def body():
        values = parse_arguments(argv, writer.FORMAT.program)
        check_values(values, writer.FORMAT.program)
        pkg = Inputs(values, writer.FORMAT)
        writer.check_tools()
        print(build(pkg, umask, writer.write_package))

    return command_status(writer.FORMAT.program, body, "the package was not built")


def main_rpm(argv):
    return main(argv, rpmpackage)
