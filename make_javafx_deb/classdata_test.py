"""Tests of the class-data archive of a package on the system's Java: what the package holds;
and, with this machine's Java and JavaFX and the launcher, that the postinst makes an archive
the start uses, that no archive, a damaged one or one of another module path adds nothing to
the application's output, that a trigger makes it again and that removing the package removes
it."""

import os
import re
import shutil
import subprocess
import zipfile

import pytest

from make_javafx_deb.testing import DEADLINE_S, fake_javafx_sdk, make_jar, member

JAVA_HOME = "/usr/lib/jvm/default-java"
JAVAFX_LIB = "/usr/share/openjfx/lib"
JAVAFX_JARS = [f"/usr/share/java/javafx-{m}.jar"
               for m in ("base", "controls", "fxml", "graphics", "media", "swing", "web")]
PROBE = """package probe;
public class Probe {
    public static void main(String[] args) throws Exception {
        Class.forName("javafx.scene.control.Button", false, Probe.class.getClassLoader());
        System.out.println("probe ran");
    }
}
"""
# Every class of the JavaFX JARs on the module path loaded, those of each package that the
# package's class list lacks first: an application's first class of a package (a dialog, a skin,
# an FXML builder) is often one no list holds. It prints what it loaded and what failed, the
# same with an archive as without one.
EVERY_CLASS = """package probe;
import java.io.File;
import java.nio.file.*;
import java.util.*;
import java.util.zip.*;
public class EveryClass {
    public static void main(String[] args) throws Exception {
        Set<String> listed = new HashSet<>();
        for (String line : Files.readAllLines(Path.of(System.getenv("PROBE_CLASSLIST"))))
            listed.add(line.split(" ")[0]);
        List<String> names = new ArrayList<>();
        for (String folder : System.getProperty("jdk.module.path").split(File.pathSeparator))
            for (File jar : new File(folder).listFiles((d, n) -> n.startsWith("javafx.") && n.endsWith(".jar")))
                try (ZipFile zip = new ZipFile(jar)) {
                    for (ZipEntry e : Collections.list(zip.entries())) {
                        String n = e.getName();
                        if (n.endsWith(".class") && !n.endsWith("module-info.class") && !n.startsWith("META-INF/"))
                            names.add(n.substring(0, n.length() - 6));
                    }
                }
        names.sort(Comparator.comparing((String n) -> n.substring(0, n.lastIndexOf('/') + 1))
                .thenComparing(n -> listed.contains(n)).thenComparing(n -> n));
        int loaded = 0;
        for (String n : names) {
            try {
                Class.forName(n.replace('/', '.'), false, EveryClass.class.getClassLoader());
                loaded++;
            } catch (Throwable t) {
                System.out.println(n + ": " + t);
            }
        }
        System.out.println(loaded + " of " + names.size() + " JavaFX classes loaded");
    }
}
"""


def control_file(deb, name):
    return subprocess.run(["dpkg-deb", "-I", deb, name], capture_output=True, text=True,
                          check=True, timeout=DEADLINE_S).stdout


def test_the_archive_is_named_by_an_argument_file_and_made_again_on_triggers(vendor, tmp_path):
    cases = [
        ([], ["/usr/lib/jvm", "/usr/share/openjfx"] + JAVAFX_JARS),
        (["--java-home", "/opt/jdk-21/", "--javafx-sdk", "/opt/fx", "--depends", ""],
         ["/opt/jdk-21", "/opt/fx"]),
        # JavaFX inside the package: only the system's Java changes under it.
        (["--bundle-javafx", str(fake_javafx_sdk(tmp_path / "sdk"))], ["/usr/lib/jvm"]),
    ]
    for extra, triggers in cases:
        deb = vendor.build(*extra)
        assert member(deb, "/etc/shop/init.ini").splitlines()[2] == "@/opt/shop/class-data/arguments"
        assert member(deb, "/opt/shop/class-data/arguments") == (
            "-Xlog:cds*=off -XX:SharedArchiveFile=/var/cache/shop/classes.jsa app.Main\n")
        assert "javafx/scene/control/Button" in member(deb, "/opt/shop/class-data/classlist").split()
        assert control_file(deb, "triggers").splitlines() == [f"interest-noawait {p}" for p in triggers]


CLASSES_PL = os.path.join(os.path.dirname(__file__), "data", "javafx-classes.pl")


