"""What a command tells the vendor on standard error while it works: a line as each long step
starts, ended by the step's time; on a terminal, a bar that moves where the step's progress is
known; with --verbose each external command as it runs, with --quiet nothing but warnings and
errors. Standard output stays the command's result alone, for scripts.

A step's line is begun while it runs and finished when it ends ("... 4.2 s"), so that a CI log
shows which step is running when a build hangs; whatever else is written meanwhile (a warning,
a tool's output) first ends that line, and the step's end is then a line of its own."""

import contextlib
import os
import shlex
import stat
import sys
import threading
import time

from .errors import program

QUIET, NORMAL, VERBOSE = 0, 1, 2
# How long a step runs before its line is begun, and how often its bar is drawn, in seconds.
ANNOUNCE_S = 0.5
BAR_PERIOD_S = 0.2
BAR_WIDTH = 30


class Terminal:
    """Standard error while a command reports: every write first ends an open step line.
    A tool given its descriptor (a subprocess's output) may write at any time: taking the
    descriptor ends the open line too."""

    def __init__(self, stream):
        self.stream = stream
        self.lock = threading.RLock()
        self.open = None  # the name of the step whose line awaits its end
        self.drawn = False  # the open line is a bar, drawn again with \r

    def write(self, text):
        with self.lock:
            self.end_open_line()
            return self.stream.write(text)

    def fileno(self):
        with self.lock:
            self.end_open_line()
            self.stream.flush()
            return self.stream.fileno()

    def end_open_line(self):
        if self.open is not None:
            # A bar gives way to the step's name, which stays above what follows.
            self.stream.write(f"\r{self.open} ...\x1b[K\n" if self.drawn else "\n")
            self.open = None
            self.drawn = False

    def __getattr__(self, name):
        return getattr(self.stream, name)


level = [NORMAL]


@contextlib.contextmanager
def reporting(chosen):
    """Standard error as the reporting Terminal for the command's run, at level CHOSEN."""
    level[0] = chosen
    before = sys.stderr
    sys.stderr = Terminal(before)
    try:
        yield
    finally:
        sys.stderr = before


def level_of(values):
    """QUIET, NORMAL or VERBOSE, as the options --quiet and --verbose choose."""
    return QUIET if values.get("quiet") else VERBOSE if values.get("verbose") else NORMAL


def _terminal():
    return sys.stderr if isinstance(sys.stderr, Terminal) else None


def note(text):
    """A line that explains the result, not a warning: left out by --quiet."""
    if level[0] >= NORMAL:
        print(f"{program()}: {text}", file=sys.stderr)


def command(argv, env=None):
    """An external command about to run, as a shell would take it, with the variables ENV
    sets apart from the command's own: shown by --verbose."""
    if level[0] >= VERBOSE:
        words = [f"{k}={v}" for k, v in sorted((env or {}).items()) if os.environ.get(k) != v]
        print(f"{program()}: $ {shlex.join(words + [str(a) for a in argv])}", file=sys.stderr,
              flush=True)


def megabytes(size):
    return f"{size / 1e6:.1f} MB"


def seconds(elapsed):
    return f"{elapsed:.1f} s"


@contextlib.contextmanager
def step(text, progress=None):
    """A step that may take more than a second, named by TEXT and timed: one line. A step
    still running after ANNOUNCE_S has its line begun then, so that a log shows what runs when
    a build hangs; a quicker one writes it whole as it ends, and a quick one that fails leaves
    its refusal the only line. PROGRESS, where given, returns the fraction done (0 to 1) or
    None while unknown: on a terminal a bar shows it, redrawn in place."""
    terminal = _terminal()
    if terminal is None or level[0] < NORMAL:
        yield
        return
    started = time.monotonic()
    name = f"{program()}: {text}"
    bar = progress if terminal.stream.isatty() else None
    done = threading.Event()
    watcher = threading.Thread(target=watch, args=(terminal, name, bar, done), daemon=True)
    watcher.start()
    failed = True
    try:
        yield
        failed = False
    finally:
        done.set()
        watcher.join()
        end_step(terminal, name, time.monotonic() - started, failed)


