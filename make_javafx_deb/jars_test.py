"""Tests of --jar: small JARs made here with zipfile, laid out into the package's class folder."""

import os
import pathlib
import shutil
import struct
import subprocess
import sys
import zipfile
import zlib

import pytest

from make_javafx_deb.testing import (DEADLINE_S, MAKE_DEB_COMMAND, MAKE_DEB_ENVIRONMENT, app_files,
                                     make_jar, unpacked)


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

def test_javafx_jars_are_left_out_with_one_line_naming_them(vendor):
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
    assert lines == ["make-javafx-deb: left out 2 JARs of JavaFX itself: the launcher puts JavaFX on the "
                     "module path (the system's JavaFX, or --bundle-javafx); graphics-linux.jar, "
                     "javafx-base-17.jar"], result.stderr
    files = app_files(unpacked(vendor, result.stdout.splitlines()[-1]))
    assert "javafxx/A.class" in files and "org/javafx/B.class" in files
    assert not [f for f in files if f.startswith(("javafx/", "com/sun/prism"))]
    assert not [f for f in files if "graphics-linux.jar" in f or "javafx-base-17.jar" in f]
    # One alone is named with what makes it JavaFX's.
    alone = vendor.run("--jar", str(fx))
    assert [line for line in alone.stderr.splitlines() if line.startswith("make-javafx-deb: left out ")] == [
        f"make-javafx-deb: left out {fx}: it holds JavaFX's own classes (javafx.scene), and the launcher puts "
        f"JavaFX on the module path (the system's JavaFX, or --bundle-javafx)"], alone.stderr


@pytest.mark.skipif(not os.path.isdir("/usr/share/maven-repo/org/openjfx"),
                    reason="Debian's org.openjfx Maven artifacts (libopenjfx-java) are not installed")
def test_debians_openjfx_maven_artifacts_are_left_out(vendor):
    jars = sorted(str(p) for p in
                  pathlib.Path("/usr/share/maven-repo/org/openjfx").glob("*/debian/*.jar"))
    assert len(jars) >= 2
    result = vendor.run("--class-path", ":".join(jars))
    assert result.returncode == 0, result.stderr
    left_out = [line for line in result.stderr.splitlines() if line.startswith("make-javafx-deb: left out ")]
    assert len(left_out) == 1 and f" {len(jars)} JARs of JavaFX" in left_out[0], result.stderr
    assert all(os.path.basename(jar) in left_out[0] for jar in jars), result.stderr
    assert not [f for f in app_files(unpacked(vendor, result.stdout.splitlines()[-1])) if f.startswith("javafx/")]


def test_maven_files_that_are_no_jars_are_left_out_with_a_line_each(vendor, tmp_path):
    # As Maven's class path names the parent POM of Debian's JavaFX artifacts.
    repo = tmp_path / "repository" / "org" / "openjfx" / "javafx" / "11"
    repo.mkdir(parents=True)
    (repo / "javafx-11.pom").write_text("<project/>\n")
    good = make_jar(tmp_path / "good.jar", {"g/G.class": "g"})
    result = vendor.run("--class-path", f"{repo / 'javafx-11.pom'}:{good}")
    assert result.returncode == 0, result.stderr
    left_out = [line for line in result.stderr.splitlines() if line.startswith("make-javafx-deb: left out ")]
    assert left_out == [f"make-javafx-deb: left out {repo / 'javafx-11.pom'}: it is Maven's pom of javafx "
                        f"11, no JAR, which Java's class path passes over"], result.stderr
    assert "g/G.class" in app_files(unpacked(vendor, result.stdout.splitlines()[-1]))
    # Named alone it is a mistake, as is a file outside Maven's layout.
    vendor.refused("not a valid JAR", "--jar", str(repo / "javafx-11.pom"), keep=os.listdir(vendor.output))
    (tmp_path / "javafx-11.pom").write_text("<project/>\n")
    vendor.refused("not a valid JAR", "--class-path", str(tmp_path / "javafx-11.pom"),
                   keep=os.listdir(vendor.output))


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


# --- JARs as Java reads them ------------------------------------------------------------------

