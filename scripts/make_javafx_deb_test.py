"""Tests of make-javafx-deb as a vendor's build calls it: its command line, run as a program, on
throw-away trees. Every refusal must leave nothing behind: no package, no temporary file."""

import os
import signal
import socket
import stat
import struct
import subprocess
import sys
import time
import zlib

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
MAKE_DEB = os.environ.get("MAKE_DEB") or os.path.join(HERE, "make-javafx-deb")
# Any program of this machine's architecture stands in for the launcher; the real one is used
# where the test command gives it.
LAUNCHER = os.environ.get("LAUNCHER") or "/bin/true"
HOST_ARCH = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                           check=True).stdout.strip()
DEADLINE_S = 60
# A dynamically linked program of this machine stands in for a bundled native library.
DYNAMIC_ELF = "/bin/true"


def png(width, height):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    rows = b"".join(b"\0" + b"\x1f\x6f\x8b" * width for _ in range(height))
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


class Vendor:
    """A vendor's build tree: classes, an icon, a launcher; and the package made of them."""

    def __init__(self, root):
        self.root = root
        self.classes = root / "classes"
        (self.classes / "app").mkdir(parents=True)
        (self.classes / "app" / "Main.class").write_bytes(b"\xca\xfe\xba\xbe stands for a class")
        (self.classes / "app" / "view.fxml").write_text("<view/>\n")
        self.icon = root / "icon.svg"
        self.icon.write_text('<svg xmlns="http://www.w3.org/2000/svg" width="48" height="48"/>\n')
        self.launcher = root / "launcher"
        self.launcher.write_bytes(open(LAUNCHER, "rb").read())
        self.launcher.chmod(0o755)
        self.output = root / "out"
        # A private temporary folder shows what the command leaves behind.
        self.tmp = root / "tmp"
        self.tmp.mkdir()

    def arguments(self, **override):
        options = {"name": "shop", "version": "2.1.0",
                   "maintainer": "Shop Software <support@shop.example>",
                   "description": "point-of-sale client", "main-class": "app.Main",
                   "classes": self.classes, "launcher": self.launcher, "icon": self.icon,
                   "output": self.output}
        options.update(override)
        arguments = []
        for key, value in options.items():
            if value is not None:
                arguments += [f"--{key}", str(value)]
        return arguments

    def start(self, *extra, umask=None, limit_file_size=None, **override):
        def prepare():
            if umask is not None:
                os.umask(umask)
            if limit_file_size is not None:
                import resource
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit_file_size, limit_file_size))
        return subprocess.Popen([MAKE_DEB, *self.arguments(**override), *extra],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=dict(os.environ, TMPDIR=str(self.tmp)),
                                preexec_fn=prepare, start_new_session=True)

    def run(self, *extra, **kwargs):
        process = self.start(*extra, **kwargs)
        try:
            out, err = process.communicate(timeout=DEADLINE_S)
        except subprocess.TimeoutExpired:
            os.killpg(process.pid, signal.SIGKILL)
            process.communicate()
            raise
        return subprocess.CompletedProcess(process.args, process.returncode, out, err)

    def build(self, *extra, **kwargs):
        result = self.run(*extra, **kwargs)
        assert result.returncode == 0, result.stderr
        deb = result.stdout.splitlines()[-1]
        assert os.path.isfile(deb)
        return deb

    def refused(self, why, *extra, keep=(), **kwargs):
        """The command refuses with a message that names WHY, and writes nothing."""
        result = self.run(*extra, **kwargs)
        assert result.returncode == 2, (result.returncode, result.stderr)
        assert result.stderr.startswith("make-javafx-deb: ") and why in result.stderr, result.stderr
        self.assert_nothing_left(keep)
        return result.stderr

    def assert_nothing_left(self, keep=()):
        assert sorted(os.listdir(self.tmp)) == [], "temporary files left behind"
        if self.output.exists():
            assert sorted(os.listdir(self.output)) == sorted(keep)


@pytest.fixture
def vendor(tmp_path):
    return Vendor(tmp_path)


