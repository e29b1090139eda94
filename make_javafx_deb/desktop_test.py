"""Tests of how users start the application: the command on PATH and the desktop entry, the
working directory they give it and the Java options they hand the runtime."""

import os
import pathlib
import shutil
import subprocess
import tempfile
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


def moved(root):
    """The package's command and desktop entry, their paths moved to where it was unpacked."""
    command = root / "usr" / "bin" / "shop"
    entry = root / "usr" / "share" / "applications" / "shop.desktop"
    for path in (command, entry):
        path.write_text(path.read_text().replace("/opt/shop", str(root / "opt" / "shop"))
                        .replace("/etc/shop", str(root / "etc" / "shop"))
                        .replace("/usr/bin/shop", str(command)))
    return command, entry


@pytest.mark.parametrize("options", JAVA_OPTIONS)
def test_java_options_reach_the_runtime_as_given(vendor, options, tmp_path):
    root = unpacked(vendor, vendor.build("--java-options", options))
    app = root / "opt" / "shop"
    assert (root / "etc" / "shop" / "init.ini").read_text().count("\n") == 3
    (app / "launcher").write_text(RECORDER)
    command, entry = moved(root)
    home = tmp_path / "home"

    def run_command(user_value=None):
        env = {k: v for k, v in os.environ.items() if k not in ("JDK_JAVA_OPTIONS", "XDG_DATA_HOME")}
        env["HOME"] = str(home)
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
    # GLib reads the entry's Exec as desktops do; the entry starts the command.
    env = {k: v for k, v in os.environ.items() if k not in ("JDK_JAVA_OPTIONS", "XDG_DATA_HOME")}
    env["HOME"] = str(home)
    launch = lambda: subprocess.run(["gio", "launch", str(entry)], env=env, check=True,
                                    timeout=DEADLINE_S)
    assert recorded(app, launch) == options


def test_java_options_that_cannot_be_passed_safely_are_refused(vendor):
    for value in ("-Da=1\n-Db=2", "-Da=\t1", "-Da=\x1b[31m"):
        vendor.refused("--java-options", "--java-options", value)


# Java as the launcher starts it: records its working directory, the settings' link there, its
# parent (the launcher) and its arguments, and keeps a file by a relative name, as applications
# that keep their data beside them do.
FAKE_JAVA = r"""#!/bin/sh
saved=no
echo saved 2>/dev/null >notes.txt && saved=yes
{ pwd -P; readlink init.ini || echo "not a link"; echo $saved; echo $PPID; printf '%s\n' "$@"; } >"$RECORD.part"
mv "$RECORD.part" "$RECORD"
"""


def as_user(uid):
    """Runs a program as UID: an ordinary user, as desktop users are."""
    return [] if os.geteuid() != 0 else ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]


@pytest.fixture
def public_tmp():
    """A folder an ordinary user can reach (pytest's own is its owner's only)."""
    path = tempfile.mkdtemp(prefix="make-javafx-deb-user-", dir="/tmp")
    os.chmod(path, 0o755)
    try:
        yield pathlib.Path(path)
    finally:
        shutil.rmtree(path, ignore_errors=True)


def test_the_application_works_in_a_folder_of_the_users_own(vendor, public_tmp):
    if not os.environ.get("LAUNCHER"):
        pytest.skip("LAUNCHER names no launcher built by this project")
    for tool in ("gio", "setpriv"):
        if not shutil.which(tool):
            pytest.skip(f"{tool} is not installed (Debian packages libglib2.0-bin, util-linux)")
    user = os.geteuid() if os.geteuid() != 0 else 65534
    root = public_tmp / "root"
    subprocess.run(["dpkg-deb", "-x", vendor.build(), root], check=True, timeout=DEADLINE_S)
    command, entry = moved(root)
    app = root / "opt" / "shop"
    java = public_tmp / "jdk" / "bin" / "java"
    java.parent.mkdir(parents=True)
    java.write_text(FAKE_JAVA)
    java.chmod(0o755)
    settings = root / "etc" / "shop" / "init.ini"
    lines = settings.read_text().splitlines()
    settings.write_text(f"{public_tmp / 'jdk'}\n{lines[1]}\n{lines[2]}\n")
    (app / "init.ini").unlink()
    (app / "init.ini").symlink_to(settings)
    homes = public_tmp / "homes"
    homes.mkdir()
    os.chown(homes, user, -1)
    shared = public_tmp / "not-the-users"
    shared.mkdir()
    shared.chmod(0o555)
    records = public_tmp / "records"
    records.mkdir()
    os.chown(records, user, -1)
    own_settings = f"{public_tmp / 'jdk'}\n/elsewhere/javafx\napp.Main\n"
    # HOME, XDG_DATA_HOME (None: unset), the working directory then expected, and whether the
    # application keeps its file there.
    cases = [
        ("plain", None, "plain/.local/share/shop", True),
        ("xdg", "{home}/data", "{home}/data/shop", True),
        ("empty-xdg", "", "empty-xdg/.local/share/shop", True),
        ("relative-xdg", "data", "relative-xdg/.local/share/shop", True),
        ("own-settings", None, "own-settings/.local/share/shop", True),
        # No folder can be made: the application starts all the same, in its own folder.
        (str(shared), None, str(app), False),
    ]
    for home, xdg, expected, keeps in cases:
        home = homes / home
        expected = homes / expected.format(home=home)
        if keeps:
            home.mkdir()
            os.chown(home, user, -1)
        if home.name == "own-settings":
            (expected).mkdir(parents=True)
            (expected / "init.ini").write_text(own_settings)
            for path in (home / ".local", home / ".local" / "share", expected, expected / "init.ini"):
                os.chown(path, user, -1)
        for how in ("path", "desktop"):
            record = records / f"{home.name}-{how}"
            env = {"PATH": f"{command.parent}:/usr/bin:/bin", "HOME": str(home), "RECORD": str(record)}
            if xdg is not None:
                env["XDG_DATA_HOME"] = xdg.format(home=home)
            start = ["shop"] if how == "path" else ["gio", "launch", str(entry)]
            started = subprocess.Popen(as_user(user) + start, env=env, cwd="/")
            started.wait(timeout=DEADLINE_S)
            deadline = time.monotonic() + DEADLINE_S
            while not record.exists():
                assert time.monotonic() < deadline, f"{home.name}, {how}: Java was never started"
                time.sleep(0.05)
            folder, link, saved, parent, *arguments = record.read_text().splitlines()
            assert folder == str(expected), (home.name, how)
            # The launcher's class path is its own folder, whatever the working directory.
            assert arguments[-3:-1] == ["-classpath", f"{app}//"], (home.name, how)
            if how == "path":
                # exec: the launcher is the process that was started, so signals and the
                # status are its own.
                assert parent == str(started.pid)
            if not keeps:
                assert saved == "no"
                continue
            assert saved == "yes" and (expected / "notes.txt").stat().st_uid == user
            assert expected.stat().st_uid == user
            if home.name == "own-settings":
                assert link == "not a link" and (expected / "init.ini").read_text() == own_settings
            else:
                # Made private: the folder holds the user's own data.
                assert expected.stat().st_mode & 0o777 == 0o700
                assert link == str(settings)
