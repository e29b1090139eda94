"""Tests of the Depends of bundled libraries and --target-libraries."""

import subprocess

from make_javafx_deb.testing import HOST_ARCH, fake_javafx_sdk, library_deb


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
