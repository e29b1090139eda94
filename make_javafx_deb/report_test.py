"""Tests of what a build tells the vendor on standard error: a timed line per step, a bar on a
terminal only, --quiet and --verbose, the closing summary; standard output stays the package's
path alone."""

import os
import pty
import re
import select
import shlex
import signal
import subprocess
import time

from make_javafx_deb.testing import (DEADLINE_S, MAKE_DEB_ENVIRONMENT, RpmVendor, Vendor,
                                     tool_on_path)

# A step's line: its name, then its time once it ended.
STEP = re.compile(r"(?P<program>make-javafx-(deb|rpm)): (?P<name>.*?) \.\.\.(?P<time> [0-9]+\.[0-9] s)?$")
RPM_SYSTEM_JAVA = ["--java-home", "/usr/lib/jvm/jre-17", "--javafx-sdk", "/opt/javafx-sdk-17",
                   "--depends", "java-17-openjdk"]


def steps(stderr):
    """The names of the steps that ended, in order; every step begun is ended after."""
    # dpkg-deb's own line, where it writes one (its output is standard error's descriptor).
    stderr = re.sub(r"dpkg-deb: building package '[^'\n]*' in '[^'\n]*'\.\n", "", stderr)
    ended, begun = [], []
    for line in stderr.splitlines():
        match = STEP.match(line)
        if match and match["time"]:
            ended.append(match["name"])
        elif match:
            begun.append(match["name"])
    # A line begun and then cut by other output (a tool's own line) is ended by a line of its own.
    assert all(name in ended for name in begun), stderr
    return ended


def test_a_build_in_a_pipe_says_each_step_once_with_its_time_then_what_it_made(tmp_path):
    # Built in the vendor's folder, the package is named from there; from elsewhere, in full.
    deb, rpm = Vendor(tmp_path / "deb"), RpmVendor(tmp_path / "rpm")
    cases = [(deb, [], deb.root, "dpkg-deb", "shop_2.1.0_amd64.deb", "sudo apt-get install",
              "default-jre (>= 2:1.17), openjfx, libopenjfx-jni", "./out/shop_2.1.0_amd64.deb"),
             (rpm, RPM_SYSTEM_JAVA, None, "rpmbuild", "shop-2.1.0-1.x86_64.rpm", "sudo dnf install",
              "java-17-openjdk", f"{rpm.output}/shop-2.1.0-1.x86_64.rpm")]
    for vendor, extra, cwd, packer, name, install, depends, shown in cases:
        result = vendor.run(*extra, cwd=cwd)
        assert result.returncode == 0, result.stderr
        assert result.stdout.count("\n") == 1, result.stdout
        path = result.stdout.strip()
        assert "\r" not in result.stderr and "\x1b" not in result.stderr, result.stderr
        done = steps(result.stderr)
        assert done[:2] == ["reading the inputs", "laying out the application's files"], result.stderr
        assert re.fullmatch(rf"packing [0-9]+\.[0-9] MB \({packer}\)", done[-1]), result.stderr
        said = result.stderr.splitlines()
        summary = said[-3:]
        assert re.fullmatch(rf"{vendor.program}: {re.escape(name)}: [0-9]+\.[0-9] MB, on the system's "
                            rf"Java 17 or later and JavaFX", summary[0]), said
        assert summary[1].startswith(f"{vendor.program}: depends on: {depends}"), said
        # The command as the vendor types it in the folder where the build ran.
        assert summary[2] == f"{vendor.program}: install it with: {install} {shown}", said
        assert os.path.samefile(os.path.join(cwd or "/", shown), path)


