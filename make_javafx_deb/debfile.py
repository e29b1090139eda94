"""Writing the .deb: atomically, beside its final name; the tools it runs, each in a process group
that an interruption ends whole."""

import errno
import os
import shutil
import signal
import subprocess
import sys
import tempfile

from .errors import Refusal
from .report import command as show_command


class Interrupted(Exception):
    """A signal that cancels the build: its clean-up runs, then the command dies of it."""

    def __init__(self, signum):
        super().__init__(signum)
        self.signum = signum


def tool_output(command, cwd=None, env=None):
    """Runs a tool for what it prints; its errors, as they stand, explain a failure."""
    show_command(command, env)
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


def run(command, env=None, stdout=sys.stderr):
    """Runs a tool in a process group of its own, which an interruption ends whole; what it
    prints goes to STDOUT, by default the command's standard error, and its errors there too."""
    show_command(command, env)
    process = subprocess.Popen(command, stdout=stdout, stdin=subprocess.DEVNULL,
                               start_new_session=True, env=env)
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


# How dpkg-deb compresses, where the builder's environment does not say. Its threads are its
# own choice: as many as the processors, fewer where the memory available is short.
DPKG_DEB_DEFAULTS = {"DPKG_DEB_COMPRESSOR_TYPE": "xz", "DPKG_DEB_COMPRESSOR_LEVEL": "6"}


def write_atomically(root, final, umask, mtime, level=None):
    """The package of the tree ROOT at FINAL, with the vendor's UMASK; MTIME is the package's
    time, which dpkg-deb writes into its archive's headers too. LEVEL, where given, is the
    compressor's level, over the environment's."""
    def write(partial):
        # xz -6: -7 is 1.2 % smaller for twice the memory. dpkg-deb's xz writes 24 MiB blocks
        # whatever its thread count, so its threads change its time and memory (some 120 MiB
        # each, fixed by the level, whatever the input), never the package's bytes (see
        # doc/measurements.md). A builder who sets dpkg-deb's own variables (dpkg-deb(1)),
        # DPKG_DEB_THREADS_MAX=1 among them, gets what they ask. Before 1.21.10 dpkg-deb's
        # default is xz -6 too.
        env = dict(os.environ)
        for variable, value in DPKG_DEB_DEFAULTS.items():
            env[variable] = env.get(variable) or value
        if level is not None:
            env["DPKG_DEB_COMPRESSOR_LEVEL"] = level
        env["SOURCE_DATE_EPOCH"] = str(mtime)
        # Its one line of output, "building package 'x' in 'x.deb.part'", names a temporary
        # file: the command names the package itself, and dpkg-deb's warnings and errors go to
        # standard error all the same.
        run(["dpkg-deb", "--root-owner-group", "--build", root, partial], env=env,
            stdout=subprocess.DEVNULL)
    return place_atomically(final, umask, write)


def place_atomically(final, umask, write):
    """The file that WRITE(path) writes, at FINAL with the vendor's UMASK: written beside its
    final name and renamed when complete, so that no half-written package ever stands at that
    name."""
    folder, name = os.path.split(final)
    partial = None
    try:
        fd, partial = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=folder)
        os.close(fd)
        write(partial)
        with open(partial, "rb") as f:
            os.fsync(f.fileno())
        os.chmod(partial, 0o666 & ~umask)
        os.replace(partial, final)
        partial = None
    finally:
        if partial:
            os.unlink(partial)
    return final


def command_status(program, body, failed):
    """Runs BODY, the whole of a command, with SIGINT, SIGTERM and SIGHUP cancelling it; its
    status: 0, or 2 for a refusal (one sentence), or 1 for a failure of the system or of a tool
    (FAILED, then why). A cancelled command dies by the signal once BODY has cleaned up."""
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, interrupt)
    try:
        body()
    except Refusal as e:
        print(f"{program}: {e}", file=sys.stderr)
        return 2
    except Interrupted as e:
        signal.signal(e.signum, signal.SIG_DFL)
        print(f"{program}: interrupted by {signal.Signals(e.signum).name}; nothing written",
              file=sys.stderr)
        os.kill(os.getpid(), e.signum)
        return 128 + e.signum
    except (OSError, RuntimeError) as e:
        detail = f"{e.filename}: {e.strerror}" if isinstance(e, OSError) and e.filename else e
        if isinstance(e, OSError) and e.errno in (errno.ENOSPC, errno.EFBIG, errno.EDQUOT):
            detail = f"{detail} (no room on the disk)"
        print(f"{program}: {failed}: {detail}", file=sys.stderr)
        return 1
    return 0
