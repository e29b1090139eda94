"""Tests of what the command finds in the application's bytecode: the class that JavaFX names the
windows after (the desktop entry's StartupWMClass), and the classes and FXML files that keep
WebKit's and media's native libraries in a bundled JavaFX. The class files are made here."""

import os
import re
import shutil
import struct
import subprocess

import pytest

from make_javafx_deb.testing import DEADLINE_S, DYNAMIC_ELF, contents, fake_javafx_sdk, make_jar, member

APPLICATION = "javafx/application/Application"
LAUNCH_CLASS = ("launch", "(Ljava/lang/Class;[Ljava/lang/String;)V")
LAUNCH_ARGS = ("launch", "([Ljava/lang/String;)V")
MAIN = ("main", "([Ljava/lang/String;)V")
GET_LOGGER = ("java/util/logging/Logger", "getLogger", "(Ljava/lang/String;)Ljava/util/logging/Logger;")


def class_file(name, super_name="java/lang/Object", main=(), uses=(), dynamic=False):
    """A class file of NAME: its static main runs MAIN, a list of ("ldc", class) and
    ("invokestatic", owner, method name, descriptor); a field of each type in USES; with
    DYNAMIC, a dynamically computed constant first in its pool, as JaCoCo's instrumentation
    writes one."""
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

    if dynamic:
        constant("dynamic", 0, constant("nat", utf8("$jacocoData"), utf8("Ljava/lang/Object;")))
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
        return struct.pack({"class": ">BH", "method": ">BHH", "nat": ">BHH", "dynamic": ">BHH"}[kind],
                           {"class": 7, "method": 10, "nat": 12, "dynamic": 17}[kind], *values)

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
    # A wrapper whose constant pool starts with a dynamically computed constant.
    ("wrapper with a dynamic constant", {
        "app/Main": class_file("app/Main", dynamic=True, main=[("ldc", "app/MainApp"),
                                                              ("invokestatic", APPLICATION, *LAUNCH_CLASS)]),
        "app/MainApp": class_file("app/MainApp", APPLICATION)}, {}, "app.MainApp"),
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


# --- the window's class, of classes javac compiled ------------------------------------------------

WINDOW = "public class Window extends javafx.application.Application {\n" \
         "    public void start(javafx.stage.Stage stage) {}\n}\n"


def main_class(package, body, imports="import javafx.application.Application;", extends=""):
    return (f"package {package};\n{imports}\npublic class Main {extends}{{\n"
            f"    public static void main(String[] args) {{\n{body}\n    }}\n}}\n")


def switches(shift):
    """A tableswitch and a lookupswitch before the launch, SHIFT iinc (3 bytes each) before
    either: over the four shifts each starts at every offset modulo 4, so each pads
    differently."""
    moves = "n += 1; " * shift
    return main_class(f"switches{shift}", f"""
        int n = args.length;
        {moves}
        switch (n) {{ case 1: n = 11; break; case 2: n = 12; break; case 3: n = 13; break; case 4: n = 14; break; }}
        {moves}
        switch (n) {{ case 11: n = 1; break; case 1000: n = 2; break; case 100000: n = 3; break; }}
        n += 1000;  // wide iinc
        System.out.println(n);
        Application.launch(Window.class, args);""")


def long_switches():
    """Two switches and a wide iinc whose last bytes, as javac 17 lays them out, read as
    instructions with operands (the increment 4353 as sipush): a reader that misses a jump
    table's last entry, or the increment, reads on out of step, past the launch's class
    constant."""
    grow = "n += 2; " * 40
    return main_class("longswitches", f"""
        int n = args.length;
        switch (n) {{ case 1: {grow} n = 11; break; case 2: n = 12; break; case 3: n = 13; break; case 4: n = 14; break; }}
        switch (n) {{ case 11: {grow}n += 2; n += 2; n = 1; break; case 1000: n = 2; break; case 100000: n = 3; break; }}
        n += 4353;
        Application.launch(Window.class, args);""")


