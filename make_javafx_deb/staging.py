"""The package's tree of files under a private folder (Staging), and the scripts that run as it
is installed and removed."""

import gzip
import os
import stat

from .files import open_checked


class Staging:
    """The package's files under a private folder: every mode set explicitly, so the umask
    decides nothing."""

    def __init__(self, root, mtime):
        self.root = root
        self.mtime = mtime
        # Parts of the scripts every format runs: "installed", once the files are in place on
        # an install or an upgrade; "removing", before they are removed for good.
        self.scripts = {"installed": [], "removing": []}

    def path(self, relative):
        return os.path.join(self.root, relative.lstrip("/"))

    def folder(self, relative):
        path = self.path(relative)
        parts = []
        while not os.path.isdir(path):
            parts.append(path)
            path = os.path.dirname(path)
        for part in reversed(parts):
            os.mkdir(part)
            os.chmod(part, 0o755)
        return self.path(relative)

    def file(self, relative, content, mode=0o644):
        self.folder(os.path.dirname(relative.lstrip("/")))
        path = self.path(relative)
        if isinstance(content, str):
            content = content.encode()
        fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
        with os.fdopen(fd, "wb") as f:
            # Bytes, or the pieces of a large file.
            for piece in [content] if isinstance(content, bytes) else content:
                f.write(piece)
        os.chmod(path, mode)

    def script(self, event, part):
        """Adds PART, shell commands, to what runs at EVENT ("installed" or "removing"), in
        the order given."""
        self.scripts[event].append(part)

    def maintainer_script(self, name, part):
        """Adds PART to the maintainer script NAME (postinst, prerm, postrm): the parts of the
        command's jobs run in turn, in the order given, under one "set -e"."""
        path = self.path(f"/DEBIAN/{name}")
        if not os.path.exists(path):
            self.file(f"/DEBIAN/{name}", "#!/bin/sh\nset -e\n", 0o755)
        with open(path, "a", encoding="utf-8") as f:
            f.write(part)

    def link(self, relative, target):
        self.folder(os.path.dirname(relative.lstrip("/")))
        os.symlink(target, self.path(relative))

    def copy_tree(self, tree, relative_to):
        self.folder(relative_to)
        for relative, st, link in tree.entries:
            destination = os.path.join(relative_to, relative)
            if link is not None:
                self.link(destination, link)
            elif stat.S_ISDIR(st.st_mode):
                self.folder(destination)
            else:
                self.copy_file(os.path.join(tree.top, relative), st, destination)

    def copy_file(self, source, st, relative):
        with open_checked(source, st, "--classes") as f:
            path = self.path(relative)
            out = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o600)
            with os.fdopen(out, "wb") as g:
                while chunk := f.read(1 << 20):
                    g.write(chunk)
            os.chmod(path, 0o644)

    def normalise_modes(self, top):
        """Modes of a tree a tool wrote: folders and programs 0755, other files 0644."""
        for folder, folders, files in os.walk(top):
            os.chmod(folder, 0o755)
            for name in files:
                path = os.path.join(folder, name)
                if not os.path.islink(path):
                    os.chmod(path, 0o755 if os.stat(path).st_mode & 0o111 else 0o644)

    def clamp_times(self):
        for folder, folders, files in os.walk(self.root):
            for name in folders + files:
                os.utime(os.path.join(folder, name), (self.mtime, self.mtime),
                         follow_symlinks=False)


def gzip_bytes(content):
    # Reproducible: no name and no time in the header, as gzip -n writes.
    return gzip.compress(content.encode(), compresslevel=9, mtime=0)
