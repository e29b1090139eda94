"""Tests of what the command finds in the application's bytecode: the class that JavaFX names the
windows after (the desktop entry's StartupWMClass), and the classes and FXML files that keep
WebKit's and media's native libraries in a bundled JavaFX. The class files are made here."""

import os
import re
import struct

import pytest

from make_javafx_deb.testing import contents, fake_javafx_sdk, make_jar, member, DYNAMIC_ELF

APPLICATION = "javafx/application/Application"
LAUNCH_CLASS = ("launch", "(Ljava/lang/Class;[Ljava/lang/String;)V")
LAUNCH_ARGS = ("launch", "([Ljava/lang/String;)V")
MAIN = ("main", "([Ljava/lang/String;)V")
GET_LOGGER = ("java/util/logging/Logger", "getLogger", "(Ljava/lang/String;)Ljava/util/logging/Logger;")


def class_file(name, super_name="java/lang/Object", main=(), uses=()):
    """A class file of NAME: its static main runs MAIN, a list of ("ldc", class) and
    ("invokestatic", owner, method name, descriptor); a field of each type in USES."""
    pool, index = [], {}

    def constant(*entry):
        if entry not in index:
            pool.append(entry)
            index[entry] = len(pool)
        return index[entry]

    def utf8(text):
        return constant("utf8", text)

    def class_ref(class_name):
        return constant("class", utf8(class_name))

    def method_ref(owner, method, descriptor):
        return constant("method", class_ref(owner), constant("nat", utf8(method), utf8(descriptor)))

    code = bytearray()
    for op, *args in main:
        if op == "ldc":
            code += struct.pack(">BH", 0x13, class_ref(args[0]))  # ldc_w
        else:
            code += b"\x2a" + struct.pack(">BH", 0xb8, method_ref(*args))  # aload_0; invokestatic
    code += b"\xb1"  # return
    this, parent = class_ref(name), class_ref(super_name)
    fields = [(utf8(f"f{i}"), utf8(f"L{used};")) for i, used in enumerate(uses)]
    main_name, main_descriptor, code_name = utf8(MAIN[0]), utf8(MAIN[1]), utf8("Code")

    def encoded(entry):
        kind, *values = entry
        if kind == "utf8":
            data = values[0].encode()
            return struct.pack(">BH", 1, len(data)) + data
        return struct.pack({"class": ">BH", "method": ">BHH", "nat": ">BHH"}[kind],
                           {"class": 7, "method": 10, "nat": 12}[kind], *values)

    body = struct.pack(">IHH", 0xcafebabe, 0, 55) + struct.pack(">H", len(pool) + 1)
    body += b"".join(encoded(entry) for entry in pool)
    body += struct.pack(">HHHH", 0x21, this, parent, 0)
    body += struct.pack(">H", len(fields)) + b"".join(struct.pack(">HHHH", 0x2, n, d, 0) for n, d in fields)
    code_attribute = struct.pack(">HHI", 4, 1, len(code)) + bytes(code) + struct.pack(">HH", 0, 0)
    body += struct.pack(">HHHHHHI", 1, 0x9, main_name, main_descriptor, 1, code_name, len(code_attribute))
    return body + code_attribute + struct.pack(">H", 0)


def write_classes(folder, classes):
    for name, data in classes.items():
        path = folder / f"{name}.class"
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)


def desktop_key(deb, key):
    entry = member(deb, "/usr/share/applications/shop.desktop")
    return next(line.split("=", 1)[1] for line in entry.splitlines() if line.startswith(f"{key}="))


# --- the window's class -----------------------------------------------------------------------

WRAPPER = {"app/Main": class_file("app/Main", main=[("ldc", "app/MainApp"),
                                                    ("invokestatic", APPLICATION, *LAUNCH_CLASS)]),
           "app/MainApp": class_file("app/MainApp", APPLICATION)}
WINDOW_CLASSES = [
    # A fat JAR's wrapper: Application.launch(MainApp.class, args).
    ("wrapper", WRAPPER, {}, "app.MainApp"),
    # The Application subclass itself, through a base class of a library JAR.
    ("application", {"app/Main": class_file("app/Main", "lib/BaseApp",
                                            main=[("invokestatic", "app/Main", *LAUNCH_ARGS)])},
     {"lib/BaseApp": class_file("lib/BaseApp", APPLICATION)}, "app.Main"),
    # A wrapper that calls the Application's main, which launches its own class.
    ("wrapper calling main", {
        "app/Main": class_file("app/Main", main=[("invokestatic", "app/MainApp", *MAIN)]),
        "app/MainApp": class_file("app/MainApp", APPLICATION,
                                  main=[("invokestatic", "app/MainApp", *LAUNCH_ARGS)])},
     {}, "app.MainApp"),
    # The wrapper and the Application in the application's own JAR.
    ("wrapper in a JAR", {}, WRAPPER, "app.MainApp"),
    # Class<?> app = App.class; Logger.getLogger(Main.class.getName()); launch(app, args): the
    # class loaded last is surely no Application, and passed over.
    ("class held in a variable", {
        "app/Main": class_file("app/Main", main=[("ldc", "app/App"), ("ldc", "app/Main"),
                                                 ("invokestatic", *GET_LOGGER),
                                                 ("invokestatic", APPLICATION, *LAUNCH_CLASS)]),
        "app/App": class_file("app/App", "lib/BaseApp")},
     {"lib/BaseApp": class_file("lib/BaseApp", APPLICATION)}, "app.App"),
    # The class loaded last extends a class the class path lacks: it may be the Application.
    ("unsure", {
        "app/Main": class_file("app/Main", main=[("ldc", "app/App"), ("ldc", "app/Other"),
                                                 ("invokestatic", APPLICATION, *LAUNCH_CLASS)]),
        "app/App": class_file("app/App", APPLICATION),
        "app/Other": class_file("app/Other", "lib/Missing")}, {}, None),
]