def contents(deb):
    """Type, mode and path of each member: 'drwxr-xr-x ./opt/'."""
    listing = subprocess.run(["dpkg-deb", "-c", deb], capture_output=True, text=True, check=True)
    return sorted(f"{line.split()[0]} {line.split(None, 5)[5]}" for line in listing.stdout.splitlines())


def field(deb, name):
    return subprocess.run(["dpkg-deb", "-f", deb, name], capture_output=True, text=True,
                          check=True).stdout.rstrip("\n")


def member(deb, path):
    """The text of one file of the package."""
    data = subprocess.run(["dpkg-deb", "--fsys-tarfile", deb], capture_output=True, check=True).stdout
    return subprocess.run(["tar", "-xOf", "-", "." + path], input=data, capture_output=True,
                          check=True).stdout.decode()


# --- the package ------------------------------------------------------------------------------

def test_package_follows_the_default_java_and_keeps_settings_in_etc(vendor):
    deb = vendor.build("--java-version", "21")
    assert field(deb, "Depends") == "default-jre (>= 2:1.21), openjfx, libopenjfx-jni"
    assert field(deb, "Architecture") == HOST_ARCH
    assert member(deb, "/etc/shop/init.ini") == "/usr/lib/jvm/default-java\n/usr/share/openjfx\napp.Main\n"
    assert "lrwxrwxrwx ./opt/shop/init.ini -> /etc/shop/init.ini" in contents(deb)
    conffiles = subprocess.run(["dpkg-deb", "--info", deb, "conffiles"], capture_output=True,
                               text=True, check=True).stdout
    assert conffiles == "/etc/shop/init.ini\n"


def test_copyright_names_the_vendor_and_the_launchers_licences(vendor):
    license_file = vendor.root / "LICENSE"
    license_file.write_text("Shop licence.\n\nUse it well.\n")
    deb = vendor.build("--copyright", "2024-2026 Shop Software", "--license", license_file,
                       "--license-name", "Shop-1.0")
    text = member(deb, "/usr/share/doc/shop/copyright")
    paragraphs = [p.splitlines() for p in text.strip().split("\n\n")]
    assert paragraphs[0][0].startswith("Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0")
    files = {p[0]: p for p in paragraphs if p[0].startswith("Files:")}
    assert files["Files: *"][1:] == ["Copyright: 2024-2026 Shop Software", "License: Shop-1.0",
                                     " Shop licence.", " .", " Use it well."]
    launcher = files["Files: opt/shop/launcher"]
    assert "License: MIT and LGPL-2.1+ and GPL-3+ with GCC-exception-3.1" in launcher
    assert any("source" in line for line in launcher)
    # Every licence named has its text (or where Debian keeps it).
    for name in ("MIT", "LGPL-2.1+", "GPL-3+ with GCC-exception-3.1"):
        assert any(p[0] == f"License: {name}" and len(p) > 1 for p in paragraphs), name


def test_the_long_description_never_folds_into_a_control_statement(vendor):
    # Each of these would put a word with a leading dot at the start of a folded line.
    words = ["shop"] * 14 + [".shop", "in", "the", "home", "folder."] + ["x" * 70, ".y", ".z"]
    text = " ".join(words)
    deb = vendor.build("--long-description", text)
    lines = subprocess.run(["dpkg-deb", "-f", deb, "Description"], capture_output=True,
                           text=True, check=True).stdout.splitlines()[1:]
    assert lines and all(line.startswith(" ") and not line.startswith(" .") for line in lines)
    assert " ".join(line.strip() for line in lines) == text