def zip_file(entries):
    """The bytes of a zip file written field by field, as no zip library would write a broken
    one: each entry a dict of name (bytes), data (as stored), method (0 stored, 8 deflated),
    size and crc (of the content), and optionally flags, needed (version) and offset (of its
    local header, as the central directory states it), zip64 (its central header's sizes
    0xFFFFFFFF, the real ones in a ZIP64 extra field after an extended timestamp); a last dict
    of central_offset_moved moves where the end record says the central directory starts."""
    local, central = b"", b""
    entries = list(entries)
    moved = entries.pop() if entries and "central_offset_moved" in entries[-1] else {}
    for e in entries:
        offset = len(local)
        fields = (e.get("needed", 20), e.get("flags", 0), e.get("method", 0), 0, 0x21,
                  e["crc"], len(e["data"]), e["size"], len(e["name"]), 0)
        local += struct.pack("<4sHHHHHIIIHH", b"PK\3\4", *fields) + e["name"] + e["data"]
        extra = b""
        if e.get("zip64"):
            extra = (struct.pack("<HHBI", 0x5455, 5, 1, 0)
                     + struct.pack("<HHQQ", 1, 16, e["size"], len(e["data"])))
            fields = fields[:6] + (0xFFFFFFFF, 0xFFFFFFFF, len(e["name"]), len(extra))
        central += (struct.pack("<4sH", b"PK\1\2", 3 << 8 | 20) + struct.pack("<HHHHHIIIHH", *fields)
                    + struct.pack("<HHHII", 0, 0, 0, 0o100644 << 16, e.get("offset", offset))
                    + e["name"] + extra)
    return local + central + struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, len(entries), len(entries),
                                         len(central), len(local) + moved.get("central_offset_moved", 0), 0)


def stored(name, content, **fields):
    return {"name": name, "data": content, "size": len(content), "crc": zlib.crc32(content), **fields}


def deflated(name, content, **fields):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return {"name": name, "data": c.compress(content) + c.flush(), "method": 8, "size": len(content),
            "crc": zlib.crc32(content), **fields}


def inflates_past(name, declared, mib):
    """A deflated entry declaring DECLARED zero bytes (and their checksum) that inflates to MIB
    mebibytes: a million-fold bomb, made without compressing it (each block is flushed on its
    own, so one block repeated is a valid stream)."""
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    block = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)
    return dict(name=name, data=block * mib + c.flush(), method=8, size=declared,
                crc=zlib.crc32(bytes(declared)))


def python_zip(method, entries):
    def write(path):
        with zipfile.ZipFile(path, "w", method) as jar:
            for name, content in entries.items():
                jar.writestr(name, content)
    return write


def bytes_of(entries):
    return lambda path: path.write_bytes(zip_file(entries))


# The command measured as a whole, the tools it starts included: the largest resident size of
# any of its processes, in KiB.
MEASURED = ("import resource, subprocess, sys\n"
            "status = subprocess.run(sys.argv[1:]).returncode\n"
            "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss, file=sys.stderr)\n"
            "sys.exit(status)\n")
MOST_MEMORY_KIB = 256 << 10


def measured_run(vendor, *extra):
    """The command's result, and its peak memory in KiB."""
    # The bound holds for what the input drives. The compressor's memory is fixed by its level
    # and threads (some 120 MiB a thread of xz -6, as many as the processors by default): one
    # thread here, as a builder may ask, so that no machine's processor count decides.
    result = subprocess.run([sys.executable, "-c", MEASURED, *MAKE_DEB_COMMAND,
                             *vendor.arguments(), *map(str, extra)],
                            capture_output=True, text=True, timeout=DEADLINE_S * 3,
                            env=dict(os.environ, TMPDIR=str(vendor.tmp), DPKG_DEB_THREADS_MAX="1",
                                     **MAKE_DEB_ENVIRONMENT))
    *messages, peak = result.stderr.splitlines()
    return result.returncode, "\n".join(messages), int(peak)


