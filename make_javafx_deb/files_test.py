"""Tests of the files that options name: links read through as cp reads its operands, and the
launcher installed beside the command for the package's architecture."""

import os
import shutil
import subprocess
import sys

import pytest

from make_javafx_deb import testing
from make_javafx_deb.testing import HOST_ARCH, REPO, app_files, field, make_jar, unpacked


def test_files_given_as_links_are_read_through(vendor, tmp_path):
    store = tmp_path / "store"
    store.mkdir()
    jar = make_jar(store / "lib-1.0.jar", {"lib/L.class": "l", "META-INF/LICENSE": "lib licence"})
    shutil.copy(vendor.icon, store / "icon.svg")
    (store / "LICENSE").write_text("vendor licence\n")
    shutil.copy(vendor.launcher, store / "launcher")
    # A chain of links, relative and absolute, as Maven's repository and Debian's /usr/share/java have.
    (tmp_path / "repo").mkdir()
    os.symlink("../store/lib-1.0.jar", tmp_path / "repo" / "lib-debian.jar")
    os.symlink(tmp_path / "repo" / "lib-debian.jar", tmp_path / "lib.jar")
    for name in ("icon.svg", "LICENSE", "launcher"):
        os.symlink(store / name, tmp_path / f"link-{name}")
    root = unpacked(vendor, vendor.build("--jar", str(tmp_path / "lib.jar"),
                                         "--license", str(tmp_path / "link-LICENSE"),
                                         icon=tmp_path / "link-icon.svg",
                                         launcher=tmp_path / "link-launcher"))
    files = app_files(root)
    assert files["lib/L.class"] == "l"
    # The JAR is known by the name it was given.
    assert files["META-INF/licenses/lib.jar/LICENSE"] == "lib licence"
    assert (root / "usr/share/icons/hicolor/scalable/apps/shop.svg").read_bytes() == vendor.icon.read_bytes()
    assert "vendor licence" in (root / "usr/share/doc/shop/copyright").read_text()
    assert (root / "opt/shop/launcher").read_bytes() == vendor.launcher.read_bytes()


def test_links_to_what_may_not_be_packed_are_refused(vendor, tmp_path):
    secret = tmp_path / "id_rsa"
    secret.write_text("PRIVATE KEY\n")
    secret.chmod(0o600)
    (tmp_path / "folder.jar").mkdir()
    cases = [("--icon", secret, "owner or group only"),
             ("--license", secret, "owner or group only"),
             ("--jar", secret, "owner or group only"),
             ("--launcher", secret, "owner or group only"),
             ("--jar", tmp_path / "folder.jar", "not a regular file"),
             ("--icon", "/dev/null", "not a regular file"),
             ("--jar", tmp_path / "nothing.jar", "No such file or directory")]
    for option, target, why in cases:
        link = tmp_path / "link"
        if os.path.lexists(link):
            os.unlink(link)
        os.symlink(target, link)
        message = vendor.refused(why, option, str(link))
        assert str(link) in message


# --- the launcher installed with the command ---------------------------------------------------

AARCH64_ELF = b"\x7fELF\x02\x01\x01" + bytes(11) + (183).to_bytes(2, "little") + bytes(44)


def installed_tools(root, arches):
    """make-javafx-deb as the tools' package installs it: bin/ and lib/javafx-launcher/ARCH/."""
    (root / "bin").mkdir(parents=True)
    if os.environ.get("MAKE_DEB"):
        shutil.copy(os.environ["MAKE_DEB"], root / "bin" / "make-javafx-deb")
    else:
        subprocess.run([sys.executable, os.path.join(REPO, "scripts", "build-make-javafx-deb.py"),
                        str(root / "bin" / "make-javafx-deb")], check=True)
    launchers = {}
    for arch, content in arches.items():
        folder = root / "lib" / "javafx-launcher" / arch
        folder.mkdir(parents=True)
        (folder / "launcher").write_bytes(content)
        (folder / "launcher").chmod(0o755)
        launchers[arch] = folder / "launcher"
    return root / "bin" / "make-javafx-deb", launchers


def test_the_installed_launcher_of_the_packages_architecture_is_taken(vendor, tmp_path, monkeypatch):
    command, launchers = installed_tools(tmp_path / "usr", {HOST_ARCH: vendor.launcher.read_bytes(),
                                                            "arm64": AARCH64_ELF})
    monkeypatch.setattr(vendor, "command", [str(command)])
    monkeypatch.setattr(testing, "MAKE_DEB_ENVIRONMENT", {})
    for extra, arch in (((), HOST_ARCH), (("--arch", "arm64"), "arm64")):
        root = unpacked(vendor, vendor.build(*extra, launcher=None))
        assert (root / "opt/shop/launcher").read_bytes() == launchers[arch].read_bytes(), extra
        shutil.rmtree(vendor.output)
    # --launcher overrides it.
    deb = vendor.build("--arch", "arm64", launcher=launchers["arm64"])
    assert field(deb, "Architecture") == "arm64"
    shutil.rmtree(vendor.output)
    message = vendor.refused("no launcher for riscv64", "--arch", "riscv64", launcher=None)
    assert str(tmp_path / "usr" / "lib" / "javafx-launcher" / "riscv64" / "launcher") in message


def test_without_an_installed_launcher_launcher_is_required(vendor):
    vendor.refused("--launcher", launcher=None)
