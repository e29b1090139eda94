"""Tests of --record-class-list: what the recorded run leaves behind."""

import os
import signal

import pytest

from make_javafx_deb.runtime_test import jdk_with_tools
from make_javafx_deb.testing import fake_javafx_sdk

# The application as the runtime's java runs it while recording: it writes a class list, starts
# a child in its own process group and one in a session of its own, each writing its PID to
# PIDS, then ends or waits to be ended, as FAKE_APP says.
LEAVES_CHILDREN = r"""echo java/util/logging/Logger >"${{1#-XX:DumpLoadedClassList=}}"
sh -c 'echo $$ >>{pids}; exec sleep 300' &
setsid sh -c 'echo $$ >>{pids}; exec sleep 300' &
while [ "$(wc -l <{pids})" -lt 2 ]; do sleep 0.1; done
[ "$FAKE_APP" = ends ] && exit 0
exec sleep 50"""


def sleeping(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read() == b"sleep\x00300\x00"
    except OSError:
        return False


@pytest.mark.parametrize("how", ["ends", "is ended"])
def test_the_recorded_run_leaves_no_process_behind(vendor, tmp_path, monkeypatch, how):
    pids = tmp_path / "pids"
    pids.touch()
    jdk = jdk_with_tools(tmp_path / "jdk", tmp_path / "jlink", LEAVES_CHILDREN.format(pids=pids))
    monkeypatch.setenv("DISPLAY", ":99")
    monkeypatch.setenv("FAKE_APP", "ends" if how == "ends" else "waits")
    try:
        vendor.build("--bundle-java", str(jdk), "--bundle-javafx", str(fake_javafx_sdk(tmp_path / "sdk")),
                     "--record-class-list", "9999" if how == "ends" else "1")
        started = [int(line) for line in pids.read_text().split()]
        assert len(started) == 2
        assert [pid for pid in started if sleeping(pid)] == []
    finally:
        for pid in [int(line) for line in pids.read_text().split()]:
            if sleeping(pid):
                os.kill(pid, signal.SIGKILL)
