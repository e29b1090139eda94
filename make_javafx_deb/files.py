"""Files that options name, and the checked opens of files found earlier: what was checked is
what is packed."""

import hashlib
import os
import pkgutil
import stat
import sys

from .errors import Refusal


def digest_of(path, algorithm):
    """The hex digest of a file, read in pieces."""
    digest = hashlib.new(algorithm)
    with open(path, "rb") as f:
        while piece := f.read(1 << 20):
            digest.update(piece)
    return digest.hexdigest()


def readable_by_all(option, path, st):
    if not st.st_mode & stat.S_IROTH:
        raise Refusal(f"{option}: {path} may be read by its owner or group only (mode "
                      f"{stat.S_IMODE(st.st_mode):04o}); the package would let every user read "
                      f"it: make it readable by all (chmod a+r) if it is meant to be shipped")


# Files that options name and the command reads whole: far above any real one's size, so that
# the command's memory stays bounded whatever it is given.
MOST_BYTES_OF_PROGRAM = 64 << 20
MOST_BYTES_OF_TEXT = 8 << 20


def given_file(option, path, most):
    """The content of a file named by an option, of at most MOST bytes: read whole."""
    with given_open(option, path) as f:
        content = f.read(most + 1)
    if len(content) > most:
        raise Refusal(f"--{option}: {path} is larger than {most >> 20} MiB, which no such file is")
    return content


def given_text(option, path):
    """A text file named by an option, which the package holds as it is: UTF-8, or refused
    naming the line, rather than altered."""
    content = given_file(option, path, MOST_BYTES_OF_TEXT)
    for number, line in enumerate(content.split(b"\n"), 1):
        try:
            line.decode("utf-8")
        except UnicodeDecodeError as e:
            raise Refusal(f"--{option}: {path} is not UTF-8 text: line {number} holds the byte "
                          f"{line[e.start]:#04x}; convert it (iconv -t UTF-8) rather than have "
                          f"it altered") from None
    return content.decode("utf-8")


def given_open(option, path):
    """A file named by an option, open, as cp reads its operands: a link is followed to its
    target, which must be a regular file that every user may read (never a device or a FIFO)."""
    st = readable_regular_file(option, path)
    return open_checked(os.path.realpath(path), st, f"--{option}")


def installed_launcher(arch):
    """The launcher for ARCH installed with this program, as the tools' package lays them out
    (/usr/bin/make-javafx-deb, /usr/lib/javafx-launcher/ARCH/launcher): its path, whether or not
    it is there."""
    prefix = os.path.dirname(os.path.dirname(os.path.realpath(sys.argv[0])))
    return os.path.join(prefix, "lib", "javafx-launcher", arch, "launcher")


def open_checked(path, st, option):
    """A regular file checked earlier, opened without following a link or waiting on a FIFO
    that took its place since."""
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    except OSError as e:
        raise Refusal(f"{option}: {path}: {e.strerror}") from None
    f = os.fdopen(fd, "rb")
    now = os.fstat(f.fileno())
    if (now.st_dev, now.st_ino) != (st.st_dev, st.st_ino) or not stat.S_ISREG(now.st_mode):
        f.close()
        raise Refusal(f"{option}: {path} changed while it was packed")
    return f


def readable_regular_file(option, path):
    """What PATH names once links are followed (a vendor's operand, or a file of a JDK or SDK,
    whose trees link freely between their own files): a regular file that every user may read
    already, as the package would make it readable to all."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise Refusal(f"--{option}: {path}: {e.strerror}") from None
    if not stat.S_ISREG(st.st_mode):
        raise Refusal(f"--{option}: {path} is not a regular file")
    readable_by_all(f"--{option}", path, st)
    return st


def shipped_text(name):
    """A text the command carries as data (its help, the licences it quotes): read from the
    package, which may be a zip application."""
    return pkgutil.get_data(__package__, f"data/{name}").decode("utf-8")
