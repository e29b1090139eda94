#!/usr/bin/env python3
"""Makes the packaging command one executable file, as it ships: a zip application of the
package make_javafx_deb/ without its tests and test helpers, started by any Python 3; and its
manual page, made of its --help text.

  scripts/build-make-javafx-deb.py PROGRAM [MANUAL_PAGE]
  scripts/build-make-javafx-deb.py --publish PROGRAM [MANUAL_PAGE]
  scripts/build-make-javafx-deb.py --rpm PROGRAM [MANUAL_PAGE]

--publish makes its companion publish-javafx-repo of the same package instead, and its page;
--rpm its companion make-javafx-rpm, which writes RPM packages.
"""

import os
import shutil
import sys
import tempfile
import time
import zipapp

PACKAGE = "make_javafx_deb"
SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), PACKAGE)
# Modules that serve the tests only.
TEST_HELPERS = ("conftest.py", "testing.py")


def shipped(name):
    # A .classlist is data the command reads (pkgutil.get_data).
    return (name.endswith((".py", ".classlist")) and not name.endswith("_test.py")
            and name not in TEST_HELPERS)


def build(output, entry=f"{PACKAGE}.__main__:run"):
    with tempfile.TemporaryDirectory() as stage:
        os.mkdir(os.path.join(stage, PACKAGE))
        for name in sorted(os.listdir(SOURCE)):
            if shipped(name):
                shutil.copy(os.path.join(SOURCE, name), os.path.join(stage, PACKAGE, name))
        # The texts it carries: its help and the licences it quotes (pkgutil.get_data).
        shutil.copytree(os.path.join(SOURCE, "data"), os.path.join(stage, PACKAGE, "data"))
        # Written beside its name and renamed when complete, as the command writes its packages.
        partial = f"{output}.part"
        zipapp.create_archive(stage, partial, interpreter="/usr/bin/env python3",
                              main=entry)
        os.chmod(partial, 0o755)
        os.replace(partial, output)


def build_manual_page(output, command):
    sys.path.insert(0, os.path.dirname(SOURCE))
    from make_javafx_deb.manpage import command_manual_page
    if command == "publish":
        from make_javafx_deb.repository import HELP, PROGRAM
    elif command == "rpm":
        from make_javafx_deb.errors import RPM_PROGRAM as PROGRAM
        from make_javafx_deb.options import help_of
        HELP = help_of(PROGRAM)
    else:
        from make_javafx_deb.options import HELP
        from make_javafx_deb.errors import PROGRAM
    when = int(os.environ.get("SOURCE_DATE_EPOCH") or time.time())
    date = time.strftime("%Y-%m-%d", time.gmtime(when))
    with open(f"{output}.part", "w", encoding="utf-8") as f:
        f.write(command_manual_page(HELP, date, PROGRAM))
    os.replace(f"{output}.part", output)


if __name__ == "__main__":
    arguments = sys.argv[1:]
    command = {"--publish": "publish", "--rpm": "rpm"}.get(arguments[0] if arguments else None,
                                                           "make")
    if command != "make":
        arguments = arguments[1:]
    if len(arguments) not in (1, 2):
        sys.exit(__doc__.strip())
    build(arguments[0], {"publish": f"{PACKAGE}.repository:run",
                         "rpm": f"{PACKAGE}.__main__:run_rpm"}.get(command, f"{PACKAGE}.__main__:run"))
    if len(arguments) == 2:
        build_manual_page(arguments[1], command)
