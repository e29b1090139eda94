"""Tests of the Depends of bundled libraries and --target-libraries."""

import subprocess

from make_javafx_deb.runtime_test import jdk_with_tools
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
    relations = [group.strip() for group in subprocess.run(
        ["dpkg-query", "--show", "--showformat=${Depends}", "libxerial-sqlite-jdbc-java"],
        capture_output=True, text=True, check=True).stdout.split(",") if jni in group]
    assert relations
    # On the system's Java: Depends names it as the JAR's own package does, and the build says so.
    result = vendor.run("--jar", SQLITE_JDBC)
    assert result.returncode == 0, result.stderr
    deb = result.stdout.splitlines()[-1]
    assert [r for r in relations if r not in field(deb, "Depends").split(", ")] == []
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