def test_bad_values_are_refused_before_anything_is_written(vendor):
    (vendor.root / "zero.png").write_bytes(b"\0" * 100)
    (vendor.root / "empty.png").write_bytes(png(0, 0))
    (vendor.root / "odd.png").write_bytes(png(100, 100))
    (vendor.root / "wide.png").write_bytes(png(48, 32))
    (vendor.root / "fake.svg").write_text("not an image\n")
    (vendor.root / "script").write_text("#!/bin/sh\n")
    (vendor.root / "script").chmod(0o755)
    (vendor.root / "clash").mkdir()
    (vendor.root / "clash" / "init.ini").write_text("x\n")
    cases = [
        ("init.ini", ["--classes", vendor.root / "clash"]),
        ("--java-version", ["--java-version", "seventeen"]),
        ("--java-version", ["--java-version", "10"]),
        ("--license", ["--license", vendor.root / "missing"]),
        ("--arch", ["--arch", "amd64\nEssential: yes"]),
        ("--arch", ["--arch", "amd64 i386"]),
        ("--arch", ["--arch", "i386" if HOST_ARCH != "i386" else "amd64"]),
        ("--icon", ["--icon", vendor.root / "zero.png"]),
        ("--icon", ["--icon", vendor.root / "empty.png"]),
        ("--icon", ["--icon", vendor.root / "odd.png"]),
        ("--icon", ["--icon", vendor.root / "wide.png"]),
        ("--icon", ["--icon", vendor.root / "fake.svg"]),
        ("--categories", ["--categories", "a b"]),
        ("--categories", ["--categories", "Finance;"]),
        ("--section", ["--section", "misc\nEssential: yes"]),
        ("--section", ["--section", "shops"]),
        ("--homepage", ["--homepage", "shop.example and more"]),
        ("--depends", ["--depends", "openjdk-17-jre\nEssential: yes"]),
        ("--depends", ["--depends", "openjdk-17-jre (>= )"]),
        ("--main-class", ["--main-class", "app.Main\nx"]),
        ("--java-home", ["--java-home", "/opt/jdk\n", "--depends", ""]),
        ("--java-home", ["--java-home", "/opt/jdk"]),
        ("--long-description", ["--long-description", ".starts with a dot"]),
        ("--launcher", ["--launcher", vendor.root / "script"]),
        ("--name", ["--name", "Shop"]),
    ]
    for why, extra in cases:
        vendor.refused(why, *map(str, extra))


# --- the vendor's files -----------------------------------------------------------------------

def test_links_out_of_the_tree_and_private_files_are_refused(vendor, tmp_path):
    secret = tmp_path / "id_rsa"
    secret.write_text("PRIVATE KEY\n")
    secret.chmod(0o600)
    (tmp_path / "public").mkdir()
    (tmp_path / "public" / "notes").write_text("public\n")
    cases = {
        "icon link": (lambda: os.symlink(secret, vendor.root / "link.svg"),
                      ["--icon", vendor.root / "link.svg"], "symbolic link"),
        "licence link": (lambda: os.symlink(secret, vendor.root / "LICENSE"),
                         ["--license", vendor.root / "LICENSE"], "symbolic link"),
        "private icon": (lambda: os.link(secret, vendor.root / "private.svg"),
                         ["--icon", vendor.root / "private.svg"], "owner or group only"),
        "private class": (lambda: os.link(secret, vendor.classes / "app" / "Key.class"),
                          [], "owner or group only"),
        "link to a file outside": (lambda: os.symlink("../../public/notes", vendor.classes / "app" / "n"),
                                   [], "leads out of --classes"),
        "link to a folder outside": (lambda: os.symlink("../public", vendor.classes / "pub"),
                                     [], "leads out of --classes"),
        "absolute link": (lambda: os.symlink("/root", vendor.classes / "root"), [], "absolute"),
        "link through a link": (lambda: (os.symlink("app", vendor.classes / "up"),
                                         os.symlink("up/../../public", vendor.classes / "x")),
                                [], "leads out of --classes"),
    }
    for name, (make, extra, why) in cases.items():
        before = set(os.listdir(vendor.classes))
        make()
        vendor.refused(why, *map(str, extra))
        # Undo the case's own files so that the next starts from the clean tree.
        for path in ([vendor.root / "link.svg", vendor.root / "LICENSE", vendor.root / "private.svg",
                      vendor.classes / "app" / "Key.class", vendor.classes / "app" / "n"]
                     + [vendor.classes / n for n in set(os.listdir(vendor.classes)) - before]):
            if os.path.lexists(path):
                os.unlink(path)