MALFORMED = {
    # case: (the JAR's writer, what the refusal says, the entry it names)
    "bzip2, which Java cannot read": (python_zip(zipfile.ZIP_BZIP2, {"p/B.class": "b" * 100}),
                                      "compression method", "p/B.class"),
    "LZMA, which Java cannot read": (python_zip(zipfile.ZIP_LZMA, {"p/L.class": "l" * 100}),
                                     "compression method", "p/L.class"),
    "inflates to 512 MiB, declares 10 bytes": (bytes_of([inflates_past(b"p/Bomb.class", 10, 512)]),
                                               "declared", "p/Bomb.class"),
    "inflates past its declared size": (bytes_of([deflated(b"p/C.class", b"twenty bytes of text", size=10)]),
                                        "declared", "p/C.class"),
    "stored, shorter than declared": (bytes_of([dict(stored(b"p/S.class", b"short"), size=9)]),
                                      "p/S.class", "p/S.class"),
    "a local header past the end": (bytes_of([stored(b"p/A.class", b"a"),
                                              stored(b"p/Far.class", b"b", offset=0xfffffff0)]),
                                    "p/Far.class", "p/Far.class"),
    "corrupt deflated data": (bytes_of([dict(deflated(b"p/D.class", b"d" * 100), data=b"\xff" * 20)]),
                              "p/D.class", "p/D.class"),
    "a central directory said to start past its place": (
        bytes_of([stored(b"p/A.class", b"a"), {"central_offset_moved": 100}]), "lib.jar", ""),
    "a manifest that Java cannot read": (
        lambda p: make_jar(p, {"p/M.class": "m"}, manifest="Manifest-Version: 1.0\nMulti-Release: true\nbad\n\n"),
        "reads nothing of this JAR", "META-INF/MANIFEST.MF"),
    # Java's ZipFile reads every name as UTF-8, flag or not, and opens no JAR holding another.
    "a name that is not UTF-8": (bytes_of([stored(b"p/Caf\xe9.class", b"c")]), "UTF-8", "p/Caf"),
}


@pytest.mark.parametrize("case", MALFORMED)
def test_a_jar_that_java_cannot_read_is_refused_naming_it_and_the_entry_in_bounded_memory(vendor, case):
    write, why, entry = MALFORMED[case]
    jar = vendor.root / "lib.jar"
    write(jar)
    status, message, peak = measured_run(vendor, "--jar", jar)
    assert status == 2 and message.startswith("make-javafx-deb: --jar: ") and "\n" not in message, message
    assert str(jar) in message and why in message and entry in message, message
    assert peak < MOST_MEMORY_KIB, f"{peak} KiB"
    vendor.assert_nothing_left()


def test_a_large_entry_is_packed_in_bounded_memory(vendor):
    # 160 MiB of zeros in a JAR of 160 KiB: read whole, it would take the bound and more.
    size = 160 << 20
    crc = 0
    for _ in range(size >> 20):
        crc = zlib.crc32(bytes(1 << 20), crc)
    jar = vendor.root / "large.jar"
    jar.write_bytes(zip_file([dict(inflates_past(b"p/Large.bin", size, size >> 20), crc=crc)]))
    status, message, peak = measured_run(vendor, "--jar", jar)
    assert status == 0, message
    assert peak < MOST_MEMORY_KIB, f"{peak} KiB"


def test_the_bound_on_what_jars_unpack_to_counts_them_all_together(vendor):
    # Three entries of 900 MiB each, in two JARs: each JAR under 4 GiB, both together over.
    gib = [dict(inflates_past(f"p{i}/Big.class".encode(), 900 << 20, 1), crc=0) for i in range(3)]
    for name in ("a.jar", "b.jar"):
        (vendor.root / name).write_bytes(zip_file([dict(e, name=name.encode() + e["name"]) for e in gib]))
    vendor.refused("4 GiB in all", "--jar", str(vendor.root / "a.jar"), "--jar", str(vendor.root / "b.jar"))


