"""Runs the command: `python3 -m make_javafx_deb`, and the entry of the zip application."""

import sys

from make_javafx_deb.command import main


def run():
    sys.exit(main(sys.argv[1:]))


if __name__ == "__main__":
    run()