# shape: ({file: Java source}, the class JavaFX names the window after; None where the bytecode
# does not tell)
COMPILED_WINDOW_CLASSES = {
    # Constants of every kind javac writes before the classes' names: longs and doubles take two
    # slots of the constant pool each, and a reader that misses the size of any kind reads every
    # later constant at the wrong place. Integers, floats, strings, fields, a lambda's method
    # handle and method type, and the dynamic call sites of the lambda and of string
    # concatenation.
    "constants of every kind": ({"constants/Main.java": main_class("constants", """
        long big = System.nanoTime() + 12345678901L;
        double huge = big * 2.5e300;
        Runnable said = () -> System.out.println("said " + args.length);
        said.run();
        int count = 1234567 * args.length;
        float small = 3.25e38f * count;
        System.out.println(huge + 98765432109L + small + " in all");
        Application.launch(Window.class, args);""").replace(
        "public class Main {", "public class Main {\n    static final long SERIAL = 0x123456789abcdefL;\n"
                               "    static final double RATE = 6.02214076e23;"),
                                   "constants/Window.java": "package constants;\n" + WINDOW},
                                  "constants.Window"),
    **{f"switches at offset {shift}": ({f"switches{shift}/Main.java": switches(shift),
                                        f"switches{shift}/Window.java": f"package switches{shift};\n" + WINDOW},
                                       f"switches{shift}.Window") for shift in range(4)},
    "long switches": ({"longswitches/Main.java": long_switches(),
                       "longswitches/Window.java": "package longswitches;\n" + WINDOW}, "longswitches.Window"),
    # Locals past the fourth, loaded and stored by index: each index an operand byte that reads
    # as an instruction of its own (18 as ldc, 17 and 19 as sipush and ldc_w) and swallows
    # the launch's class constant or call to a reader that takes iload, aload or astore as
    # one byte long.
    "many locals": ({"locals/Main.java": main_class("locals", "".join(
        f"        int n{i} = args.length + {i};\n" for i in range(1, 19)) + """
        n17 = n18;
        String[] rest = args;
        Application.launch(Window.class, rest);"""), "locals/Window.java": "package locals;\n" + WINDOW},
                    "locals.Window"),
    # Application.launch(X.class, args) from a class that is no Application, X in another package.
    "qualified": ({"qualified/Main.java": main_class(
        "qualified", "javafx.application.Application.launch(qualified.ui.Window.class, args);", imports=""),
                   "qualified/ui/Window.java": "package qualified.ui;\n" + WINDOW},
                  "qualified.ui.Window"),
    # The same call written through the subclass: the class file names Window as its owner.
    "through the subclass": ({"subclass/Main.java": main_class(
        "subclass", "Window.launch(Window.class, args);", imports=""),
                              "subclass/Window.java": "package subclass;\n" + WINDOW},
                             "subclass.Window"),
    # The class held in a variable before the call.
    "a variable": ({"variable/Main.java": main_class("variable", """
        Class<? extends Application> app = Window.class;
        Application.launch(app, args);"""), "variable/Window.java": "package variable;\n" + WINDOW},
                   "variable.Window"),
    # Another class constant loaded before the launch's own.
    "another class constant before": ({"logged/Main.java": main_class("logged", """
        java.util.logging.Logger.getLogger(Main.class.getName()).info("starting");
        Application.launch(Window.class, args);"""), "logged/Window.java": "package logged;\n" + WINDOW},
                                      "logged.Window"),
    # A main that declares exceptions: its method has an attribute after its code, as long as
    # a short one.
    "a main that throws": ({"declares/Main.java": main_class("declares", """
        Application.launch(Window.class, args);""").replace(
        "main(String[] args) {", "main(String[] args)\n"
        "            throws java.io.IOException, InterruptedException, ReflectiveOperationException {"),
                            "declares/Window.java": "package declares;\n" + WINDOW},
                           "declares.Window"),
    # An Application subclass that launches itself: launch(args) names the class it is called from.
    "launch(args)": ({"own/Main.java": main_class("own", "launch(args);", extends="extends Application ").replace(
        "    }\n}\n", "    }\n    public void start(javafx.stage.Stage stage) {}\n}\n")},
                     "own.Main"),
    # Application.launch(args) in an Application subclass: the class file names Application as
    # the call's owner, and the class launched is the one it is called from.
    "Application.launch(args)": ({"fromsub/Main.java": main_class(
        "fromsub", "Application.launch(args);", extends="extends Application ").replace(
        "    }\n}\n", "    }\n    public void start(javafx.stage.Stage stage) {}\n}\n")},
                                 "fromsub.Main"),
    # An Application subclass without a main method, which Java's launcher launches itself.
    "no main method": ({"nomain/Main.java": "package nomain;\npublic class Main extends "
                                            "javafx.application.Application {\n"
                                            "    public void start(javafx.stage.Stage stage) {}\n}\n"},
                       "nomain.Main"),
    # A launch by reflection, which the bytecode does not show: the main class, with a warning.
    "by reflection": ({"reflection/Main.java": main_class("reflection", """
        try {
            Class.forName("reflection.Window").getMethod("main", String[].class).invoke(null, (Object) args);
        } catch (ReflectiveOperationException e) {
            throw new IllegalStateException(e);
        }""", imports=""), "reflection/Window.java": "package reflection;\n" + WINDOW.replace(
        "{\n", "{\n    public static void main(String[] args) { launch(args); }\n", 1)},
                      None),
}


