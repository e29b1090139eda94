"""What the tests of make-javafx-deb share: a vendor's build tree that runs the command as a
vendor's build calls it, as a program, on throw-away trees (every refusal must leave nothing
behind: no package, no temporary file); readers of the package; small JARs, JDKs, JavaFX SDKs
and library packages made for the test."""

import os
import re
import shutil
import signal
import stat
import struct
import subprocess
import sys
import time
import zipfile
import zlib

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# The command under test: MAKE_DEB names the program (the built single file, say); without it,
# the package of this checkout.
MAKE_DEB_COMMAND = [os.environ["MAKE_DEB"]] if os.environ.get("MAKE_DEB") else [
    sys.executable, "-m", "make_javafx_deb"]
MAKE_DEB_ENVIRONMENT = {} if os.environ.get("MAKE_DEB") else {"PYTHONPATH": REPO}
# Its companion for RPM packages: MAKE_RPM, or the same package's other entry.
MAKE_RPM_COMMAND = [os.environ["MAKE_RPM"]] if os.environ.get("MAKE_RPM") else [
    sys.executable, "-c", "from make_javafx_deb.__main__ import run_rpm; run_rpm()"]
# Any program of this machine's architecture stands in for the launcher; the real one is used
# where the test command gives it.
LAUNCHER = os.environ.get("LAUNCHER") or "/bin/true"
HOST_ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                           check=True).stdout.strip()
DEADLINE_S = 60
# A dynamically linked program of this machine stands in for a bundled native library.
DYNAMIC_ELF = "/bin/true"
# The users of the keys that the tests make: the vendor's, and another.
VENDOR = "Shop Software <release@shop.example>"
OTHER = "Someone Else <other@elsewhere.example>"


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x1f\x6f\x8b" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Vendor:
    """A vendor's build tree: classes, an icon, a launcher; and the package made of them."""

    command = MAKE_DEB_COMMAND
    program = "make-javafx-deb"

    def __init__(self, root):
        self.root = root
        self.classes = root / "classes"
        (self.classes / "app").mkdir(parents=True)
        (self.classes / "app" / "Main.class").write_bytes(b"\xca\xfe\xba\xbe stands for a class")
        (self.classes / "app" / "view.fxml").write_text("<view/>\n")
        self.icon = root / "icon.svg"
        self.icon.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"/>\n')
        self.launcher = root / "launcher"
        self.launcher.write_bytes(open(LAUNCHER, "rb").read())
        self.launcher.chmod(0o755)
        self.output = root / "out"
        # A private temporary folder shows what the command leaves behind.
        self.tmp = root / "tmp"
        self.tmp.mkdir()

    def arguments(self, **override):
        options = {"name": "shop", "version": "2.1.0",
                   "maintainer": "Shop Software <support@shop.example>",
                   "description": "point-of-sale client", "main-class": "app.Main",
                   "classes": self.classes, "launcher": self.launcher, "icon": self.icon,
                   "output": self.output}
        options.update(override)
        arguments = []
        for key, value in options.items():
            if value is not None:
                arguments += [f"--{key}", str(value)]
        return arguments

    def start(self, *extra, umask=None, limit_file_size=None, cwd=None, **override):
        def prepare():
            if umask is not None:
                os.umask(umask)
            if limit_file_size is not None:
                import resource
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        return subprocess.Popen([*self.command, *self.arguments(**override), *extra],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, TMPDIR=str(self.tmp), **MAKE_DEB_ENVIRONMENT),
                                preexec_fn=prepare, start_new_session=True, cwd=cwd)

    def run(self, *extra, deadline=DEADLINE_S, **kwargs):
        process = self.start(*extra, **kwargs)
        try:
            out, err = process.communicate(timeout=deadline)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise
        return subprocess.CompletedProcess(process.args, process.returncode, out, err)

    def build(self, *extra, **kwargs):
        result = self.run(*extra, **kwargs)
        assert result.returncode == 0, result.stderr
        deb = result.stdout.splitlines()[-1]
        assert os.path.isfile(deb)
        return deb

    def refused(self, why, *extra, keep=(), **kwargs):
        """The command refuses with a message that names WHY, and writes nothing."""
        result = self.run(*extra, **kwargs)
        assert result.returncode == 2, (result.returncode, result.stderr)
        assert result.stderr.startswith(f"{self.program}: ") and why in result.stderr, result.stderr
        self.assert_nothing_left(keep)
        return result.stderr

    def assert_nothing_left(self, keep=()):
        assert sorted(os.listdir(self.tmp)) == [], "temporary files left behind"
        if self.output.exists():
            assert sorted(os.listdir(self.output)) == sorted(keep)


class RpmVendor(Vendor):
    """The same build tree, packed by make-javafx-rpm."""

    command = MAKE_RPM_COMMAND
    program = "make-javafx-rpm"


