"""Tests of the package's settings and its tree: the Java it follows, the settings in /etc, the umask."""

import subprocess

import pytest

from make_javafx_deb.testing import HOST_ARCH, contents, field, member


def test_package_follows_the_default_java_and_keeps_settings_in_etc(vendor):
    deb = vendor.build("--java-version", "21")
    assert field(deb, "Depends") == "default-jre (>= 2:1.21), openjfx, libopenjfx-jni"
    assert field(deb, "Architecture") == HOST_ARCH
    # Line 3 names the argument file that gives Java the class-data archive and the main class.
    assert member(deb, "/etc/shop/init.ini") == (
        "/usr/lib/jvm/default-java\n/usr/share/openjfx\n@/opt/shop/class-data/arguments\n")
    assert "lrwxrwxrwx ./opt/shop/init.ini -> /etc/shop/init.ini" in contents(deb)
    conffiles = subprocess.run(["dpkg-deb", "--info", deb, "conffiles"], capture_output=True,
                               text=True, check=True).stdout
    assert conffiles == "/etc/shop/init.ini\n"


@pytest.mark.parametrize("umask", [0o002, 0o007, 0o027, 0o077])
def test_the_umask_changes_nothing_in_the_package(vendor, umask):
    expected = contents(vendor.build(umask=0o022))
    assert contents(vendor.build(umask=umask)) == expected
    assert all(m.startswith(("drwxr-xr-x ", "-rw-r--r-- ", "-rwxr-xr-x ", "lrwxrwxrwx "))
               for m in expected), expected
