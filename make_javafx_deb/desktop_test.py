"""Tests of --java-options: what the command on PATH and the desktop entry hand the runtime."""

import os
import shutil
import subprocess
import time

import pytest

from make_javafx_deb.testing import DEADLINE_S, unpacked


RECORDER = ('#!/bin/sh\nd=$(dirname "$0")\n'
            'printf "%s" "$JDK_JAVA_OPTIONS" >"$d/recording" && mv "$d/recording" "$d/recorded"\n')
JAVA_OPTIONS = [
    "--add-exports javafx.controls/com.sun.javafx.scene.control.behavior=ALL-UNNAMED",
    "-Dapp.title=\"Shop & Till\" -Dapp.home='$HOME' -Dx=`id` -Dp=100% -Dq=%f -Db=a\\\\b\\",
]


def recorded(app, start):
    """JDK_JAVA_OPTIONS as the program started in place of the launcher found it."""
    result = app / "recorded"
    if result.exists():
        result.unlink()
    start()
    deadline = time.monotonic() + DEADLINE_S
    while not result.exists():
        assert time.monotonic() < deadline, "the command never started the launcher"
        time.sleep(0.05)
    return result.read_text()


@pytest.mark.parametrize("options", JAVA_OPTIONS)
def test_java_options_reach_the_runtime_as_given(vendor, options):
    root = unpacked(vendor, vendor.build("--java-options", options))
    app = root / "opt" / "shop"
    assert (root / "etc" / "shop" / "init.ini").read_text().count("\n") == 3
    (app / "launcher").write_text(RECORDER)
    # The package's paths, moved to where it was unpacked.
    command = root / "usr" / "bin" / "shop"
    command.write_text(command.read_text().replace("/opt/shop", str(app)))
    entry = root / "usr" / "share" / "applications" / "shop.desktop"
    entry.write_text(entry.read_text().replace("/opt/shop", str(app)))

    def run_command(user_value=None):
        env = {k: v for k, v in os.environ.items() if k != "JDK_JAVA_OPTIONS"}
        if user_value is not None:
            env["JDK_JAVA_OPTIONS"] = user_value
        return lambda: subprocess.run(["sh", str(command)], env=env, check=True, timeout=DEADLINE_S)

    assert recorded(app, run_command()) == options
    assert recorded(app, run_command("")) == options
    assert recorded(app, run_command("-Xmx1g '-Dq=a b'")) == options + " -Xmx1g '-Dq=a b'"
    for tool in ("desktop-file-validate", "gio"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} is not installed (Debian packages desktop-file-utils, libglib2.0-bin)")
    subprocess.run(["desktop-file-validate", str(entry)], check=True, timeout=DEADLINE_S)
    # GLib reads the entry's Exec as desktops do.
    launch = lambda: subprocess.run(["gio", "launch", str(entry)], check=True, timeout=DEADLINE_S)
    assert recorded(app, launch) == options


def test_java_options_that_cannot_be_passed_safely_are_refused(vendor):
    for value in ("-Da=1\n-Db=2", "-Da=\t1", "-Da=\x1b[31m"):
        vendor.refused("--java-options", "--java-options", value)


STAND_IN = ('#!/bin/sh\nd=$(dirname "$0")\n'
            'printf "%s %s" "$(pwd -P)" $$ >"$d/recording" && mv "$d/recording" "$d/recorded"\n')


def test_the_command_and_the_desktop_entry_start_the_launcher_in_its_folder(vendor, tmp_path):
    root = unpacked(vendor, vendor.build())
    app = root / "opt" / "shop"
    (app / "launcher").write_text(STAND_IN)
    command = root / "usr" / "bin" / "shop"
    command.write_text(command.read_text().replace("/opt/shop", str(app)))
    entry = root / "usr" / "share" / "applications" / "shop.desktop"
    entry.write_text(entry.read_text().replace("/opt/shop", str(app)))
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    processes = []

    def run_command():
        # The installed file itself, as a shell or a desktop runs it: its mode and its #! line.
        processes.append(subprocess.Popen([str(command)], cwd=elsewhere))
        processes[-1].wait(timeout=DEADLINE_S)

    # exec: the launcher is the process that was started, so signals and the status are its own.
    assert recorded(app, run_command) == f"{os.path.realpath(app)} {processes[0].pid}"
    launch = lambda: subprocess.run(["gio", "launch", str(entry)], cwd=elsewhere, check=True,
                                    timeout=DEADLINE_S)
    assert recorded(app, launch).split()[0] == os.path.realpath(app)
