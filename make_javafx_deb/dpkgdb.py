"""What this machine's dpkg database says of installed packages and the files they hold."""

import os
import re
import subprocess

PACKAGE = re.compile(r"[a-z0-9][a-z0-9+.-]+(?::[a-z0-9-]+)?")
# Paths given to one dpkg-query, far below the length of a command line.
PATHS_AT_ONCE = 256


def dpkg_query(*arguments, failed_is_none=True):
    """What dpkg-query prints, or None where it fails (no such path or package). With
    failed_is_none False, what it prints all the same: --search of several paths fails when
    one is held by no package and still names the holders of the others."""
    try:
        result = subprocess.run(["dpkg-query", *arguments], capture_output=True, text=True,
                                stdin=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    return result.stdout if result.returncode == 0 or not failed_is_none else None


def holders(paths):
    """{path: the package that holds the file} for the PATHS some package holds, each taken as
    written; a path that dpkg reads as a pattern counts only where it names itself. A search
    reads the whole database, a second each on a busy machine: one search serves them all."""
    paths = list(dict.fromkeys(paths))
    found = {}
    for start in range(0, len(paths), PATHS_AT_ONCE):
        chunk = paths[start:start + PATHS_AT_ONCE]
        out = dpkg_query("--search", "--", *chunk, failed_is_none=False) or ""
        for line in out.splitlines():
            for path in chunk:
                packages = line[:-len(path) - 2] if line.endswith(": " + path) else None
                # One package, not a diversion ("diversion by P from: PATH") nor a directory
                # that several share ("P, Q: PATH").
                if packages and PACKAGE.fullmatch(packages):
                    found.setdefault(path, packages.split(":")[0])
    return found


def holders_of_files(paths):
    """{path: the installed package that holds the file PATH, as given or where its links
    lead (/usr/share/java/x.jar is often a link to x-1.2.jar)} for the PATHS one holds."""
    candidates = {path: list(dict.fromkeys([os.path.abspath(path), os.path.realpath(path)]))
                  for path in paths}
    found = holders([c for each in candidates.values() for c in each])
    return {path: next(found[c] for c in each if c in found)
            for path, each in candidates.items() if any(c in found for c in each)}