def javafx_classes(mode, lib, modules, listing=""):
    return subprocess.run(["perl", CLASSES_PL, mode, lib, modules], input=listing,
                          capture_output=True, text=True, timeout=DEADLINE_S)


def test_the_classes_of_the_javafx_jars_are_listed_and_an_archive_of_some_of_a_jars_refused(tmp_path):
    lib = tmp_path / "lib"
    lib.mkdir()
    make_jar(lib / "javafx.base.jar", {
        "javafx/beans/Observable.class": "x", "javafx/beans/value/ObservableValue.class": "x",
        "javafx/beans/Observable$1.class": "x", "module-info.class": "x",
        "META-INF/versions/11/javafx/beans/Observable.class": "x", "javafx/beans/notes.txt": "x",
        "com/sun/javafx/embed/swing/oldimpl/Old.class": "x", "javafx/beans/": ""})
    with zipfile.ZipFile(lib / "javafx.base.jar", "a") as z:
        z.comment = b"PK\x05\x06 a comment that looks like the end record"
    make_jar(lib / "javafx.graphics.jar", {"javafx/scene/Node.class": "x", "javafx/scene/Scene.class": "x"})
    listed = javafx_classes("list", lib, "javafx.base,javafx.graphics")
    assert listed.returncode == 0 and listed.stdout.splitlines() == [
        "javafx/beans/Observable", "javafx/beans/value/ObservableValue", "javafx/beans/Observable$1",
        "javafx/scene/Node", "javafx/scene/Scene"]

    def entry(name):
        return f"   7: {name.replace('/', '.')} app_loader\n"
    base = listed.stdout.splitlines()[:3]
    graphics = listed.stdout.splitlines()[3:]
    listings = {
        "every class": (base + graphics, 0),
        "every class of one JAR, none of the other": (graphics, 0),
        "one class of a JAR missing": (base + graphics[:1], 1),
        # Java's listing in a form this does not read: no archive rather than one unchecked.
        "no class": ([], 1),
    }
    for why, (archived, status) in listings.items():
        listing = "Shared Builtin Dictionary\n" + "".join(map(entry, archived)) + "   9: java.lang.Object boot_loader\n"
        assert javafx_classes("check", lib, "javafx.base,javafx.graphics", listing).returncode == status, why

    # What cannot be listed ends the listing with an error: the postinst makes no archive.
    make_jar(lib / "javafx.media.jar", {"javafx/scene/media/A Space.class": "x"})
    (lib / "javafx.web.jar").write_bytes(b"not a zip, and no end record" * 10)
    (lib / "javafx.fxml.jar").write_bytes(b"PK\x05\x06")
    for modules in ("javafx.base,javafx.media", "javafx.web", "javafx.fxml", "javafx.swing"):
        failed = javafx_classes("list", lib, modules)
        assert failed.returncode != 0 and failed.stderr, modules


def test_a_folder_of_that_name_in_the_classes_is_refused(vendor):
    (vendor.classes / "class-data").mkdir()
    (vendor.classes / "class-data" / "arguments").write_text("-Dmine\n")
    vendor.refused("class-data")


@pytest.fixture
def installed(vendor, tmp_path):
    """The package of a probe class, unpacked with its paths moved into ROOT, as it stands once
    installed (ROOT/opt, ROOT/etc, ROOT/var/cache): its maintainer scripts read and write there."""
    javac = os.path.join(JAVA_HOME, "bin", "javac")
    if not os.path.exists(javac) or not os.path.exists(os.path.join(JAVAFX_LIB, "javafx.controls.jar")):
        pytest.skip("this machine's default JDK or Debian's JavaFX is missing (openjdk-17-jdk, openjfx)")
    if not os.environ.get("LAUNCHER"):
        pytest.skip("LAUNCHER names no launcher built by this project")
    sources = [tmp_path / "Probe.java", tmp_path / "EveryClass.java"]
    for source, text in zip(sources, (PROBE, EVERY_CLASS)):
        source.write_text(text)
    shutil.rmtree(vendor.classes)
    subprocess.run([javac, "--module-path", JAVAFX_LIB, "--add-modules", "javafx.controls", "-d",
                    vendor.classes, *sources], check=True, timeout=DEADLINE_S * 3)
    deb = vendor.build(**{"main-class": "probe.Probe", "wm-class": "probe.Probe"})
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-R", deb, root], check=True, timeout=DEADLINE_S)
    for path in ("DEBIAN/postinst", "DEBIAN/postrm", "opt/shop/class-data/arguments", "etc/shop/init.ini"):
        text = (root / path).read_text()
        (root / path).write_text(re.sub(r"(?<![\w/])/(opt|etc|var/cache)/shop", lambda m: f"{root}{m.group(0)}", text))
    (root / "opt" / "shop" / "init.ini").unlink()
    (root / "opt" / "shop" / "init.ini").symlink_to(root / "etc" / "shop" / "init.ini")
    return root