@pytest.fixture(scope="module")
def compiled(tmp_path_factory):
    """The classes of COMPILED_WINDOW_CLASSES, compiled by javac against the system's JavaFX, by
    package."""
    sources, classes = tmp_path_factory.mktemp("sources"), tmp_path_factory.mktemp("classes")
    for files, _ in COMPILED_WINDOW_CLASSES.values():
        for name, text in files.items():
            (sources / name).parent.mkdir(parents=True, exist_ok=True)
            (sources / name).write_text(text)
    javac = subprocess.run(["javac", "--module-path", "/usr/share/openjfx/lib", "--add-modules", "javafx.graphics",
                            "-d", str(classes), *map(str, sorted(sources.rglob("*.java")))],
                           capture_output=True, text=True, timeout=DEADLINE_S * 2)
    assert javac.returncode == 0, javac.stderr
    return classes


@pytest.mark.parametrize("shape", COMPILED_WINDOW_CLASSES)
def test_the_desktop_entry_names_the_class_a_compiled_main_launches(vendor, compiled, shape):
    files, window = COMPILED_WINDOW_CLASSES[shape]
    package = next(iter(files)).split("/")[0]
    shutil.copytree(compiled / package, vendor.classes / package)
    result = vendor.run(**{"main-class": f"{package}.Main"})
    assert result.returncode == 0, result.stderr
    assert desktop_key(result.stdout.splitlines()[-1], "StartupWMClass") == (window or f"{package}.Main")
    # Where the bytecode does not tell, the build says so and how to give the class.
    assert ("--wm-class" in result.stderr) == (window is None), result.stderr


def test_a_web_view_made_in_code_keeps_webkits_natives(vendor, sdk, tmp_path):
    """new WebView() into a variable: the class names WebView only as the class it makes."""
    source = tmp_path / "Browser.java"
    source.write_text("package app;\npublic class Browser {\n    public static Object make() {\n"
                      "        return new javafx.scene.web.WebView();\n    }\n}\n")
    javac = subprocess.run(["javac", "--module-path", "/usr/share/openjfx/lib", "--add-modules", "javafx.web",
                            "-d", str(vendor.classes), str(source)], capture_output=True, text=True,
                           timeout=DEADLINE_S * 2)
    assert javac.returncode == 0, javac.stderr
    result = vendor.run("--bundle-javafx", str(sdk))
    assert result.returncode == 0, result.stderr
    assert natives(result.stdout.splitlines()[-1]) == ["libglass.so", "libjfxwebkit.so"]
    assert any("libjfxwebkit.so" in line and "app.Browser uses javafx.scene.web.WebView" in line
               for line in result.stderr.splitlines()), result.stderr


def test_a_native_kept_names_three_classes_that_use_it_and_counts_the_others(vendor, sdk):
    write_classes(vendor.classes, {f"app/View{i}": class_file(f"app/View{i}", uses=["javafx/scene/web/WebView"])
                                   for i in range(5)})
    result = vendor.run("--bundle-javafx", str(sdk))
    assert result.returncode == 0, result.stderr
    kept = next(line for line in result.stderr.splitlines() if "keeps libjfxwebkit.so" in line)
    assert [f"app.View{i}" in kept for i in range(5)] == [True, True, True, False, False], kept
    assert "2 more classes use javafx.web" in kept, kept


# The class constant loaded last before the launch is not always the class launched: only an
# Application subclass can be.
HELD = {"held/Main.java": main_class("held", """
        Class<? extends Application> app = Window.class;
        java.util.logging.Logger.getLogger(Logged.class.getName()).info("starting");
        Application.launch(app, args);"""),
        "held/Window.java": "package held;\n" + WINDOW,
        "held/Logged.java": "package held;\npublic class Logged {}\n"}


def test_a_class_held_in_a_variable_is_named_or_the_build_says_it_cannot_tell(vendor, tmp_path):
    for name, text in HELD.items():
        (tmp_path / name).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / name).write_text(text)
    javac = subprocess.run(["javac", "--module-path", "/usr/share/openjfx/lib", "--add-modules", "javafx.graphics",
                            "-d", str(vendor.classes), *map(str, sorted(tmp_path.rglob("*.java")))],
                           capture_output=True, text=True, timeout=DEADLINE_S * 2)
    assert javac.returncode == 0, javac.stderr
    result = vendor.run(**{"main-class": "held.Main"})
    assert result.returncode == 0, result.stderr
    named = desktop_key(result.stdout.splitlines()[-1], "StartupWMClass")
    # JavaFX names the window held.Window; a build that cannot tell names the main class and says so.
    assert (named, "--wm-class" in result.stderr) in (("held.Window", False), ("held.Main", True)), result.stderr
