"""Tests of --jar: small JARs made here with zipfile, laid out into the package's class folder."""

import os
import pathlib
import shutil
import zipfile

import pytest

from make_javafx_deb.testing import app_files, make_jar, unpacked


MULTI_RELEASE = "Manifest-Version: 1.0\r\nMulti-Release: true\r\n\r\n"


@pytest.mark.parametrize("java_version, chosen", [("11", "for 11"), ("16", "for 11"),
                                                  ("17", "for 17"), ("21", "for 17")])
def test_jars_are_laid_out_as_a_class_path_shows_them(vendor, java_version, chosen):
    (vendor.classes / "META-INF" / "services").mkdir(parents=True)
    (vendor.classes / "META-INF" / "services" / "api.Spi").write_text("app.Own\n")
    one = make_jar(vendor.root / "one.jar", {
        "lib/One.class": "one",
        "shared/Same.class": "same in both",
        "META-INF/services/api.Spi": "# Providers\napp.Own\nlib.One  # ours\n\n",
        "META-INF/services/api.Other": "lib.OneOther\n",
        "META-INF/ONE.SF": "x", "META-INF/ONE.RSA": "x", "META-INF/ONE.DSA": "x",
        "META-INF/ONE.EC": "x", "META-INF/SIG-ONE": "x", "META-INF/INDEX.LIST": "x",
        "module-info.class": "one's module",
        "META-INF/LICENSE": "licence one", "META-INF/NOTICE.txt": "notice one"})
    # Out of order, so that neither the first nor the last copy is the right one by chance.
    versioned = make_jar(vendor.root / "versioned.jar", {
        "META-INF/versions/11/mr/V.class": "for 11",
        "META-INF/versions/17/mr/V.class": "for 17",
        "mr/V.class": "base", "mr/Base.class": "base only",
        "META-INF/versions/22/mr/V.class": "for 22",
        "META-INF/versions/9/mr/V.class": "for 9",
        "META-INF/versions/22/mr/New.class": "for 22 only",
        "META-INF/versions/9/module-info.class": "versioned module",
        "META-INF/services/api.Spi": "lib.Two\nlib.One\n",
        "shared/Same.class": "same in both",
        "META-INF/LICENSE": "licence two"}, manifest=MULTI_RELEASE)
    # Without Multi-Release in its manifest, a JAR's versions folder is a plain folder.
    plain = make_jar(vendor.root / "plain.jar", {"META-INF/versions/11/pl/P.class": "kept as it is",
                                                 "LICENSE": "licence at the top",
                                                 "LicenseCheck.class": "a class, not a licence"})
    files = app_files(unpacked(vendor, vendor.build(
        "--java-version", java_version, "--jar", one, "--jar", versioned, "--jar", plain)))
    assert files.pop("META-INF/services/api.Spi").split() == ["app.Own", "lib.One", "lib.Two"]
    assert files.pop("META-INF/services/api.Other").split() == ["lib.OneOther"]
    assert files.pop("mr/V.class") == chosen
    assert {name: text for name, text in files.items() if "MANIFEST" in name} == {
        f"META-INF/manifests/{jar}/MANIFEST.MF": jar_manifest
        for jar, jar_manifest in (("one.jar", "Manifest-Version: 1.0\r\n\r\n"),
                                  ("versioned.jar", MULTI_RELEASE),
                                  ("plain.jar", "Manifest-Version: 1.0\r\n\r\n"))}
    files = {name: text for name, text in files.items() if "MANIFEST" not in name}
    assert files.pop("app/Main.class")
    assert files == {
        "app/view.fxml": "<view/>\n",
        "lib/One.class": "one", "shared/Same.class": "same in both", "mr/Base.class": "base only",
        "META-INF/licenses/one.jar/LICENSE": "licence one",
        "META-INF/licenses/one.jar/NOTICE.txt": "notice one",
        "META-INF/licenses/versioned.jar/LICENSE": "licence two",
        "META-INF/licenses/plain.jar/LICENSE": "licence at the top",
        "LicenseCheck.class": "a class, not a licence",
        "META-INF/versions/11/pl/P.class": "kept as it is",
        **({"mr/New.class": "for 22 only"} if int(java_version) >= 22 else {})}