def test_links_inside_the_tree_are_kept_as_links(vendor):
    (vendor.classes / "images").mkdir()
    (vendor.classes / "images" / "logo.png").write_bytes(png(16, 16))
    os.symlink("../images/logo.png", vendor.classes / "app" / "logo.png")
    os.symlink("images", vendor.classes / "img")
    listing = contents(vendor.build())
    assert "lrwxrwxrwx ./opt/shop/app/logo.png -> ../images/logo.png" in listing
    assert "lrwxrwxrwx ./opt/shop/img -> images" in listing


def test_special_files_are_refused(vendor):
    def fifo(path):
        os.mkfifo(path)

    def unix_socket(path):
        s = socket.socket(socket.AF_UNIX)
        s.bind(str(path))
        s.close()

    def device(path):
        if os.geteuid() != 0:
            pytest.skip("making a device node needs root")
        os.mknod(path, 0o644 | stat.S_IFCHR, os.makedev(1, 5))

    for make in (fifo, unix_socket, device):
        path = vendor.classes / "app" / make.__name__
        make(path)
        vendor.refused("device, FIFO or socket")
        os.unlink(path)
    os.symlink("/dev/zero", vendor.classes / "zero")
    vendor.refused("absolute")


@pytest.mark.parametrize("umask", [0o002, 0o007, 0o027, 0o077])
def test_the_umask_changes_nothing_in_the_package(vendor, umask):
    expected = contents(vendor.build(umask=0o022))
    assert contents(vendor.build(umask=umask)) == expected
    assert all(m.startswith(("drwxr-xr-x ", "-rw-r--r-- ", "-rwxr-xr-x ", "lrwxrwxrwx "))
               for m in expected), expected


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


def test_an_output_folder_inside_the_classes_is_never_packed(vendor):
    output = vendor.classes / "dist"
    sizes = []
    for version in ("1", "2", "3"):
        deb = vendor.build(version=version, output=output)
        sizes.append(os.path.getsize(deb))
        assert not [m for m in contents(deb) if "/dist" in m]
    assert max(sizes) - min(sizes) < 1024, sizes


def test_leading_dashes_and_shell_syntax_in_values_are_taken_as_text(vendor):
    title = "-$(touch pwned) `id` 'q\" --name x"
    deb = vendor.build(title=title)
    assert not (vendor.root / "pwned").exists()
    entry = member(deb, "/usr/share/applications/shop.desktop")
    assert f"Name={title}\n" in entry


# --- a bundled Java runtime and JavaFX ----------------------------------------------------------

def elf_library(path, machine):
    """The start of an ELF shared library for the given e_machine: all that is read of it."""
    path.write_bytes(b"\x7fELF\x02\x01\x01" + b"\0" * 9 + struct.pack("<HH", 3, machine) + b"\0" * 44)


def fake_jdk(root, version="17.0.9", machine=None):
    """A JDK as far as the checks before linking look: release, jmods, libjvm.so."""
    (root / "jmods").mkdir(parents=True)
    (root / "jmods" / "java.base.jmod").write_bytes(b"JM\x01\x00")
    (root / "lib" / "server").mkdir(parents=True)
    libjvm = root / "lib" / "server" / "libjvm.so"
    if machine is None:
        libjvm.write_bytes(open(DYNAMIC_ELF, "rb").read())
    else:
        elf_library(libjvm, machine)
    (root / "release").write_text(f'JAVA_VERSION="{version}"\n')
    return root


def fake_javafx_sdk(root, machine=None, modules=("base", "controls", "fxml", "graphics", "media",
                                                 "swing", "web")):
    (root / "lib").mkdir(parents=True)
    for module in modules:
        (root / "lib" / f"javafx.{module}.jar").write_bytes(b"PK\x05\x06" + b"\0" * 18)
    glass = root / "lib" / "libglass.so"
    if machine is None:
        glass.write_bytes(open(DYNAMIC_ELF, "rb").read())
    else:
        elf_library(glass, machine)
    return root


