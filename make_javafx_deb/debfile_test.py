"""Tests of writing the .deb: a failed or cancelled build leaves nothing behind."""

import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

import pytest

from make_javafx_deb.testing import (DEADLINE_S, MAKE_DEB_COMMAND, MAKE_DEB_ENVIRONMENT, RpmVendor,
                                     Vendor, interrupt_while_tool_runs, tool_on_path)


def test_a_failed_build_keeps_the_good_package_at_its_name(vendor):
    good = vendor.build()
    with open(good, "rb") as f:
        good_bytes = f.read()
    (vendor.classes / "a\nb").write_text("x\n")
    vendor.refused("line end", keep=[os.path.basename(good)])
    os.unlink(vendor.classes / "a\nb")
    # A file-size limit below the package's size stands for a full file system.
    result = vendor.run(limit_file_size=len(good_bytes) // 2, version="2.1.0")
    assert result.returncode == 1 and "make-javafx-deb: the package was not built" in result.stderr, result.stderr
    vendor.assert_nothing_left(keep=[os.path.basename(good)])
    with open(good, "rb") as f:
        assert f.read() == good_bytes


@pytest.mark.parametrize("kind, options, package", [
    (Vendor, [], "shop_2.1.0_*.deb"),
    (RpmVendor, ["--java-home", "/usr/lib/jvm/jre-17", "--javafx-sdk", "/usr/lib/openjfx",
                 "--depends", "java-17-openjdk"], "shop-2.1.0-1.*.rpm"),
])
def test_a_build_prints_the_package_and_the_commands_own_lines_only(tmp_path, kind, options, package):
    # dpkg-deb says "building package 'shop' in '….deb.part'": a temporary file that the
    # vendor never sees, on every build; rpmbuild says more.
    vendor = kind(tmp_path)
    result = vendor.run("--homepage", "https://shop.example", "--wm-class", "app.Main", *options)
    assert result.returncode == 0, result.stderr
    printed = result.stdout.splitlines()
    assert len(printed) == 1 and printed == [str(p) for p in vendor.output.glob(package)], result.stdout
    assert [line for line in result.stderr.splitlines()
            if not line.startswith(f"{vendor.program}: ")] == [], result.stderr
    assert ".part" not in result.stderr and str(vendor.tmp) not in result.stderr, result.stderr


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGINT, signal.SIGHUP])
def test_a_cancelled_build_stops_and_cleans_up(vendor, signum):
    for i in range(4000):
        (vendor.classes / "app" / f"C{i}.class").write_bytes(b"\xca\xfe\xba\xbe" * 256)
    process = vendor.start()
    deadline = time.monotonic() + DEADLINE_S
    # Cancelled while it copies: once its temporary folder holds some of the classes.
    while not any(len(files) > 100 for _, _, files in os.walk(vendor.tmp)):
        assert process.poll() is None and time.monotonic() < deadline, "the build ended before it was cancelled"
        time.sleep(0.01)
    os.kill(process.pid, signum)
    try:
        process.communicate(timeout=DEADLINE_S)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
    assert process.returncode == -signum
    vendor.assert_nothing_left()
    # Nothing of its group goes on writing.
    with pytest.raises(ProcessLookupError):
        os.killpg(process.pid, 0)


def test_a_build_that_fails_while_dpkg_deb_writes_leaves_nothing_it_created(vendor):
    good = vendor.build()
    with open(good, "rb") as f:
        good_bytes = f.read()
    # Noise as large as the largest file the build copies: a file-size limit just above it lets
    # every copy through and stops dpkg-deb while it writes the package, which is larger.
    size = max(os.path.getsize(vendor.launcher), 64 << 10)
    (vendor.classes / "app" / "Noise.class").write_bytes(os.urandom(size))
    result = vendor.run(limit_file_size=size + 4096)
    assert result.returncode == 1 and "dpkg-deb failed" in result.stderr, result.stderr
    vendor.assert_nothing_left(keep=[os.path.basename(good)])
    with open(good, "rb") as f:
        assert f.read() == good_bytes
    # The output folders it created for the package go with it.
    result = vendor.run(limit_file_size=size + 4096, output=vendor.root / "new" / "out")
    assert result.returncode == 1 and "dpkg-deb failed" in result.stderr, result.stderr
    assert not (vendor.root / "new").exists()
    vendor.assert_nothing_left(keep=[os.path.basename(good)])


def dpkg_deb_on_path(tmp_path, monkeypatch, script):
    """A dpkg-deb, the shell SCRIPT, found first on PATH; PATH as it was is in $REAL_PATH."""
    tool_on_path(tmp_path, monkeypatch, "dpkg-deb", script)


def test_an_interrupt_while_dpkg_deb_writes_ends_dpkg_deb(vendor, tmp_path, monkeypatch):
    pid_file = tmp_path / "dpkg-deb.pid"
    # A dpkg-deb that writes for as long as it is let.
    dpkg_deb_on_path(tmp_path, monkeypatch, f"echo $$ >{pid_file}.part && mv {pid_file}.part {pid_file}\n"
                                            f"exec sleep {DEADLINE_S} </dev/null >/dev/null 2>&1\n")
    interrupt_while_tool_runs(vendor, pid_file, signal.SIGINT)


