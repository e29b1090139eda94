"""Tests of the Depends of bundled libraries and --target-libraries."""

import subprocess

import pytest

from make_javafx_deb.runtime_test import jdk_with_tools
from make_javafx_deb.shlibs import jni_relation
from make_javafx_deb.testing import HOST_ARCH, contents, fake_javafx_sdk, field, library_deb, member


def test_a_bundled_library_built_for_a_newer_c_library_than_the_target_libraries_is_refused(vendor, tmp_path):
    # The target's "C library" defines no GLIBC_ versions, so a native library of this
    # machine needs some it lacks: a symbols file would not have told.
    triplet = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                             text=True, check=True).stdout.strip()
    stand_in = open(f"/lib/{triplet}/libz.so.1", "rb").read()
    libraries = library_deb(tmp_path / "libraries", HOST_ARCH,
                            {f"usr/lib/{triplet}/libc.so.6": stand_in})
    why = vendor.refused("needs libc.so.6 with GLIBC_", "--bundle-javafx", str(fake_javafx_sdk(tmp_path / "sdk")),
                         "--target-libraries", str(libraries))
    assert "/opt/shop/javafx/lib/libglass.so" in why and "libfake_1_" in why


def test_a_target_library_package_that_dpkg_shlibdeps_cannot_read_is_named(vendor, tmp_path):
    triplet = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True,
                             text=True, check=True).stdout.strip()
    libraries = library_deb(tmp_path / "libraries", HOST_ARCH, {
        f"usr/lib/{triplet}/libc.so.6": open(f"/lib/{triplet}/libc.so.6", "rb").read(),
        "DEBIAN/symbols": b"libc.so.6 libc6 #MINVER#\n broken symbol line\n"})
    why = vendor.refused("libfake_1_", "--bundle-javafx", str(fake_javafx_sdk(tmp_path / "sdk")),
                         "--target-libraries", str(libraries))
    assert "--target-libraries" in why, why
    assert not vendor.output.exists()


# Debian's sqlite-jdbc, whose JNI library Debian packs apart (libxerial-sqlite-jdbc-jni): the JAR
# loads it from java.library.path.
SQLITE_JDBC = "/usr/share/java/sqlite-jdbc.jar"


def test_a_jar_from_debian_brings_the_jni_libraries_its_package_depends_on(vendor, tmp_path):
    jni = "libxerial-sqlite-jdbc-jni"
    version = subprocess.run(["dpkg-query", "--show", "--showformat=${Version}", jni],
                             capture_output=True, text=True, check=True).stdout
    # On the system's Java: Depends names it, from the upstream version installed here on (the
    # JAR's own package pins its Debian version, which the next release of Debian replaces:
    # 3.40.1.0+dfsg-1+deb12u1 on Debian 12, 3.46.1.3+dfsg-… on 13), and the build says so.
    result = vendor.run("--jar", SQLITE_JDBC)
    assert result.returncode == 0, result.stderr
    deb = result.stdout.splitlines()[-1]
    relations = [r for r in field(deb, "Depends").split(", ") if jni in r]
    assert relations == [f"{jni} (>= {version.rsplit('-', 1)[0]})"], field(deb, "Depends")
    for release_version in (version, "3.46.1.3+dfsg-2"):
        assert subprocess.run(["dpkg", "--compare-versions", release_version, "ge",
                               version.rsplit("-", 1)[0]]).returncode == 0
    said = [line for line in result.stderr.splitlines() if SQLITE_JDBC in line]
    assert len(said) == 1 and "libxerial-sqlite-jdbc-java" in said[0] and jni in said[0], result.stderr
    assert "libsqlitejdbc.so" in said[0] and "Depends" in said[0]
    # A runtime of its own reads natives from its own folder alone: there they are, their own
    # libraries in Depends in place of the package.
    log = tmp_path / "jlink-arguments"
    result = vendor.run("--bundle-java", str(jdk_with_tools(tmp_path / "jdk", log)), "--bundle-javafx",
                        str(fake_javafx_sdk(tmp_path / "sdk")), "--jar", SQLITE_JDBC)
    assert result.returncode == 0, result.stderr
    deb = result.stdout.splitlines()[-1]
    assert "-rw-r--r-- ./opt/shop/runtime/lib/libsqlitejdbc.so" in contents(deb)
    assert jni not in field(deb, "Depends") and "libsqlite3-0" in field(deb, "Depends")
    assert "--add-options=-Djava.library.path=/opt/shop/runtime/lib" in log.read_text().splitlines()
    assert "/opt/shop/runtime/lib" in [line for line in result.stderr.splitlines() if SQLITE_JDBC in line][0]
    # Under the licence of the package they come from, not the runtime's.
    stanza = member(deb, "/usr/share/doc/shop/copyright").split("Files: opt/shop/runtime/lib/libsqlitejdbc.so\n")[1]
    assert stanza.split("\n\n")[0].splitlines()[1] == "License: Apache-2.0"


@pytest.mark.parametrize("installed, relation", [
    ("3.40.1.0+dfsg-1+deb12u1", "libfoo-jni (>= 3.40.1.0+dfsg)"),
    # The epoch is part of what a later version must reach; a native package has no revision.
    ("1:2.0-3", "libfoo-jni (>= 1:2.0)"),
    ("2.0", "libfoo-jni (>= 2.0)"),
    ("2.0-rc1-4", "libfoo-jni (>= 2.0-rc1)"),
])
def test_the_jni_package_is_named_from_the_upstream_version_installed_here_on(installed, relation):
    assert jni_relation("libfoo-jni", installed) == relation