# A class path as the runtime shows it: each resource named on standard
# input (UTF-8, one a line), its content or "(none)"; of a service list, the providers of all
# copies as ServiceLoader reads them.
PROBE = r"""
import java.io.*;
import java.net.*;
import java.nio.charset.StandardCharsets;
import java.util.*;

public class Probe {
    public static void main(String[] args) throws Exception {
        URL[] path = new URL[args.length];
        for (int i = 0; i < args.length; i++) path[i] = new File(args[i]).toURI().toURL();
        ClassLoader loader = new URLClassLoader(path, null);
        BufferedReader names = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
        PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
        for (String name; (name = names.readLine()) != null; ) {
            StringBuilder line = new StringBuilder(name).append(" =");
            if (name.startsWith("META-INF/services/")) {
                for (URL url : Collections.list(loader.getResources(name))) {
                    try (BufferedReader r = new BufferedReader(new InputStreamReader(url.openStream(), StandardCharsets.UTF_8))) {
                        for (String provider; (provider = r.readLine()) != null; ) {
                            provider = provider.replaceAll("#.*", "").trim();
                            if (!provider.isEmpty()) line.append(' ').append(provider);
                        }
                    }
                }
            } else {
                URL url = loader.getResource(name);
                if (url == null) line.append(" (none)");
                else try (InputStream in = url.openStream()) {
                    line.append(' ').append(new String(in.readAllBytes(), StandardCharsets.UTF_8));
                }
            }
            out.println(line);
        }
    }
}
"""


@pytest.fixture(scope="module")
def probe(tmp_path_factory):
    """A program that prints what Java's class path shows of a JAR or a folder."""
    folder = tmp_path_factory.mktemp("probe")
    (folder / "Probe.java").write_text(PROBE)
    subprocess.run(["javac", "-d", str(folder), str(folder / "Probe.java")], check=True,
                   timeout=DEADLINE_S)

    def show(class_path, names):
        return subprocess.run(["java", "-cp", str(folder), "Probe", *map(str, class_path)], input="\n".join(names) + "\n",
                              capture_output=True, check=True, text=True, encoding="utf-8",
                              timeout=DEADLINE_S).stdout
    return show


VERSIONED = {"V.txt": "base", "META-INF/versions/11/V.txt": "11", "META-INF/versions/17/V.txt": "17"}
AS_JAVA_READS = {
    # JAR: (its manifest, its entries under a folder of its own)
    "crlf": ("Manifest-Version: 1.0\r\nMulti-Release: true\r\n\r\n", VERSIONED),
    "trailing-space": ("Manifest-Version: 1.0\r\nMulti-Release: true \r\n\r\n", VERSIONED),
    "continued": ("Manifest-Version: 1.0\r\nMulti-Release: tr\r\n ue\r\n\r\n", VERSIONED),
    "no-final-line-end": ("Manifest-Version: 1.0\r\nMulti-Release: true", VERSIONED),
    "cr-only": ("Manifest-Version: 1.0\rMulti-Release: true\r\r", VERSIONED),
    "second-section": ("Manifest-Version: 1.0\n\nName: x\nMulti-Release: true\n\n", VERSIONED),
    "last-wins": ("Manifest-Version: 1.0\nMulti-Release: false\nmulti-release: TRUE\n\n", VERSIONED),
    "leading-zero": ("Manifest-Version: 1.0\nMulti-Release: true\n\n",
                     {"V.txt": "base", "META-INF/versions/011/V.txt": "011"}),
    "below-8": ("Manifest-Version: 1.0\nMulti-Release: true\n\n",
                {"V.txt": "base", "META-INF/versions/5/V.txt": "5"}),
    "versioned-services": ("Manifest-Version: 1.0\nMulti-Release: true\n\n",
                           {"META-INF/services/versioned-services.S": "p.Base\n",
                            "META-INF/versions/11/META-INF/services/versioned-services.S": "p.Eleven\n",
                            "META-INF/versions/11/V.txt": "11"}),
}


def raw_name_jar(path, names):
    """A JAR of {name as bytes: content}, the names written without the UTF-8 flag, as
    Debian's zip writes them."""
    path.write_bytes(zip_file([deflated(name, content.encode()) for name, content in names.items()]))
    return path


def test_the_class_path_shows_what_java_shows_of_each_jar(vendor, probe):
    jars, names = [], []
    for jar, (manifest, entries) in AS_JAVA_READS.items():
        jars += ["--jar", make_jar(vendor.root / f"{jar}.jar", {
            (name.replace("V.txt", f"{jar}/V.txt") if "services" not in name else name): text
            for name, text in entries.items()}, manifest=None)]
        # Stored after the other entries: a manifest need not come first.
        with zipfile.ZipFile(jars[-1], "a") as z:
            z.writestr("META-INF/MANIFEST.MF", manifest)
        names += [f"{jar}/V.txt", f"META-INF/services/{jar}.S"]
    jars += ["--jar", raw_name_jar(vendor.root / "names.jar", {"p/Caf\xc3\xa9.txt".encode("latin-1"): "caf\u00e9",
                                                               b"p/plain.txt": "plain"})]
    names += ["p/Caf\u00e9.txt", "p/plain.txt"]
    folder = unpacked(vendor, vendor.build(*map(str, jars))) / "opt" / "shop"
    assert probe([folder], names) == probe(jars[1::2], names)