@pytest.mark.parametrize("shape, classes, jar_classes, window_class", WINDOW_CLASSES,
                         ids=[row[0] for row in WINDOW_CLASSES])
def test_the_desktop_entry_names_the_class_javafx_names_the_window_after(vendor, shape, classes,
                                                                         jar_classes, window_class):
    (vendor.classes / "app" / "Main.class").unlink()
    write_classes(vendor.classes, classes)
    extra = []
    if jar_classes:
        extra = ["--jar", str(make_jar(vendor.root / "app.jar", {f"{n}.class": d for n, d in jar_classes.items()}))]
    result = vendor.run(*extra)
    assert result.returncode == 0, result.stderr
    # Where the bytecode does not tell, the main class, with a warning.
    assert desktop_key(result.stdout.splitlines()[-1], "StartupWMClass") == (window_class or "app.Main")
    assert ("--wm-class" in result.stderr) == (window_class is None), result.stderr


def test_a_window_class_that_cannot_be_found_is_the_main_class_with_a_warning_or_given(vendor):
    # app.Main is no class file here; a launch through reflection would not be found either.
    result = vendor.run()
    assert result.returncode == 0, result.stderr
    assert desktop_key(result.stdout.splitlines()[-1], "StartupWMClass") == "app.Main"
    assert "warning" in result.stderr and "app.Main" in result.stderr and "--wm-class" in result.stderr
    # With a homepage, which the metainfo file needs (a build without one warns of it).
    result = vendor.run("--wm-class", "app.Window", "--homepage", "https://shop.example")
    assert desktop_key(result.stdout.splitlines()[-1], "StartupWMClass") == "app.Window"
    assert "warning" not in result.stderr
    vendor.refused("--wm-class", "--wm-class", "a\nb", keep=os.listdir(vendor.output))


def test_the_desktop_entry_names_no_file_the_launcher_would_ignore(vendor):
    # The launcher ignores its arguments: an entry taking files would promise what never happens.
    entry = member(vendor.build(), "/usr/share/applications/shop.desktop")
    exec_line = next(line for line in entry.splitlines() if line.startswith("Exec="))
    assert not re.search(r"(?<!%)%[fFuU]", exec_line) and "MimeType=" not in entry, entry


# --- WebKit's and media's natives ----------------------------------------------------------------

OPTIONAL = ("libjfxwebkit.so", "libjfxmedia.so", "libgstreamer-lite.so")


def natives(deb):
    return sorted(m.rsplit("/", 1)[1] for m in contents(deb) if m.endswith(".so"))


@pytest.fixture
def sdk(tmp_path):
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    for name in OPTIONAL:
        (sdk / "lib" / name).write_bytes(open(DYNAMIC_ELF, "rb").read())
    return sdk


def test_natives_that_the_code_uses_are_kept_and_the_build_says_why(vendor, sdk):
    # A web view and a sound made in code, no FXML; one class in a library JAR.
    write_classes(vendor.classes, {
        "app/Browser": class_file("app/Browser", uses=["javafx/scene/web/WebView"])})
    jar = make_jar(vendor.root / "sounds.jar", {
        "lib/Beep.class": class_file("lib/Beep", uses=["javafx/scene/media/AudioClip"])})
    result = vendor.run("--bundle-javafx", str(sdk), "--jar", str(jar))
    assert result.returncode == 0, result.stderr
    assert natives(result.stdout.splitlines()[-1]) == sorted(OPTIONAL + ("libglass.so",))
    said = result.stderr.splitlines()
    assert any("libjfxwebkit.so" in line and "app.Browser" in line for line in said), result.stderr
    assert any("libjfxmedia.so" in line and "lib.Beep" in line for line in said), result.stderr
    # The vendor may leave them out all the same; the build says what it left out.
    result = vendor.run("--bundle-javafx", str(sdk), "--jar", str(jar), "--leave-out-natives", "webkit,media")
    assert result.returncode == 0, result.stderr
    assert natives(result.stdout.splitlines()[-1]) == ["libglass.so"]
    assert any("libjfxwebkit.so" in line and "--leave-out-natives" in line for line in result.stderr.splitlines())
    vendor.refused("--leave-out-natives", "--bundle-javafx", str(sdk), "--leave-out-natives", "webkit,gtk",
                   keep=os.listdir(vendor.output))


def test_natives_that_fxml_asks_for_are_named_with_the_file(vendor, sdk):
    (vendor.classes / "app" / "view.fxml").write_text("<?import javafx.scene.web.WebView?>\n<WebView/>\n")
    result = vendor.run("--bundle-javafx", str(sdk))
    assert result.returncode == 0, result.stderr
    assert natives(result.stdout.splitlines()[-1]) == ["libglass.so", "libjfxwebkit.so"]
    assert any("libjfxwebkit.so" in line and "app/view.fxml" in line for line in result.stderr.splitlines())
