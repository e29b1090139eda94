"""Writing the .deb: atomically, beside its final name; the tools it runs, each in a process group
that an interruption ends whole."""

import os
import shutil
import signal
import subprocess
import sys
import tempfile


class Interrupted(Exception):
    """A signal that cancels the build: its clean-up runs, then the command dies of it."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def tool_output(command, cwd=None, env=None):
    """Runs a tool for what it prints; its errors, as they stand, explain a failure."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               stdin=subprocess.DEVNULL, start_new_session=True, text=True,
                               cwd=cwd, env=env)
    try:
        out, err = process.communicate()
    finally:
        end_process_group(process)
    if process.returncode != 0:
        raise RuntimeError(f"{os.path.basename(command[0])} failed: {err.strip() or out.strip()}")
    return out


def run(command):
    """Runs a tool in a process group of its own, which an interruption ends whole."""
    process = subprocess.Popen(command, stdout=sys.stderr, stdin=subprocess.DEVNULL,
                               start_new_session=True)
    try:
        status = process.wait()
    finally:
        end_process_group(process)
    if status != 0:
        raise RuntimeError(f"{command[0]} failed with status {status}")


def end_process_group(process):
    """Ends a tool that an interruption left running, with whatever it started."""
    if process.poll() is None:
        os.killpg(process.pid, signal.SIGTERM)
        try:
            process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()


def remove_tree(root):
    def writable(function, path, _):
        os.chmod(os.path.dirname(path), 0o700)
        function(path)
    shutil.rmtree(root, onerror=writable)


def interrupt(signum, _frame):
    # The clean-up that follows must not be cut short by a second signal.
    for other in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(other, signal.SIG_IGN)
    raise Interrupted(signum)


def write_atomically(root, final, umask):
    """The package of the tree ROOT at FINAL, with the vendor's UMASK."""
    # Written beside its final name and renamed when complete, so that no half-written
    # package ever stands at that name.
    folder, name = os.path.split(final)
    partial = None
    try:
        fd, partial = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=folder)
        os.close(fd)
        run(["dpkg-deb", "--root-owner-group", "--build", root, partial])
        with open(partial, "rb") as f:
            os.fsync(f.fileno())
        os.chmod(partial, 0o666 & ~umask)
        os.replace(partial, final)
        partial = None
    finally:
        if partial:
            os.unlink(partial)
    return final