def test_java_reads_a_jar_whatever_version_of_zip_it_says_it_needs(vendor):
    jar = vendor.root / "new.jar"
    jar.write_bytes(zip_file([stored(b"p/N.class", b"new", needed=255)]))
    assert app_files(unpacked(vendor, vendor.build("--jar", str(jar))))["p/N.class"] == "new"


def test_sizes_in_the_zip64_extra_field_are_read_as_java_reads_them(vendor, probe):
    # As entries over 4 GiB state them, and some writers every entry: small here.
    jar = vendor.root / "zip64.jar"
    jar.write_bytes(zip_file([deflated(b"p/W.txt", b"sized in the extra field " * 10, zip64=True)]))
    java_reads = probe([jar], ["p/W.txt"])
    assert java_reads == f"p/W.txt = {'sized in the extra field ' * 10}\n"
    folder = unpacked(vendor, vendor.build("--jar", str(jar))) / "opt" / "shop"
    assert probe([folder], ["p/W.txt"]) == java_reads


def with_comment(archive, comment):
    """ARCHIVE, as zip_file writes it (its end record last, with no comment), with COMMENT."""
    return archive[:-2] + struct.pack("<H", len(comment)) + comment


REAL = zip_file([stored(b"p/E.txt", b"the real entry")])
FAKE = zip_file([stored(b"p/E.txt", b"the fake entry")])
HIDDEN_ENDS = {
    # A second archive in the comment of the real one's end record, its own end record not
    # reaching the end of the file: its central directory and local header are where it says.
    "fake-end-trailing": (with_comment(REAL, FAKE + b"trailing"), "the fake entry"),
    "fake-end-last": (with_comment(REAL, FAKE), "the fake entry"),
    "fake-end-no-local-header": (with_comment(REAL, FAKE.replace(b"PK\3\4", b"PK\3\5", 1) + b"trailing"),
                                 "the real entry"),
    "fake-end-no-central-directory": (with_comment(REAL, FAKE.replace(b"PK\1\2", b"PK\1\5", 1) + b"x"),
                                      "the real entry"),
    "trailing-bytes": (REAL + b"trailing", "the real entry"),
    # An end signature too near the end of the file for a whole end record: no record there.
    "end-signature-in-the-last-21-bytes": (REAL + b"PK\5\6" + b"x" * 17, "the real entry"),
}


@pytest.mark.parametrize("case", HIDDEN_ENDS)
def test_the_end_record_is_the_one_java_reads(vendor, probe, case):
    jar = vendor.root / f"{case}.jar"
    jar.write_bytes(HIDDEN_ENDS[case][0])
    java_reads = probe([jar], ["p/E.txt"])
    assert java_reads == f"p/E.txt = {HIDDEN_ENDS[case][1]}\n"
    folder = unpacked(vendor, vendor.build("--jar", str(jar))) / "opt" / "shop"
    assert probe([folder], ["p/E.txt"]) == java_reads
# --- what stands around the archive, and its end record's count --------------------------------

NO_RELEASE = "Manifest-Version: 1.0\r\n\r\n"


def multi_release_jar(path):
    return make_jar(path, {"V.txt": "base", "META-INF/versions/11/V.txt": "11"}, manifest=MULTI_RELEASE)


def two_manifests(names, first, second):
    """A multi-release JAR's entries between two manifests of NAMES, FIRST's text and SECOND's."""
    def write(path):
        with zipfile.ZipFile(path, "w") as jar:
            jar.writestr(names[0], first)
            jar.writestr("V.txt", "base")
            jar.writestr("META-INF/versions/11/V.txt", "11")
            jar.writestr(names[1], second)
    return write


def around(before, after):
    def write(path):
        data = multi_release_jar(path).read_bytes()
        path.write_bytes(before + data + after)
    return write