def library_deb(folder, arch, files):
    """A Debian package of libraries: FILES maps paths in it to contents."""
    tree = folder / f"tree-{arch}"
    (tree / "DEBIAN").mkdir(parents=True)
    (tree / "DEBIAN" / "control").write_text(
        f"Package: libfake\nVersion: 1\nArchitecture: {arch}\nMaintainer: A <a@example.org>\n"
        f"Description: fake\n")
    for path, content in files.items():
        (tree / path).parent.mkdir(parents=True, exist_ok=True)
        (tree / path).write_bytes(content)
    folder.mkdir(exist_ok=True)
    subprocess.run(["dpkg-deb", "--build", "--root-owner-group", str(tree),
                    str(folder / f"libfake_1_{arch}.deb")], check=True, capture_output=True)
    return folder


def test_bundles_that_cannot_serve_the_package_are_refused(vendor, tmp_path):
    other = 183 if HOST_ARCH != "arm64" else 62  # aarch64, or x86-64 on an arm64 machine
    jre = tmp_path / "jre"
    (jre / "lib").mkdir(parents=True)
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    cases = [
        ("no jmods folder", ["--bundle-java", jre]),
        ("older than the --java-version 21", ["--bundle-java", fake_jdk(tmp_path / "jdk17"),
                                              "--java-version", "21"]),
        ("but the launcher is an", ["--bundle-java", fake_jdk(tmp_path / "jdk-other", machine=other)]),
        ("lacks javafx.web.jar", ["--bundle-javafx",
                                  fake_javafx_sdk(tmp_path / "sdk6", modules=("base", "controls", "fxml",
                                                                              "graphics", "media", "swing"))]),
        ("but the launcher is an", ["--bundle-javafx", fake_javafx_sdk(tmp_path / "sdk-other", machine=other)]),
        ("exclude each other", ["--bundle-java", fake_jdk(tmp_path / "jdk"), "--java-home", "/opt/jdk",
                                "--depends", ""]),
        ("exclude each other", ["--bundle-javafx", sdk, "--javafx-sdk", "/opt/fx", "--depends", ""]),
        ("--add-modules", ["--bundle-javafx", sdk, "--add-modules", "javafx.web\nEssential: yes"]),
        ("give --bundle-java or --bundle-javafx", ["--target-libraries", tmp_path]),
        ("holds no Debian package", ["--bundle-javafx", sdk, "--target-libraries", tmp_path / "sdk" / "lib"]),
        ("is a package for armhf", ["--bundle-javafx", sdk, "--target-libraries",
                                    library_deb(tmp_path / "armhf-libraries", "armhf", {})]),
    ]
    for why, extra in cases:
        vendor.refused(why, *map(str, extra))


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


def test_a_bundled_javafx_leaves_out_the_natives_of_modules_the_application_does_not_use(vendor, tmp_path):
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    for name in ("libjfxwebkit.so", "libjfxmedia.so", "libprism_es2.so"):
        (sdk / "lib" / name).write_bytes(open(DYNAMIC_ELF, "rb").read())

    def natives(deb):
        return sorted(m.rsplit("/", 1)[1] for m in contents(deb) if m.endswith(".so"))

    deb = vendor.build("--bundle-javafx", str(sdk))
    assert member(deb, "/etc/shop/init.ini").splitlines()[1] == "/opt/shop/javafx"
    assert len([m for m in contents(deb) if m.endswith(".jar")]) == 7
    assert natives(deb) == ["libglass.so", "libprism_es2.so"]
    depends = field(deb, "Depends")
    assert "default-jre (>= 2:1.17)" in depends and "openjfx" not in depends
    # What the bundled libraries need comes from their ELF headers.
    assert "libc6" in depends
    # FXML creates its controls by reflection: a web view there needs WebKit too.
    (vendor.classes / "app" / "view.fxml").write_text("<?import javafx.scene.web.WebView?>\n<WebView/>\n")
    assert natives(vendor.build("--bundle-javafx", str(sdk))) == ["libglass.so", "libjfxwebkit.so",
                                                                  "libprism_es2.so"]
    assert "libjfxmedia.so" in natives(vendor.build("--bundle-javafx", str(sdk), "--add-modules", "javafx.media"))