def script(root, name, *arguments):
    return subprocess.run(["sh", root / "DEBIAN" / name, *arguments], capture_output=True, text=True,
                          timeout=600)


def start(root, java_options=None):
    """The launcher in its folder, as /usr/bin/NAME starts it: (status, output, errors)."""
    env = {k: v for k, v in os.environ.items() if not k.endswith("JAVA_OPTIONS")}
    env["PROBE_CLASSLIST"] = str(root / "opt" / "shop" / "class-data" / "classlist")
    if java_options:
        env["JDK_JAVA_OPTIONS"] = java_options
    app = root / "opt" / "shop"
    done = subprocess.run([app / "launcher"], cwd=app, env=env, capture_output=True, text=True,
                          timeout=DEADLINE_S * 3)
    return done.returncode, done.stdout, done.stderr


def from_archive(root):
    _, out, _ = start(root, "-Xlog:class+load=info")
    return "javafx.scene.control.Button source: shared objects file" in out


def test_the_postinst_makes_the_archive_that_every_start_uses(installed):
    root = installed
    cache = root / "var" / "cache" / "shop"
    archive = cache / "classes.jsa"
    done = script(root, "postinst", "configure")
    assert done.returncode == 0 and done.stdout == "" and done.stderr == ""
    assert sorted(os.listdir(cache)) == ["classes.jsa"]
    assert archive.stat().st_mode & 0o777 == 0o644
    assert start(root) == (0, "probe ran\n", "")
    assert from_archive(root)

    # Nothing the archive may become stops the application or adds a line to its output.
    good = archive.read_bytes()
    other = root / "other-module-path.jsa"
    subprocess.run([os.path.join(JAVA_HOME, "bin", "java"), "-Xshare:dump",
                    f"-XX:SharedArchiveFile={other}"], capture_output=True, timeout=600, check=True)
    damaged = {"missing": None, "empty": b"", "truncated": good[:len(good) // 3],
               "garbage": bytes(range(256)) * 4096, "of another module path": other.read_bytes()}
    for why, content in damaged.items():
        archive.unlink(missing_ok=True)
        if content is not None:
            archive.write_bytes(content)
        assert start(root) == (0, "probe ran\n", ""), why
        assert not from_archive(root), why
    archive.unlink()
    archive.mkdir()
    assert start(root) == (0, "probe ran\n", ""), "a folder"
    archive.rmdir()

    # A trigger (the system's Java or JavaFX upgraded) makes it again.
    archive.write_bytes(b"stale")
    done = script(root, "postinst", "triggered", "/usr/lib/jvm")
    assert done.returncode == 0 and done.stdout == "" and done.stderr == ""
    assert from_archive(root)

    # init.ini edited to a Java that cannot make it: the package is configured all the same,
    # and the application starts from its folder on the Java it names.
    settings = root / "etc" / "shop" / "init.ini"
    kept = settings.read_text()
    settings.write_text("/nonexistent/java\n" + kept.split("\n", 1)[1])
    done = script(root, "postinst", "configure")
    assert done.returncode == 0 and done.stdout == "" and done.stderr == ""
    assert not archive.exists()
    settings.write_text(kept)

    done = script(root, "postrm", "remove")
    assert done.returncode == 0 and not cache.exists()


def test_every_javafx_class_comes_from_the_archive_whichever_of_its_package_comes_first(installed):
    root = installed
    assert script(root, "postinst", "configure").returncode == 0
    arguments = root / "opt" / "shop" / "class-data" / "arguments"
    arguments.write_text(arguments.read_text().replace("probe.Probe", "probe.EveryClass"))
    status, out, errors = start(root)
    # The same as without an archive: Java only says that it was told not to use one.
    assert (status, out) == start(root, "-Xshare:off")[:2] and errors == ""
    assert status == 0 and re.search(r"^[1-9]\d{3,} of \d+ JavaFX classes loaded\n\Z", out, re.M), out
    assert from_archive(root)



def test_installed_into_another_root_the_package_leaves_this_systems_copy_alone(vendor, tmp_path):
    """dpkg --root with the scripts run here (--force-script-chrootless): every path they touch
    is in that root, and this system's copy of the package, its archive and settings, stays."""
    if os.geteuid() != 0:
        pytest.skip("the running system's copy of the package is made in /etc and /var/cache, as root")
    name = "shop-beside-a-chroot"
    here = {f"/var/cache/{name}/classes.jsa": "this system's archive\n",
            f"/etc/{name}/init.ini": "/usr/lib/jvm/default-java\n/usr/share/openjfx\napp.Main\n"}
    assert not any(os.path.exists(os.path.dirname(path)) for path in here), "left by an earlier run"
    deb = vendor.build(name=name)
    root = tmp_path / "root"
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "opt", "etc", "usr/bin"):
        (root / folder).mkdir(parents=True)
    (root / "var" / "lib" / "dpkg" / "status").touch()

    def dpkg(*arguments):
        subprocess.run(["dpkg", f"--root={root}", "--force-depends", "--force-script-chrootless",
                        "--log=/dev/null", *arguments], capture_output=True, check=True, timeout=60)
    try:
        for path, text in here.items():
            os.makedirs(os.path.dirname(path))
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        dpkg("--install", deb)
        assert (root / "etc" / name / "init.ini").is_file()
        # Made there by that system's own Java, on its next trigger.
        made_there = root / "var" / "cache" / name / "classes.jsa"
        made_there.parent.mkdir(parents=True)
        made_there.write_text("that root's archive\n")
        dpkg("--purge", name)
        assert not made_there.parent.exists()
        for path, text in here.items():
            with open(path, encoding="utf-8") as f:
                assert f.read() == text, path
    finally:
        for path in here:
            shutil.rmtree(os.path.dirname(path), ignore_errors=True)