MANIFEST, LOWER_CASE = "META-INF/MANIFEST.MF", "meta-inf/manifest.mf"
AROUND = {
    # case: (the JAR's writer, whether the command may refuse it rather than read it as Java does)
    # A self-extracting JAR, `cat run.sh app.jar >app.run`: every offset is moved by the script.
    "a prepended script": (around(b'#!/bin/sh\nexec java -jar "$0" "$@"\n', b""), False),
    "trailing zero bytes": (around(b"", bytes(7)), True),
    "trailing text": (around(b"", b"trailing text\n"), True),
    "two manifests of one name": (two_manifests((MANIFEST, MANIFEST), MULTI_RELEASE, NO_RELEASE), True),
    "manifests of two spellings, the first multi-release": (
        two_manifests((MANIFEST, LOWER_CASE), MULTI_RELEASE, NO_RELEASE), False),
    "manifests of two spellings, the last multi-release": (
        two_manifests((MANIFEST, LOWER_CASE), NO_RELEASE, MULTI_RELEASE), False),
}


@pytest.mark.filterwarnings("ignore:Duplicate name")
@pytest.mark.parametrize("case", AROUND)
def test_a_jar_with_bytes_around_it_or_two_manifests_is_read_as_java_reads_it_or_refused(vendor, probe, case):
    write, may_refuse = AROUND[case]
    jar = vendor.root / "lib.jar"
    write(jar)
    result = vendor.run("--jar", str(jar))
    if result.returncode == 2 and may_refuse:
        assert f"--jar: {jar}" in result.stderr, result.stderr
        vendor.assert_nothing_left()
        return
    assert result.returncode == 0, result.stderr
    folder = unpacked(vendor, result.stdout.splitlines()[-1]) / "opt" / "shop"
    assert probe([folder], ["V.txt"]) == probe([jar], ["V.txt"])


def counting(entries, count):
    """A zip file of ENTRIES whose end record says it holds COUNT, in ZIP64's end record as a
    count above 65,535 must be."""
    data = bytearray(zip_file(entries))
    end = data[-22:]
    central_size, central_offset = struct.unpack_from("<II", end, 12)
    del data[-22:]
    end64_at = len(data)
    data += struct.pack("<4sQHHIIQQQQ", b"PK\6\6", 44, 45, 45, 0, 0, count, count, central_size, central_offset)
    data += struct.pack("<4sIQI", b"PK\6\7", 0, end64_at, 1)
    data += struct.pack("<4sHHHHIIH", b"PK\5\6", 0, 0, 0xFFFF, 0xFFFF, central_size, central_offset, 0)
    return bytes(data)


@pytest.mark.parametrize("claimed, why", [
    # 2 entries in the first JAR leave 199,998 for the second.
    (199_999, "holds 199999 entries: more than 200000 in all the JARs"),
    (199_998, "its end record counts 199998 entries, its central directory 1"),
])
def test_the_bound_on_entries_counts_all_the_jars_before_reading_a_directory(vendor, claimed, why):
    first = vendor.root / "first.jar"
    first.write_bytes(zip_file([stored(b"a/A.class", b"a"), stored(b"a/B.class", b"b")]))
    second = vendor.root / "second.jar"
    second.write_bytes(counting([stored(b"b/C.class", b"c")], claimed))
    vendor.refused(why, "--jar", str(first), "--jar", str(second))


@pytest.mark.parametrize("name", [b"p/a\rb.class", b"p/a\0b.class"])
def test_a_name_with_a_carriage_return_or_a_nul_byte_is_refused(vendor, name):
    """Neither can stand in the package's file lists; the refusal names the entry as it is."""
    jar = vendor.root / "lib.jar"
    jar.write_bytes(zip_file([stored(name, b"x")]))
    vendor.refused(repr(name.decode()), "--jar", str(jar))


def test_a_class_path_file_written_with_a_windows_line_end_is_read_whole(vendor, tmp_path):
    a = make_jar(tmp_path / "a.jar", {"a/A.class": "a"})
    b = make_jar(tmp_path / "b.jar", {"b/B.class": "b"})
    (tmp_path / "classpath").write_bytes(f"{a}:{b}\r\n".encode())
    files = app_files(unpacked(vendor, vendor.build("--class-path-file", str(tmp_path / "classpath"))))
    assert files["a/A.class"] == "a" and files["b/B.class"] == "b"