# --- what is refused --------------------------------------------------------------------------

CONFLICTS = {
    # case: (entries of a.jar, of b.jar, file put in --classes, what the refusal names,
    #        what --first-wins leaves)
    "two JARs, one class": ({"p/C.class": "a"}, {"p/C.class": "b"}, None,
                            ["a.jar", "b.jar", "p/C.class"], {"p/C.class": "a"}),
    "a JAR and the classes": ({}, {"app/view.fxml": "<other/>"}, None,
                              ["--classes", "b.jar", "app/view.fxml"], {"app/view.fxml": "<view/>\n"}),
    "a file where a folder is needed": ({"p": "a file"}, {"p/C.class": "b"}, None,
                                        ["a.jar", "b.jar", "p/C.class"], {"p": "a file"}),
    "a folder where a file is": ({"p/C.class": "a"}, {"p": "b"}, None,
                                 ["b.jar", "folder"], {"p/C.class": "a"}),
    "a link in the classes": ({}, {"img/x.png": "b"}, "link",
                              ["--classes", "b.jar", "img"], {"img/x.png": None}),
    "a link in the classes' place": ({}, {"img": "b"}, "link", ["--classes", "b.jar", "img"], {}),
}


@pytest.mark.parametrize("case", CONFLICTS)
def test_different_copies_of_an_entry_are_refused_unless_the_first_wins(vendor, case):
    a_entries, b_entries, classes_file, named, first = CONFLICTS[case]
    if classes_file == "link":
        (vendor.classes / "images").mkdir()
        os.symlink("images", vendor.classes / "img")
    a = make_jar(vendor.root / "a.jar", a_entries)
    b = make_jar(vendor.root / "b.jar", b_entries)
    why = vendor.refused("--first-wins", "--jar", str(a), "--jar", str(b))
    assert all(name in why for name in named), why
    files = app_files(unpacked(vendor, vendor.build("--jar", str(a), "--jar", str(b), "--first-wins")))
    for name, text in first.items():
        assert files.get(name) == text, (name, sorted(files))


def test_identical_copies_pass(vendor):
    same = {"p/C.class": "same", "META-INF/LICENSE": "each keeps its own"}
    (vendor.classes / "p").mkdir()
    (vendor.classes / "p" / "C.class").write_text("same")
    deb = vendor.build("--jar", make_jar(vendor.root / "a.jar", same),
                       "--jar", make_jar(vendor.root / "b.jar", same))
    files = app_files(unpacked(vendor, deb))
    assert files["p/C.class"] == "same"
    assert files["META-INF/licenses/a.jar/LICENSE"] == files["META-INF/licenses/b.jar/LICENSE"]


def written(path, content):
    path.write_bytes(content)
    return path