@pytest.mark.parametrize("asked, options, threads, xz_memory", [
    # By default xz -6, on the threads dpkg-deb chooses: they change its memory, not the bytes.
    ({}, (), "unset", (8 << 20, 9 << 20)),
    # dpkg-deb's own variables, which a builder sets on purpose, reach it.
    ({"DPKG_DEB_THREADS_MAX": "1", "DPKG_DEB_COMPRESSOR_LEVEL": "9"}, (), "1", (64 << 20, 65 << 20)),
    # The level asked on the command line, over the environment's.
    ({"DPKG_DEB_COMPRESSOR_LEVEL": "9"}, ("--compression-level", "1"), "unset", (0, 2 << 20)),
])
def test_dpkg_deb_compresses_with_xz_6_on_its_own_threads_unless_the_builder_asks(
        vendor, tmp_path, monkeypatch, asked, options, threads, xz_memory):
    seen = tmp_path / "dpkg-deb.seen"
    dpkg_deb_on_path(tmp_path, monkeypatch, f"echo \"${{DPKG_DEB_THREADS_MAX-unset}} $*\" >>{seen}\n"
                                            f"PATH=$REAL_PATH exec dpkg-deb \"$@\"\n")
    for variable in ("DPKG_DEB_THREADS_MAX", "DPKG_DEB_COMPRESSOR_TYPE", "DPKG_DEB_COMPRESSOR_LEVEL"):
        monkeypatch.delenv(variable, raising=False)
    for variable, value in asked.items():
        monkeypatch.setenv(variable, value)
    deb = vendor.build(*options)
    seen_threads, *arguments = seen.read_text().split()
    assert seen_threads == threads or f"--threads-max={threads}" in arguments, seen.read_text()
    members = subprocess.run(["ar", "t", deb], capture_output=True, text=True, check=True).stdout.split()
    assert "data.tar.xz" in members, members
    data = tmp_path / "data.tar.xz"
    data.write_bytes(subprocess.run(["ar", "p", deb, "data.tar.xz"], capture_output=True, check=True).stdout)
    listing = subprocess.run(["xz", "--robot", "--list", "-vv", str(data)], capture_output=True, text=True,
                             check=True).stdout
    # Decompressing what xz -6 made takes 9 MiB (its 8 MiB dictionary), -9's 65 MiB, -1's 2 MiB.
    memory = next(int(line.split("\t")[1]) for line in listing.splitlines() if line.startswith("summary"))
    assert xz_memory[0] < memory <= xz_memory[1], listing


def test_the_package_owns_its_files_to_root_whoever_builds_it():
    # Built by a user who is not root: nobody, when the test runs as root.
    root = pathlib.Path(tempfile.mkdtemp(prefix="make-javafx-deb-user-"))
    try:
        vendor = Vendor(root)
        as_user = []
        if os.geteuid() == 0:
            root.chmod(0o755)
            for folder, folders, files in os.walk(root):
                for name in [folder] + [os.path.join(folder, n) for n in folders + files]:
                    os.lchown(name, 65534, 65534)
            as_user = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"]
        result = subprocess.run([*as_user, *MAKE_DEB_COMMAND, *vendor.arguments()], capture_output=True,
                                text=True, timeout=DEADLINE_S,
                                env=dict(os.environ, TMPDIR=str(vendor.tmp), **MAKE_DEB_ENVIRONMENT))
        assert result.returncode == 0, result.stderr
        listing = subprocess.run(["dpkg-deb", "-c", result.stdout.splitlines()[-1]], capture_output=True,
                                 text=True, check=True).stdout.splitlines()
        assert listing and all(line.split()[1] == "root/root" for line in listing), listing
    finally:
        shutil.rmtree(root)


def test_an_interrupt_ends_dpkg_deb_with_its_children_and_a_second_one_does_not_cut_the_clean_up_short(
        vendor, tmp_path, monkeypatch):
    """A dpkg-deb that outlives SIGTERM, with a child that ignores it, is killed with that child;
    a second Ctrl-C meanwhile changes nothing."""
    pids, terms = tmp_path / "pids", tmp_path / "terms"
    dpkg_deb_on_path(tmp_path, monkeypatch, f"""trap 'echo TERM >>{terms}' TERM
(trap '' TERM; exec sleep {DEADLINE_S} </dev/null >/dev/null 2>&1) &
echo $$ $! >{pids}.part && mv {pids}.part {pids}
while :; do sleep 0.1; done
""")
    # Told to end, dpkg-deb goes on: the command waits for it, and is interrupted again.
    interrupt_while_tool_runs(vendor, pids, signal.SIGINT, told=terms)


@pytest.mark.parametrize("umask", [0o002, 0o022, 0o027, 0o077])
def test_the_package_file_and_the_folders_made_for_it_take_the_builders_umask(vendor, umask):
    output = vendor.root / "new" / "out"
    deb = vendor.build(umask=umask, output=output)
    assert os.stat(deb).st_mode & 0o7777 == 0o666 & ~umask
    for folder in (output, output.parent):
        assert folder.stat().st_mode & 0o7777 == 0o777 & ~umask, folder