def test_quiet_writes_nothing_but_warnings_and_verbose_shows_the_packing_command_as_run(tmp_path):
    for vendor, extra in (Vendor(tmp_path / "deb"), []), (RpmVendor(tmp_path / "rpm"), RPM_SYSTEM_JAVA):
        quiet = vendor.run(*extra, "--quiet")
        assert quiet.returncode == 0 and quiet.stdout.count("\n") == 1, quiet.stderr
        # The tree's classes are no JavaFX application the bytecode tells of: a warning.
        warnings = [line for line in quiet.stderr.splitlines() if line.startswith(f"{vendor.program}: warning: ")]
        assert warnings and not [line for line in quiet.stderr.splitlines()
                                 if line.startswith(vendor.program) and line not in warnings], quiet.stderr
        verbose = vendor.run(*extra, "--verbose")
        assert verbose.returncode == 0 and verbose.stdout.count("\n") == 1, verbose.stderr
        shown = [shlex.split(line.split(": $ ", 1)[1]) for line in verbose.stderr.splitlines()
                 if line.startswith(f"{vendor.program}: $ ")]
        packer = [words for words in shown if "dpkg-deb" in words or "rpmbuild" in words]
        assert len(packer) == 1, verbose.stderr
        # With the variables it is given, its arguments as a shell takes them back.
        words = packer[0]
        settings = dict(w.split("=", 1) for w in words if re.match(r"[A-Z_]+=", w))
        if vendor.program == "make-javafx-deb":
            assert settings["DPKG_DEB_COMPRESSOR_TYPE"] == "xz", words
            assert words[len(settings):len(settings) + 3] == ["dpkg-deb", "--root-owner-group", "--build"]
            assert os.path.dirname(words[-1]) == str(vendor.output) and words[-1].endswith(".part")
        else:
            assert words[len(settings):len(settings) + 2] == ["rpmbuild", "-bb"] and words[-1].endswith("/shop.spec")
        assert "SOURCE_DATE_EPOCH" in settings, words
        assert steps(verbose.stderr)[-1].startswith("packing"), verbose.stderr
    Vendor(tmp_path / "both").refused("--quiet and --verbose", "--quiet", "--verbose")


def under_a_terminal(vendor, *extra):
    """The build with its standard error on a pseudo-terminal, its output in a pipe: (status,
    output, what the terminal received)."""
    main, side = pty.openpty()
    process = subprocess.Popen([*vendor.command, *vendor.arguments(), *extra], stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE, stderr=side, start_new_session=True,
                               env=dict(os.environ, TMPDIR=str(vendor.tmp), **MAKE_DEB_ENVIRONMENT))
    os.close(side)
    received = b""
    deadline = time.monotonic() + DEADLINE_S
    try:
        while time.monotonic() < deadline:
            if select.select([main], [], [], 1)[0]:
                try:
                    chunk = os.read(main, 65536)
                except OSError:  # EIO: the last writer closed the terminal
                    break
                if not chunk:
                    break
                received += chunk
        out = process.stdout.read().decode()
        process.wait(timeout=DEADLINE_S)
    finally:
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        process.stdout.close()
        os.close(main)
    return process.returncode, out, received.decode("utf-8", "replace")


def test_on_a_terminal_only_the_packing_bar_moves_in_place_and_ends_as_the_steps_line(vendor, tmp_path,
                                                                                      monkeypatch):
    # dpkg-deb's tar held back, a megabyte every tenth of a second, as a slow disk would: the bar
    # follows what it has read.
    tool_on_path(tmp_path, monkeypatch, "dpkg-deb",
                 'if [ "$2" = --build ]; then\n'
                 '  tar -cf - -C "$3" . | python3 -c "import sys, time\n'
                 'while sys.stdin.buffer.read(1 << 20): time.sleep(0.1)"\n'
                 'fi\n'
                 'PATH=$REAL_PATH exec dpkg-deb "$@"\n')
    monkeypatch.setenv("DPKG_DEB_COMPRESSOR_TYPE", "none")
    (vendor.classes / "app" / "data.bin").write_bytes(os.urandom(20 << 20))
    status, out, said = under_a_terminal(vendor)
    assert status == 0 and out.count("\n") == 1, said
    frames = re.findall(r"\rmake-javafx-deb: packing [0-9.]+ MB \(dpkg-deb\) \[([#.]+)\] +([0-9]+) %\x1b\[K", said)
    percents = [int(p) for _, p in frames]
    assert len(set(percents)) >= 2 and percents == sorted(percents) and percents[0] < 100, said
    assert all(len(bar) == len(frames[0][0]) for bar, _ in frames), said
    # The bar gives way to the step's line and its time, in place.
    assert re.search(r"\rmake-javafx-deb: packing [0-9.]+ MB \(dpkg-deb\) \.\.\.\x1b\[K [0-9]+\.[0-9] s\r\n", said), said
    assert said.rstrip().splitlines()[-1].startswith("make-javafx-deb: install it with: "), said
    # The same slow packing in a pipe, as a CI log reads it: its line, no bar.
    piped = vendor.run()
    assert piped.returncode == 0 and "\r" not in piped.stderr and "[#" not in piped.stderr, piped.stderr
    assert steps(piped.stderr)[-1].startswith("packing"), piped.stderr