# The application as the Java of init.ini runs it while recording: it writes where it runs and
# its arguments to ARGS, a class list of classes of that Java, of its JavaFX, of the application
# and generated ones, and ends itself once its window is shown.
RECORDED_APP = r"""#!/bin/sh
printf '%s\n' "$PWD" "$@" >{args}
cat >"${{1#-XX:DumpLoadedClassList=}}" <<'END'
java/lang/Object
java/util/logging/Logger
javafx/scene/chart/PieChart
app/Main
jdk/proxy1/$Proxy5
@lambda-proxy javafx/scene/chart/PieChart run ()Ljava/lang/Runnable; ()V REF_invokeStatic x y ()V ()V
@lambda-proxy app/Main run ()Ljava/lang/Runnable; ()V REF_invokeStatic app/Main lambda$0 ()V ()V
END
"""


def test_a_recorded_class_list_joins_the_list_of_the_system_archive(vendor, tmp_path, monkeypatch):
    args = tmp_path / "app-arguments"
    jdk = tmp_path / "jdk"
    (jdk / "bin").mkdir(parents=True)
    tools = {"java": RECORDED_APP.format(args=args),
             "jimage": '#!/bin/sh\necho "Module: java.base"\n'
                       'for c in java/lang/Object java/util/logging/Logger; do echo "    $c.class"; done\n'}
    for name, body in tools.items():
        (jdk / "bin" / name).write_text(body)
        (jdk / "bin" / name).chmod(0o755)
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    make_jar(sdk / "lib" / "javafx.controls.jar", {"javafx/scene/chart/PieChart.class": "x"})
    monkeypatch.setenv("DISPLAY", ":99")
    system = ["--java-home", str(jdk), "--javafx-sdk", str(sdk), "--depends", ""]
    deb = vendor.build(*system, "--record-class-list", "20")
    ran = args.read_text().splitlines()
    # As the launcher starts it: in its folder, on the Java and JavaFX of init.ini.
    assert ran[0].endswith("/opt/shop") and ran[ran.index("--module-path") + 1] == f"{sdk}/lib"
    assert ran[-3:] == ["-classpath", ran[0] + "/", "app.Main"]
    classlist = member(deb, "/opt/shop/class-data/classlist").splitlines()
    assert "javafx/scene/Scene" in classlist  # JavaFX's list stays
    recorded = classlist[classlist.index("java/util/logging/Logger"):]
    assert [line.split()[0] for line in recorded] == ["java/util/logging/Logger",
                                                      "javafx/scene/chart/PieChart", "@lambda-proxy"]
    (jdk / "bin" / "jimage").unlink()
    vendor.refused("is no JDK here", *system, "--record-class-list", "20", keep=os.listdir(vendor.output))
