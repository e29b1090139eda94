"""Runs the command: `python3 -m make_javafx_deb`, and the entries of the zip applications
(make-javafx-deb, make-javafx-rpm)."""

import sys

from make_javafx_deb.command import main, main_rpm


def run():
    sys.exit(main(sys.argv[1:]))


def run_rpm():
    sys.exit(main_rpm(sys.argv[1:]))


if __name__ == "__main__":
    run()