def end_step(terminal, name, elapsed, failed):
    ending = f" {'failed after ' if failed else ''}{seconds(elapsed)}\n"
    with terminal.lock:
        if terminal.open == name:
            erase = f"\r{name} ...\x1b[K" if terminal.drawn else ""
            terminal.stream.write(erase + ending)
            terminal.open = None
            terminal.drawn = False
        elif not failed:
            terminal.end_open_line()
            terminal.stream.write(f"{name} ...{ending}")
        terminal.stream.flush()


def watch(terminal, name, progress, done):
    """Begins the step's line once it has run ANNOUNCE_S; on a terminal, redraws it with the
    bar of PROGRESS until the step ends."""
    if done.wait(ANNOUNCE_S):
        return
    with terminal.lock:
        if terminal.open is None:
            terminal.stream.write(f"{name} ...")
            terminal.stream.flush()
            terminal.open = name
    best = 0.0
    while progress and not done.wait(BAR_PERIOD_S):
        try:
            fraction = progress()
        except OSError:
            fraction = None
        if fraction is None:
            continue
        # Never backwards: a tool's counters go with it when it ends.
        best = fraction = min(max(fraction, best), 1.0)
        with terminal.lock:
            # Other output ended the step's line: the bar goes on in a line of its own after it.
            if terminal.open is None:
                terminal.open = name
            if terminal.open != name:
                continue
            room = columns(terminal.stream) - len(name) - 9
            width = max(0, min(BAR_WIDTH, room))
            filled = round(fraction * width)
            shown = f" [{'#' * filled}{'.' * (width - filled)}]" if width >= 10 else ""
            terminal.stream.write(f"\r{name}{shown} {fraction * 100:3.0f} %\x1b[K")
            terminal.stream.flush()
            terminal.drawn = True


def columns(stream):
    """The terminal's width, or 80 where it tells none (a new pseudo-terminal says 0)."""
    try:
        return os.get_terminal_size(stream.fileno()).columns or 80
    except OSError:
        return 80


def summary(lines):
    """The closing lines: what was made, for whom, and how to install it."""
    for line in lines:
        note(line)


# --- progress that can be read from outside a tool -----------------------------------------

def descendants(named):
    """PIDs of the command's descendants whose program is one of NAMED."""
    parents, names = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat", "rb") as f:
                line = f.read()
        except OSError:
            continue  # ended meanwhile
        # The name in parentheses may hold anything; the parent's PID follows it.
        names[int(entry)] = line[line.index(b"(") + 1:line.rindex(b")")].decode("utf-8", "replace")
        parents[int(entry)] = int(line[line.rindex(b")") + 2:].split()[1])
    me = os.getpid()

    def below_me(pid):
        seen = 0
        while pid in parents and seen < 64:
            pid, seen = parents[pid], seen + 1
            if pid == me:
                return True
        return False
    return [pid for pid, name in names.items() if name in named and below_me(pid)]


def bytes_read(pids):
    """Bytes the processes PIDS have read so far (their I/O counters' rchar)."""
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/io", encoding="ascii") as f:
                total += next(int(line.split()[1]) for line in f if line.startswith("rchar:"))
        except (OSError, StopIteration):
            continue
    return total


def reading_progress(named, size):
    """The fraction of SIZE bytes that the command's descendant tools NAMED have read: the
    progress of a packing tool reading the package's files."""
    def fraction():
        return bytes_read(descendants(named)) / size if size else None
    return fraction


def tree_size(root):
    """The bytes of the regular files under ROOT, each counted once however many links it has."""
    seen = {}
    for top, _, files in os.walk(root):
        for name in files:
            st = os.lstat(os.path.join(top, name))
            if stat.S_ISREG(st.st_mode):
                seen[st.st_dev, st.st_ino] = st.st_size
    return sum(seen.values())