def damaged(path):
    """A JAR whose one entry's stored bytes no longer match its checksum."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as jar:
        jar.writestr("p/C.class", "original content")
    data = path.read_bytes()
    path.write_bytes(data.replace(b"original content", b"0riginal content"))
    return path


def claims_huge_size(path):
    """A small JAR whose directory says that its entry unpacks to 2 GiB."""
    with zipfile.ZipFile(path, "w", zipfile.ZIP_STORED) as jar:
        jar.writestr("p/C.class", "small")
    data = bytearray(path.read_bytes())
    central = data.index(b"PK\x01\x02")
    data[central + 24:central + 28] = (2 << 30).to_bytes(4, "little")
    path.write_bytes(bytes(data))
    return path


@pytest.mark.filterwarnings("ignore:Duplicate name")
def test_unsafe_or_broken_jars_are_refused_before_anything_is_written(vendor, tmp_path):
    good = make_jar(tmp_path / "good.jar", {"p/C.class": "c"})
    (tmp_path / "other").mkdir()
    cases = [
        ("not a valid JAR", lambda p: written(p, b"just text\n")),
        ("not a valid JAR", lambda p: written(p, good.read_bytes()[:60])),
        ("cannot be read", damaged),
        ("more than 1 GiB", claims_huge_size),
        ("outside", lambda p: make_jar(p, {"../evil.class": "x"})),
        ("outside", lambda p: make_jar(p, {"p/../../evil.class": "x"})),
        ("outside", lambda p: make_jar(p, {"/etc/evil": "x"})),
        ("outside", lambda p: make_jar(p, {"p//C.class": "x"})),
        ("symbolic link", lambda p: make_jar(p, {"p/passwd@": "/etc/passwd"})),
        ("line end", lambda p: make_jar(p, {"p/a\nb.class": "x"})),
        ("launcher", lambda p: make_jar(p, {"launcher": "x"})),
        ("init.ini", lambda p: make_jar(p, {"init.ini/x": "x"})),
        ("twice", lambda p: make_jar(p, [("p/C.class", "one"), ("p/C.class", "two")])),
        ("not a regular file", lambda p: (os.symlink(tmp_path / "other", p), p)[1]),
        ("same name", lambda p: shutil.copy(good, tmp_path / "other" / good.name)),
    ]
    for why, make in cases:
        path = tmp_path / "lib.jar"
        if os.path.lexists(path):
            os.unlink(path)
        jar = make(path)
        vendor.refused(why, "--jar", str(good), "--jar", str(jar))


# --- the application as a JAR -----------------------------------------------------------------

APP_JAR = {"app/Main.class": "main", "app/view.fxml": "<view/>",
           "META-INF/services/api.Spi": "app.Own\n", "META-INF/LICENSE": "app licence"}


def test_the_application_may_come_as_a_jar_alone(vendor):
    shutil.rmtree(vendor.classes)
    app = make_jar(vendor.root / "shop-2.1.0.jar", APP_JAR)
    lib = make_jar(vendor.root / "lib.jar", {"lib/L.class": "l", "META-INF/services/api.Spi": "lib.L\n"})
    files = app_files(unpacked(vendor, vendor.build("--jar", str(app), "--jar", str(lib),
                                                    classes=None)))
    assert files["app/Main.class"] == "main" and files["lib/L.class"] == "l"
    # Laid out as any other JAR: its services merged first, its licence and manifest kept.
    assert files["META-INF/services/api.Spi"] == "app.Own\nlib.L\n"
    assert files["META-INF/licenses/shop-2.1.0.jar/LICENSE"] == "app licence"
    assert "META-INF/manifests/shop-2.1.0.jar/MANIFEST.MF" in files


# --- JavaFX's own JARs ------------------------------------------------------------------------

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
    lines = [line for line in result.stderr.splitlines() if line.startswith("make-javafx-deb: left out ")]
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
                  pathlib.Path("/usr/share/maven-repo/org/openjfx").glob("*/debian/*.jar"))
    assert len(jars) >= 2
    result = vendor.run("--class-path", ":".join(jars))
    assert result.returncode == 0, result.stderr
    left_out = [line for line in result.stderr.splitlines() if line.startswith("make-javafx-deb: left out ")]
    assert len(left_out) == len(jars), result.stderr
    assert not [f for f in app_files(unpacked(vendor, result.stdout.splitlines()[-1])) if f.startswith("javafx/")]


# --- class path lists --------------------------------------------------------------------------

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
    (tmp_path / "folder").mkdir()
    for entry, why in ((tmp_path / "missing.jar", "No such file or directory"),
                       (tmp_path / "notes.txt", "not a valid JAR"),
                       (tmp_path / "folder", "is a directory"),
                       ("", "empty entry")):
        message = vendor.refused(why, "--class-path", f"{good}:{entry}")
        assert f"--class-path: {entry}" in message or entry == "", message
    vendor.refused("No such file or directory", "--class-path-file", str(tmp_path / "none"))
