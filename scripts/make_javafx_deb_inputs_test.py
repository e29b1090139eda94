"""Tests of how make-javafx-deb takes the application as a Maven or Gradle build leaves it: the
application as a JAR, files given as links, JavaFX's own JARs among the libraries, a class path
list, and the launcher installed beside the command."""

import os
import shutil
import subprocess

import pytest

from make_javafx_deb_jars_test import app_files, make_jar, unpacked
from make_javafx_deb_test import HOST_ARCH, MAKE_DEB, Vendor

APP_JAR = {"app/Main.class": "main", "app/view.fxml": "<view/>",
           "META-INF/services/api.Spi": "app.Own\n", "META-INF/LICENSE": "app licence"}


@pytest.fixture
def vendor(tmp_path):
    return Vendor(tmp_path)


def without_classes(vendor):
    shutil.rmtree(vendor.classes)
    return {"classes": None}


# --- the application as a JAR -------------------------------------------------------------------

def test_the_application_may_come_as_a_jar_alone(vendor):
    app = make_jar(vendor.root / "shop-2.1.0.jar", APP_JAR)
    lib = make_jar(vendor.root / "lib.jar", {"lib/L.class": "l", "META-INF/services/api.Spi": "lib.L\n"})
    files = app_files(unpacked(vendor, vendor.build("--jar", str(app), "--jar", str(lib),
                                                    **without_classes(vendor))))
    assert files["app/Main.class"] == "main" and files["lib/L.class"] == "l"
    # Laid out as any other JAR: its services merged first, its licence and manifest kept.
    assert files["META-INF/services/api.Spi"] == "app.Own\nlib.L\n"
    assert files["META-INF/licenses/shop-2.1.0.jar/LICENSE"] == "app licence"
    assert "META-INF/manifests/shop-2.1.0.jar/MANIFEST.MF" in files


def test_an_application_without_classes_or_jars_is_refused(vendor):
    vendor.refused("give the application's classes (--classes) or JARs (--jar, --class-path)",
                   **without_classes(vendor))


# --- files given as links -------------------------------------------------------------------------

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


# --- JavaFX's own JARs --------------------------------------------------------------------------

def test_javafx_jars_are_left_out_with_a_line_each(vendor):
    fx = make_jar(vendor.root / "graphics-linux.jar", {"javafx/scene/Node.class": "node",
                                                       "com/sun/prism/P.class": "p"})
    # Maven's platform-less JavaFX artifacts hold no classes, only a module name.
    empty = make_jar(vendor.root / "javafx-base-17.jar", {},
                     manifest="Manifest-Version: 1.0\r\nAutomatic-Module-Name: javafx.baseEmpty\r\n\r\n")
    lookalike = make_jar(vendor.root / "javafxx.jar", {"javafxx/A.class": "a",
                                                       "org/javafx/B.class": "b"})
    result = vendor.run("--jar", str(fx), "--jar", str(lookalike), "--jar", str(empty))
    assert result.returncode == 0, result.stderr
    lines = result.stderr.splitlines()
    assert len(lines) == 2 and str(fx) in lines[0] and str(empty) in lines[1], result.stderr
    assert all("JavaFX" in line and "module path" in line for line in lines), result.stderr
    files = app_files(unpacked(vendor, result.stdout.splitlines()[-1]))
    assert "javafxx/A.class" in files and "org/javafx/B.class" in files
    assert not [f for f in files if f.startswith(("javafx/", "com/sun/prism"))]
    assert not [f for f in files if "graphics-linux.jar" in f or "javafx-base-17.jar" in f]


@pytest.mark.skipif(not os.path.isdir("/usr/share/maven-repo/org/openjfx"),
                    reason="Debian's org.openjfx Maven artifacts (libopenjfx-java) are not installed")
