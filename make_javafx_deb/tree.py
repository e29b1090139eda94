"""The application tree under --classes: checked whole before anything is written, then copied
beside the launcher."""

import os
import re
import stat

from .classdata import main_argument
from .errors import Refusal
from .files import readable_by_all


class Tree:
    """What --classes holds, checked whole before anything is written: folders, regular files
    and links that stay inside it."""

    def __init__(self, top, skip):
        self.top = top
        self.skip = skip  # (st_dev, st_ino) of the output folder, never packed
        self.entries = []  # (relative path, lstat result, link target or None)
        if top is None:
            return  # the application comes as a JAR
        self.real_top = os.path.realpath(top)
        st = os.lstat(top) if os.path.lexists(top) else None
        if st is None or not stat.S_ISDIR(st.st_mode):
            raise Refusal(f"--classes is not a directory: {top}")
        if (st.st_dev, st.st_ino) == skip:
            raise Refusal(f"--output is --classes itself ({top}): each package written there "
                          f"would be packed into the next; give another folder")
        self.walk("")

    def walk(self, relative):
        folder = os.path.join(self.top, relative)
        try:
            names = sorted(os.listdir(folder))
        except OSError as e:
            raise Refusal(f"--classes: {folder}: {e.strerror}") from None
        for name in names:
            path_relative = os.path.join(relative, name)
            path = os.path.join(self.top, path_relative)
            if re.search(r"[\n\r]", name):
                raise Refusal(f"--classes: a file name holds a line end, which Debian's file "
                              f"lists cannot hold: {path!r}")
            try:
                name.encode("utf-8")
            except UnicodeEncodeError:
                raise Refusal(f"--classes: a file name is not UTF-8, as Debian's file lists "
                              f"and Java's class path read names: {path!r}") from None
            st = os.lstat(path)
            if (st.st_dev, st.st_ino) == self.skip:
                continue
            if stat.S_ISLNK(st.st_mode):
                self.entries.append((path_relative, st, self.link_inside(path)))
            elif stat.S_ISDIR(st.st_mode):
                self.entries.append((path_relative, st, None))
                self.walk(path_relative)
            elif stat.S_ISREG(st.st_mode):
                readable_by_all("--classes", path, st)
                self.entries.append((path_relative, st, None))
            else:
                raise Refusal(f"--classes: {path} is a device, FIFO or socket, which an "
                              f"application folder must not hold")

    def link_inside(self, path):
        target = os.readlink(path)
        if os.path.isabs(target):
            raise Refusal(f"--classes: {path} is a link to an absolute path ({target}): "
                          f"only relative links to files in --classes are packed")
        resolved = os.path.realpath(path)
        if os.path.commonpath([resolved, self.real_top]) != self.real_top:
            raise Refusal(f"--classes: {path} is a link that leads out of --classes "
                          f"({target}): only links to files in --classes are packed")
        if not os.path.exists(resolved):
            raise Refusal(f"--classes: {path} is a link to nothing ({target})")
        holder = os.path.realpath(os.path.dirname(path))
        if os.path.isdir(resolved) and os.path.commonpath([resolved, holder]) == resolved:
            raise Refusal(f"--classes: {path} is a link to a folder that holds it ({target}): "
                          f"an endless tree for any program that follows links")
        return target

    def top_names(self):
        return {relative for relative, _, _ in self.entries if os.sep not in relative}


def install_application(pkg, staging, tree):
    app = f"/opt/{pkg.name}"
    staging.copy_tree(tree, app)
    staging.file(f"{app}/launcher", pkg.launcher, 0o755)
    # An administrator's edit of the settings survives upgrades: every format marks it as a
    # configuration file, which the package manager keeps when changed.
    staging.file(f"/etc/{pkg.name}/init.ini", f"{pkg.java_home}\n{pkg.fx_sdk}\n{main_argument(pkg)}\n")
    staging.link(f"{app}/init.ini", f"/etc/{pkg.name}/init.ini")
