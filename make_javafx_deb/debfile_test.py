"""Tests of writing the .deb: a failed or cancelled build leaves nothing behind."""

import os
import signal
import time

import pytest

from make_javafx_deb.testing import DEADLINE_S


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