def test_debians_openjfx_maven_artifacts_are_left_out(vendor):
    jars = sorted(str(p) for p in
                  __import__("pathlib").Path("/usr/share/maven-repo/org/openjfx").glob("*/debian/*.jar"))
    assert len(jars) >= 2
    result = vendor.run("--class-path", ":".join(jars))
    assert result.returncode == 0, result.stderr
    assert len(result.stderr.splitlines()) == len(jars), result.stderr
    assert not [f for f in app_files(unpacked(vendor, result.stdout.splitlines()[-1])) if f.startswith("javafx/")]


# --- a class path list --------------------------------------------------------------------------

def test_a_class_path_keeps_its_order(vendor, tmp_path):
    a = make_jar(tmp_path / "a.jar", {"same/S.class": "from a", "a/A.class": "a"})
    b = make_jar(tmp_path / "b.jar", {"same/S.class": "from b", "b/B.class": "b"})
    c = make_jar(tmp_path / "c.jar", {"same/S.class": "from c"})
    (tmp_path / "classpath").write_text(f"{b}:{a}")  # as Maven writes it: no line end
    (tmp_path / "classpath-nl").write_text(f"{a}:{b}\n")
    for extra, first in ([("--class-path", f"{b}:{a}"), "from b"],
                         [("--class-path-file", tmp_path / "classpath"), "from b"],
                         [("--class-path-file", tmp_path / "classpath-nl"), "from a"],
                         [("--jar", c, "--class-path", f"{b}:{a}"), "from c"],
                         [("--class-path", f"{a}:{b}", "--jar", c), "from a"]):
        files = app_files(unpacked(vendor, vendor.build(*map(str, extra), "--first-wins")))
        assert files["same/S.class"] == first, extra
        shutil.rmtree(vendor.output)


def test_bad_class_path_entries_are_refused_by_name(vendor, tmp_path):
    good = make_jar(tmp_path / "good.jar", {"g/G.class": "g"})
    (tmp_path / "notes.txt").write_text("not a JAR\n")
    (tmp_path / "classes").mkdir()
    for entry, why in ((tmp_path / "missing.jar", "No such file or directory"),
                       (tmp_path / "notes.txt", "not a valid JAR"),
                       (tmp_path / "classes", "is a directory"),
                       ("", "empty entry")):
        message = vendor.refused(why, "--class-path", f"{good}:{entry}")
        assert f"--class-path: {entry}" in message or entry == "", message
    vendor.refused("No such file or directory", "--class-path-file", str(tmp_path / "none"))


# --- the launcher installed with the command ---------------------------------------------------

AARCH64_ELF = b"\x7fELF\x02\x01\x01" + bytes(11) + (183).to_bytes(2, "little") + bytes(44)


def installed_tools(root, arches):
    """make-javafx-deb as the tools' package installs it: bin/ and lib/javafx-launcher/ARCH/."""
    (root / "bin").mkdir(parents=True)
    shutil.copy(MAKE_DEB, root / "bin" / "make-javafx-deb")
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
    monkeypatch.setattr("make_javafx_deb_test.MAKE_DEB", str(command))
    for extra, arch in (((), HOST_ARCH), (("--arch", "arm64"), "arm64")):
        root = unpacked(vendor, vendor.build(*extra, launcher=None))
        assert (root / "opt/shop/launcher").read_bytes() == launchers[arch].read_bytes(), extra
        shutil.rmtree(vendor.output)
    # --launcher overrides it.
    deb = vendor.build("--arch", "arm64", launcher=launchers["arm64"])
    assert subprocess.run(["dpkg-deb", "-f", deb, "Architecture"], capture_output=True,
                          text=True, check=True).stdout.strip() == "arm64"
    shutil.rmtree(vendor.output)
    message = vendor.refused("no launcher for riscv64", "--arch", "riscv64", launcher=None)
    assert str(tmp_path / "usr" / "lib" / "javafx-launcher" / "riscv64" / "launcher") in message


def test_without_an_installed_launcher_launcher_is_required(vendor):
    vendor.refused("--launcher", launcher=None)