def tool_on_path(tmp_path, monkeypatch, name, script):
    """A tool NAME, the shell SCRIPT, found first on PATH; PATH as it was is in $REAL_PATH."""
    tools = tmp_path / "tools"
    tools.mkdir()
    (tools / name).write_text(f"#!/bin/sh\nREAL_PATH={os.environ['PATH']}\n{script}")
    (tools / name).chmod(0o755)
    monkeypatch.setenv("PATH", f"{tools}:{os.environ['PATH']}")


def running(pid):
    """Whether PID runs: neither gone nor a zombie that its new parent has yet to reap."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def interrupt_while_tool_runs(vendor, pid_file, signum, *extra, told=None):
    """Starts VENDOR's build, waits until the tool it runs writes PID_FILE (the processes it
    started, separated by blanks), sends the command SIGNUM: the command dies by it, leaving
    nothing behind, and those processes end with it. With TOLD, a file the tool writes when it
    is told to end and goes on, the command is sent SIGNUM again once it is there."""
    process = vendor.start(*extra)
    started = []
    try:
        deadline = time.monotonic() + DEADLINE_S
        while not pid_file.exists():
            assert process.poll() is None and time.monotonic() < deadline, "the tool never ran"
            time.sleep(0.01)
        started = [int(pid) for pid in pid_file.read_text().split()]
        os.kill(process.pid, signum)
        if told:
            while not told.exists():
                assert process.poll() is None and time.monotonic() < deadline, "the tool was not told to end"
                time.sleep(0.01)
            os.kill(process.pid, signum)
        process.communicate(timeout=DEADLINE_S)
        assert process.returncode == -signum
        vendor.assert_nothing_left()
        deadline = time.monotonic() + 5
        while any(running(pid) for pid in started) and time.monotonic() < deadline:
            time.sleep(0.05)
        assert not [pid for pid in started if running(pid)]
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
        for pid in started:
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def contents(deb):
    """Type, mode and path of each member: 'drwxr-xr-x ./opt/'."""
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True)
    return sorted(f"{line.split()[0]} {line.split(None, 5)[5]}" for line in listing.stdout.splitlines())


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.rstrip("\n")


def member(deb, path):
    """The text of one file of the package."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    return subprocess.run(["tar", "-xOf", "-", "." + path], input=data, capture_output=True,
                          check=True).stdout.decode()


def elf_library(path, machine):
    """The start of an ELF shared library for the given e_machine: all that is read of it."""
    path.write_bytes(b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack("<HH", 3, machine) + b"\0" * 44)


def fake_jdk(root, version="17.0.9", machine=None):
    """A JDK as far as the checks before linking look: release, jmods, libjvm.so."""
    (root / "jmods").mkdir(parents=True)
    (root / "jmods" / "java.base.jmod").write_bytes(b"JM\x01\x00")
    (root / "lib" / "server").mkdir(parents=True)
    libjvm = root / "lib" / "server" / "libjvm.so"
    if machine is None:
        libjvm.write_bytes(open(DYNAMIC_ELF, "rb").read())
    else:
        elf_library(libjvm, machine)
    (root / "release").write_text(f'JAVA_VERSION="{version}"\n')
    return root


def fake_javafx_sdk(root, machine=None, modules=("base", "controls", "fxml", "graphics", "media",
                                                 "swing", "web")):
    (root / "lib").mkdir(parents=True)
    for module in modules:
        (root / "lib" / f"javafx.{module}.jar").write_bytes(b"PK\x05\x06" + b"\0" * 18)
    glass = root / "lib" / "libglass.so"
    if machine is None:
        glass.write_bytes(open(DYNAMIC_ELF, "rb").read())
    else:
        elf_library(glass, machine)
    return root


def library_deb(folder, arch, files):
    """A Debian package of libraries: FILES maps paths in it to contents."""
    tree = folder / f"tree-{arch}"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(
        f"Package: libfake\nVersion: 1\nArchitecture: {arch}\nMaintainer: A <a@example.org>\n"
        f"Description: fake\n")
    for path, content in files.items():
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        (tree / path).write_bytes(content)
    folder.mkdir(exist_ok=True)
    subprocess.run(["dpkg-deb", "--build", "--root-owner-group", str(tree),
                    str(folder / f"libfake_1_{arch}.deb")], check=True, capture_output=True)
    return folder


