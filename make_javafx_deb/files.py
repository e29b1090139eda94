"""Files that options name, and the checked opens of files found earlier: what was checked is
what is packed."""

import os
import stat
import sys

from .errors import Refusal


def readable_by_all(option, path, st):
    if not st.st_mode & stat.S_IROTH:
        raise Refusal(f"{option}: {path} may be read by its owner or group only (mode "
                      f"{stat.S_IMODE(st.st_mode):04o}); the package would let every user read "
                      f"it: make it readable by all (chmod a+r) if it is meant to be shipped")


def given_file(option, path):
    """A file named by an option, read as cp reads its operands: a link is followed to its
    target, which must be a regular file that every user may read (never a device or a FIFO)."""
    target = os.path.realpath(path)
    try:
        st = os.lstat(target)
    except OSError as e:
        raise Refusal(f"--{option}: {path}: {e.strerror}") from None
    if not stat.S_ISREG(st.st_mode):
        raise Refusal(f"--{option}: {path} is not a regular file")
    readable_by_all(f"--{option}", path, st)
    return read_file(target, st, f"--{option}")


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


def read_file(path, st, option):
    with open_checked(path, st, option) as f:
        return f.read()


def readable_third_party_file(option, path):
    """A file of a JDK or SDK, whose trees link freely between their own files: links are
    followed, but what the package would make readable to all must be so already."""
    try:
        st = os.stat(path)
    except OSError as e:
        raise Refusal(f"--{option}: {path}: {e.strerror}") from None
    if not stat.S_ISREG(st.st_mode):
        raise Refusal(f"--{option}: {path} is not a regular file")
    readable_by_all(f"--{option}", path, st)
    return st