def make_jar(path, entries, manifest="Manifest-Version: 1.0\r\n\r\n"):
    """A JAR of {name: bytes or text} (or of pairs, to hold a name twice); a name ending in
    '@' is stored as a symbolic link."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as jar:
        if manifest is not None:
            jar.writestr("META-INF/MANIFEST.MF", manifest)
        for name, content in getattr(entries, "items", lambda: entries)():
            if name.endswith("@"):
                info = zipfile.ZipInfo(name[:-1])
                info.create_system = 3
                info.external_attr = (stat.S_IFLNK | 0o777) << 16
                jar.writestr(info, content)
            else:
                jar.writestr(name, content)
    return path


def unpacked(vendor, deb):
    root = vendor.root / "unpacked"
    shutil.rmtree(root, ignore_errors=True)
    subprocess.run(["dpkg-deb", "-x", deb, root], check=True, timeout=DEADLINE_S)
    return root


def app_files(root):
    """Every file of the class folder but the package's own, with its text."""
    app = root / "opt" / "shop"
    return {str(p.relative_to(app)): p.read_bytes().decode(errors="replace") for p in sorted(app.rglob("*"))
            if p.is_file() and not p.is_symlink() and p.name != "launcher"
            and p.relative_to(app).parts[0] != "class-data"}


def gpg(home, *arguments):
    """gpg on the keyring HOME; what it prints."""
    return subprocess.run(["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
                           *arguments], env=dict(os.environ, GNUPGHOME=str(home)), check=True,
                          capture_output=True, timeout=DEADLINE_S).stdout


def make_keys(home, public_only):
    """The vendor's key and another in the keyring HOME, their exports beside it, and the other
    key's public part alone in the keyring PUBLIC_ONLY."""
    keys = {"env": dict(os.environ, GNUPGHOME=str(home)), "public-only-home": public_only}
    for user in (VENDOR, OTHER):
        gpg(home, "--quick-gen-key", user, "ed25519", "sign", "never")
        keys[user] = home / f"{user.split()[0].lower()}.gpg"
        keys[user].write_bytes(gpg(home, "--export", user))
    exports = {"vendor.asc": ("--armor", "--export", VENDOR),
               "vendor-secret.asc": ("--armor", "--export-secret-keys", VENDOR),
               "vendor-secret.gpg": ("--export-secret-keys", VENDOR),
               "both.gpg": ("--export",)}
    for name, arguments in exports.items():
        keys[name] = home / name
        keys[name].write_bytes(gpg(home, *arguments))
    gpg(public_only, "--import", str(keys[OTHER]))
    return keys


def end_agents(*homes):
    for home in homes:
        subprocess.run(["gpgconf", "--kill", "all"], env=dict(os.environ, GNUPGHOME=str(home)),
                       capture_output=True, timeout=DEADLINE_S)


# --- a command's --help and manual page -----------------------------------------------------

def is_heading(lines, i):
    """The help text's section headings, as the manual page is made of it (manpage.py)."""
    return i > 0 and not lines[i - 1].strip() and re.fullmatch(r"\S.*:", lines[i]) is not None


def check_help_explains_options(text, options, spoken_of_elsewhere=()):
    """TEXT, a command's --help, explains each of its OPTIONS and --help, and names no other."""
    entries = re.findall(r"^  (-.*)\n((?:      \S.*\n)*)", text, re.M)
    named = [name for term, _ in entries for name in re.findall(r"(?:^|, )(--?[a-z][a-z-]*)", term)]
    assert sorted({n for n in named if n.startswith("--")}) == sorted(
        {f"--{option}" for option in options} | {"--help"})
    assert "-h" in named
    for term, explanation in entries:
        assert len(explanation.split()) >= 5, f"{term} is not explained"
    spoken_of = set(re.findall(r"(?<![\w-])--[a-z][a-z-]*[a-z]", text)) - set(spoken_of_elsewhere)
    assert spoken_of <= set(named), spoken_of - set(named)


def check_manual_page(page, text, program):
    """PAGE, rendered by groff without complaint, says word for word what TEXT (--help) says."""
    rendered = subprocess.run(["groff", "-man", "-Tascii", "-rLL=1000n", "-P-b", "-P-u", page],
                              capture_output=True, text=True, check=True, timeout=DEADLINE_S,
                              env=dict(os.environ, GROFF_NO_SGR="1"))
    assert rendered.stderr == ""
    # Header and footer apart, the sections' headings stand at the start of a line.
    man_lines = [line for line in rendered.stdout.splitlines() if line.strip()][1:-1]
    man_headings = [line for line in man_lines if not line.startswith(" ")]
    man_words = " ".join(line for line in man_lines if line.startswith(" ")).split()
    lines = text.splitlines()
    headings = [lines[i][:-1].upper() for i in range(len(lines)) if is_heading(lines, i)]
    assert man_headings == ["NAME"] + ["SYNOPSIS" if h == "USAGE" else h for h in headings]
    summary = lines[0].rstrip(".")
    words = " ".join(line for i, line in enumerate(lines) if i and not is_heading(lines, i)).split()
    assert man_words == [program, "-", *(summary[:1].lower() + summary[1:]).split(), *words]
