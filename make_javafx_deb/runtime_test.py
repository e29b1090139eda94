"""Tests of a bundled Java runtime and JavaFX."""

import os
import re
import shlex
import struct
import subprocess

from make_javafx_deb import systemmodules
from make_javafx_deb.testing import (DEADLINE_S, DYNAMIC_ELF, HOST_ARCH, VENDOR, contents, elf_library,
                                     fake_javafx_sdk, fake_jdk, field, library_deb, make_jar, member,
                                     unpacked)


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


def test_only_what_the_command_bundles_is_stripped(vendor, tmp_path):
    """The vendor's own native libraries are packed byte for byte: their JNI library with its
    debug symbols, and a JAR's library for another machine (which no strip of this machine
    could read)."""
    source = tmp_path / "answer.c"
    source.write_text("int answer(void) { return 42; }\n")

    def library_with_symbols(path):
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["gcc", "-shared", "-fPIC", "-g", "-o", str(path), str(source)], check=True)
        return path.read_bytes()
    own = library_with_symbols(vendor.classes / "native" / "libshop.so")
    elf_library(tmp_path / "other.so", 183 if HOST_ARCH != "arm64" else 62)
    other = (tmp_path / "other.so").read_bytes()
    jar = make_jar(tmp_path / "natives.jar", {"natives/linux-other/libnative.so": other})
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    library_with_symbols(sdk / "lib" / "libprism_es2.so")
    root = unpacked(vendor, vendor.build("--bundle-javafx", str(sdk), "--jar", str(jar)))
    app = root / "opt" / "shop"
    assert (app / "native" / "libshop.so").read_bytes() == own
    assert (app / "natives" / "linux-other" / "libnative.so").read_bytes() == other
    # What the command bundles it strips.
    assert b".debug_info" not in (app / "javafx" / "lib" / "libprism_es2.so").read_bytes()


def jdk_with_tools(root, log, runtime_java="exit 0", linked=""):
    """A JDK whose jdeps, java, jlink and jimage stand in for the real ones: jlink writes its
    arguments to LOG and makes a runtime of a few files, whose bin/java runs RUNTIME_JAVA, and
    runs the shell commands LINKED in the runtime's folder."""
    jdk = fake_jdk(root)
    (jdk / "bin").mkdir()
    (jdk / "runtime-java").write_text(f"#!/bin/sh\n{runtime_java}\n")
    tools = {
        "jimage": 'echo "Module: java.base"; for c in java/lang/Object java/util/logging/Logger; do '
                  'echo "    $c.class"; done; echo "    module-info.class"',
        "jdeps": 'echo "classes -> java.base"; echo "classes -> javafx.controls"',
        "java": 'echo "javafx.base requires java.desktop"; echo "javafx.web requires jdk.jsobject"',
        "jlink": f'''[ "$1" = --version ] && {{ echo 17.0.9; exit; }}
printf '%s\\n' "$@" >{log}
while [ "$1" != --output ]; do shift; done
mkdir -p "$2/bin" "$2/lib/server"
printf 'java/lang/Object\\n' >"$2/lib/classlist"
cp {jdk}/runtime-java "$2/bin/java" && chmod +x "$2/bin/java"
cd "$2" && {linked or ":"}''',
    }
    for name, body in tools.items():
        (jdk / "bin" / name).write_text(f"#!/bin/sh\n{body}\n")
        (jdk / "bin" / name).chmod(0o755)
    return jdk


def test_javafx_is_linked_into_the_runtime_with_the_locale_data_and_a_class_list(vendor, tmp_path, gnupg):
    log = tmp_path / "jlink-arguments"
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    (sdk / "lib" / "libjfxwebkit.so").write_bytes(open(DYNAMIC_ELF, "rb").read())
    # With an apt repository too, whose postinst and postrm are parts of the same scripts.
    deb = vendor.build("--bundle-java", str(jdk_with_tools(tmp_path / "jdk", log)),
                       "--bundle-javafx", str(sdk), "--add-modules", "java.sql",
                       "--apt-repository", "https://apt.shop.example/debian",
                       "--apt-key", str(gnupg[VENDOR]))
    arguments = log.read_text().splitlines()
    modules = arguments[arguments.index("--add-modules") + 1].split(",")
    # What the classes use, what JavaFX requires, what the vendor named, and the locale data.
    assert {"java.base", "java.desktop", "jdk.jsobject", "java.sql", "jdk.localedata",
            "javafx.base", "javafx.controls", "javafx.web", "jdk.unsupported.desktop"} <= set(modules)
    assert arguments[arguments.index("--module-path") + 1].endswith(f"jmods:{sdk}/lib")
    assert "--compress=0" in arguments and "--add-options=-Djava.library.path=" in arguments
    assert not any(a.startswith("--include-locales") for a in arguments)
    files = contents(deb)
    assert "-rw-r--r-- ./opt/shop/runtime/lib/libglass.so" in files
    assert not [f for f in files if "/javafx/" in f or "webkit" in f]
    classlist = member(deb, "/opt/shop/runtime/lib/classlist").splitlines()
    assert classlist[0] == "java/lang/Object" and "javafx/scene/Scene" in classlist
    root = unpacked(vendor, deb)
    subprocess.run(["dpkg-deb", "-e", deb, root / "DEBIAN"], check=True)
    postinst = (root / "DEBIAN" / "postinst").read_text()
    assert postinst.startswith("#!/bin/sh\nset -e\n") and postinst.count("#!") == 1
    assert "/opt/shop/runtime/bin/java -Xshare:dump" in postinst and "shop.sources" in postinst
    assert 'rm -f "$DPKG_ROOT"/opt/shop/runtime/lib/server/classes.jsa' in (root / "DEBIAN" / "prerm").read_text()
    assert "OpenJFX" in member(deb, "/usr/share/doc/shop/copyright")
    vendor.build("--bundle-java", str(jdk_with_tools(tmp_path / "jdk2", log)), "--bundle-javafx",
                 str(sdk), "--include-locales", "de,*-CH")
    assert "--include-locales=de,*-CH" in log.read_text().splitlines()
    built = os.listdir(vendor.output)
    vendor.refused("give --bundle-java", "--include-locales", "de", keep=built)
    vendor.refused("language tags", "--bundle-java", str(jdk_with_tools(tmp_path / "jdk3", log)),
                   "--include-locales", "de;rm", keep=built)


# The application as the runtime's java runs it while recording: it writes its arguments, where
# it runs and its Java options to ARGS, a class list of classes of the runtime, of the
# application and generated ones, then does what FAKE_APP says and waits to be ended.
RECORDED_APP = r"""printf '%s\n' "$PWD" "$JDK_JAVA_OPTIONS" "$@" >{args}
cat >"${{1#-XX:DumpLoadedClassList=}}" <<'END'
java/lang/Object
java/util/logging/Logger
app/Main
jdk/proxy1/$Proxy5
@lambda-proxy java/util/logging/Logger run ()Ljava/lang/Runnable; ()V REF_invokeStatic x y ()V ()V
@lambda-proxy app/Main run ()Ljava/lang/Runnable; ()V REF_invokeStatic app/Main lambda$0 ()V ()V
@lambda-form-invoker [LF_RESOLVE] java.lang.invoke.Invokers$Holder invokeExact_MT L_L
END
case $FAKE_APP in
  fails) echo "Error: no display" >&2; exit 3 ;;
  writes) echo log >shop.log ;;
  ends) exit 0 ;;
esac
exec sleep 50"""


def test_a_recorded_class_list_adds_the_runtime_classes_the_application_loads(vendor, tmp_path, monkeypatch):
    args = tmp_path / "app-arguments"
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    jdk = jdk_with_tools(tmp_path / "jdk", tmp_path / "jlink", RECORDED_APP.format(args=args))
    bundle = ["--bundle-java", str(jdk), "--bundle-javafx", str(sdk)]
    monkeypatch.setenv("DISPLAY", ":99")
    result = vendor.run(*bundle, "--record-class-list", "1", "--java-options", "-Dshop.mode=till")
    assert result.returncode == 0, result.stderr
    deb = result.stdout.splitlines()[-1]
    assert re.search(r"^make-javafx-deb: recording the class list \(1 s of the application\) \.\.\. [0-9.]+ s$",
                     result.stderr, re.M), result.stderr
    ran = args.read_text().splitlines()
    # As the launcher starts it: in its folder, with the package's Java options, JavaFX's seven
    # modules and the folder as its class path.
    assert ran[0].endswith("/opt/shop") and ran[1] == "-Dshop.mode=till"
    assert ran[2].startswith("-XX:DumpLoadedClassList=") and ran[-3:] == ["-classpath", ran[0] + "/", "app.Main"]
    assert ran[ran.index("--add-modules") + 1].count("javafx.") == 7
    # JNI libraries from the runtime as it is staged: /opt/shop/runtime/lib is not there yet.
    assert [a for a in ran if a.startswith("-Djava.library.path=")] == [
        f"-Djava.library.path={ran[0]}/runtime/lib"]
    classlist = member(deb, "/opt/shop/runtime/lib/classlist").splitlines()
    assert "javafx/scene/Scene" in classlist  # the JavaFX class list stays
    recorded = classlist[classlist.index("java/util/logging/Logger"):]
    # Only what the runtime holds: what the application's folder holds Java 17 cannot archive,
    # and a dump fails on a lambda of a class it cannot find.
    assert [line.split()[0] for line in recorded] == ["java/util/logging/Logger", "@lambda-proxy",
                                                      "@lambda-form-invoker"]
    assert recorded[1].split()[1] == "java/util/logging/Logger"
    assert not [f for f in contents(deb) if "shop.log" in f]
    # An application that ends itself (once its window is shown) ends the recording there.
    monkeypatch.setenv("FAKE_APP", "ends")
    assert "java/util/logging/Logger" in member(vendor.build(*bundle, "--record-class-list", "9999"),
                                                "/opt/shop/runtime/lib/classlist").splitlines()
    built = os.listdir(vendor.output)
    monkeypatch.setenv("FAKE_APP", "fails")
    assert "Error: no display" in vendor.refused("ended with status 3", *bundle, "--record-class-list", "20",
                                                 keep=built)
    monkeypatch.setenv("FAKE_APP", "writes")
    vendor.refused("wrote into its own folder, where it may not write once installed: shop.log", *bundle,
                   "--record-class-list", "1", keep=built)
    vendor.refused("give --bundle-java and --bundle-javafx", "--bundle-java", str(jdk),
                   "--record-class-list", "1", keep=built)
    vendor.refused("is the seconds", *bundle, "--record-class-list", "0", keep=built)
    monkeypatch.delenv("DISPLAY")
    vendor.refused("DISPLAY is not set", *bundle, "--record-class-list", "1", keep=built)


# The constant pool of module_reads_class: the class, java/lang/Object (which stands for every
# class named), the method's name, type and Code, the strings java.base and java.xml.
MODULE_READS_POOL = [b"\x01" + struct.pack(">H", len(text)) + text for text in (
    b"jdk/internal/module/SystemModules$all", b"java/lang/Object", b"moduleReads",
    b"()Ljava/util/Map;", b"Code", b"java.base", b"java.xml")]
MODULE_READS_POOL[1:1] = [b"\x07\x00\x01"]  # 2: the class
MODULE_READS_POOL[3:3] = [b"\x07\x00\x03"]  # 4: java/lang/Object
MODULE_READS_POOL += [b"\x08\x00\x08", b"\x08\x00\x09"]  # 10, 11: java.base, java.xml
# Where the method's code starts: the class's header and pool, its 6 fields up to the methods,
# the method's header and the Code attribute's own.
MODULE_READS_CODE_AT = 10 + len(b"".join(MODULE_READS_POOL)) + 12 + 8 + 14


def module_reads_class(order, two_byte_from=4):
    """A class as jlink generates jdk/internal/module/SystemModules$all, reduced to its
    moduleReads(): sets of module names (up to five) stored in local variables in ORDER (of 0,
    1, ...), then a map of as many modules to them. A variable from TWO_BYTE_FROM on is stored
    and loaded in the two-byte form (astore N, aload N), as javac writes those from 4 on."""
    sets = [b"\x12\x0a\xb8\x00\x04", b"\x12\x0a\x12\x0b\xb8\x00\x04"]  # ldc..., invokestatic
    sets += [b"\x10" + bytes([n]) + b"\xb8\x00\x04" for n in range(2, len(order))]  # bipush n, ...
    local = {kept: index for index, kept in enumerate(order, 1)}

    def variable(short_base, two_byte_op, index):
        return bytes([two_byte_op, index]) if index >= two_byte_from else bytes([short_base + index])
    code = b"".join(sets[kept] + variable(0x4b, 0x3a, local[kept]) for kept in order)  # astore
    code += bytes([0x03 + len(order)]) + b"\xbd\x00\x04"  # iconst_<n>, anewarray
    for entry in range(len(order)):
        code += (bytes([0x59, 0x03 + entry, 0x12, 0x0a]) + variable(0x2a, 0x19, local[entry])
                 + b"\xb8\x00\x04\x53")  # ..., aload, invokestatic, aastore
    code += b"\xb8\x00\x04\xb0"
    method = struct.pack(">HHHH", 1, 5, 6, 1) + struct.pack(">HIHHI", 7, 12 + len(code), 6,
                                                             len(order) + 1, len(code)) + code + b"\0\0\0\0"
    data = (b"\xca\xfe\xba\xbe\x00\x00\x00\x3d" + struct.pack(">H", len(MODULE_READS_POOL) + 1)
            + b"".join(MODULE_READS_POOL) + struct.pack(">HHHHHH", 0x30, 2, 4, 0, 0, 1) + method + b"\0\0")
    assert data[MODULE_READS_CODE_AT:-6] == code
    return data


def sets_loaded(data):
    """The meaning of moduleReads() in a class of module_reads_class: for each aload, in order,
    the code that made the set stored in the variable it loads."""
    code = data[MODULE_READS_CODE_AT:-6]
    lengths = {0x10: 2, 0x12: 2, 0x19: 2, 0x3a: 2, 0xb8: 3, 0xbd: 3}
    variables, made, loaded, at = {}, b"", [], 0
    while at < len(code):
        instruction = code[at:at + lengths.get(code[at], 1)]
        at += len(instruction)
        if 0x4b <= instruction[0] <= 0x4e or instruction[0] == 0x3a:
            variables[instruction[-1] if instruction[0] == 0x3a else instruction[0] - 0x4b] = made
            made = b""
        elif 0x2a <= instruction[0] <= 0x2d or instruction[0] == 0x19:
            loaded.append(variables[instruction[-1] if instruction[0] == 0x19 else instruction[0] - 0x2a])
        else:
            made += instruction
    return loaded


def test_the_module_graph_rewrite_keeps_the_codes_meaning_and_length_with_many_sets():
    """Five sets: the fourth and fifth variables in the two-byte forms of astore and aload."""
    orders = [(0, 1, 2, 3, 4), (4, 3, 2, 1, 0), (2, 0, 4, 1, 3)]
    generated = [module_reads_class(order) for order in orders]
    stable = [systemmodules.stable_class(data) for data in generated]
    assert stable[0] == stable[1] == stable[2]
    for before, after in zip(generated, stable):
        assert len(after) == len(before) and sets_loaded(after) == sets_loaded(before)


def test_a_rewrite_that_would_change_the_classs_length_leaves_it_as_it_is():
    """Variables 1 to 3 in the two-byte forms, which the rewrite would store in the short ones."""
    generated = module_reads_class((1, 0, 2), two_byte_from=1)
    assert systemmodules.stable_class(generated) == generated


def test_the_runtime_is_the_same_at_every_link(vendor, tmp_path):
    """jlink of Java 17 stores the module sets that several modules read in an order that changes
    from run to run (Set.of's random salt): here the first link has one order, the second the
    other. The packages are the same all the same."""
    variants = [module_reads_class(order) for order in ((0, 1), (1, 0))]
    assert variants[0] != variants[1] and len(variants[0]) == len(variants[1])
    for number, variant in enumerate(variants):
        (tmp_path / f"modules-{number}").write_bytes(b"IMAGE" + variant + b"END")
    jdk = jdk_with_tools(tmp_path / "jdk", tmp_path / "jlink-arguments")
    counter = tmp_path / "links"
    with open(jdk / "bin" / "jlink", "a") as jlink:
        jlink.write(f'n=$(cat {counter} 2>/dev/null || echo 0); echo $((n + 1)) >{counter}\n'
                    f'cp {tmp_path}/modules-$((n % 2)) "$2/lib/modules"\n')
    jimage = (jdk / "bin" / "jimage").read_text().split("\n", 1)
    (jdk / "bin" / "jimage").write_text(
        f'{jimage[0]}\nif [ "$1" = extract ]; then\n'
        f'  for image; do :; done; folder="$3/java.base/jdk/internal/module"; mkdir -p "$folder"\n'
        f'  tail -c +6 "$image" | head -c {len(variants[0])} >"$folder/SystemModules\\$all.class"; exit\n'
        f'fi\n{jimage[1]}')
    bundle = ["--bundle-java", str(jdk), "--bundle-javafx", str(fake_javafx_sdk(tmp_path / "sdk"))]
    first, second = [open(vendor.build(*bundle, output=vendor.root / f"out-{n}"), "rb").read() for n in (1, 2)]
    assert counter.read_text().strip() == "2"
    assert first == second
def test_a_bundled_java_alone_is_linked_by_jlink_for_the_systems_javafx(vendor, tmp_path, monkeypatch):
    """The JDK's real jlink, with the system's JavaFX left where Debian puts it: the runtime holds
    what the classes use and what JavaFX's modules require, and none of JavaFX's own."""
    jdk = f"/usr/lib/jvm/java-17-openjdk-{HOST_ARCH}"
    sources = tmp_path / "src"
    (sources / "app").mkdir(parents=True)
    (sources / "app" / "Main.java").write_text(
        "package app;\npublic class Main {\n    public static void main(String[] args) {\n"
        "        System.out.println(java.sql.Date.valueOf(\"2026-12-17\"));\n    }\n}\n")
    (vendor.classes / "app" / "Main.class").unlink()
    subprocess.run(["javac", "-d", str(vendor.classes), str(sources / "app" / "Main.java")], check=True,
                   timeout=DEADLINE_S * 2)
    # The package's contents are checked, not its size: packed fast.
    monkeypatch.setenv("DPKG_DEB_COMPRESSOR_LEVEL", "1")
    result = vendor.run("--bundle-java", jdk, "--verbose", deadline=DEADLINE_S * 5)
    assert result.returncode == 0, result.stderr
    deb = result.stdout.splitlines()[-1]
    # --verbose shows jlink as it ran: the JDK's own, linking the modules its step line counts.
    jlink = [shlex.split(line.split(": $ ", 1)[1]) for line in result.stderr.splitlines()
             if line.startswith("make-javafx-deb: $ ") and "/jlink " in line]
    assert len(jlink) == 1 and jlink[0][0] == f"{jdk}/bin/jlink", result.stderr
    linked = jlink[0][jlink[0].index("--add-modules") + 1].split(",")
    assert re.search(rf"^make-javafx-deb: linking the runtime \(jlink, {len(linked)} modules\) \.\.\. [0-9.]+ s$",
                     result.stderr, re.M), result.stderr
    init = member(deb, "/etc/shop/init.ini").splitlines()
    assert init[:2] == ["/opt/shop/runtime", "/usr/share/openjfx"]
    depends = field(deb, "Depends")
    assert "openjfx" in depends and "default-jre" not in depends, depends
    java = unpacked(vendor, deb) / "opt" / "shop" / "runtime" / "bin" / "java"

    def run(*arguments):
        result = subprocess.run([str(java), *arguments], capture_output=True, text=True, timeout=DEADLINE_S)
        assert result.returncode == 0, result.stderr
        return result.stdout + result.stderr
    modules = {line.split("@")[0] for line in run("--list-modules").splitlines()}
    # SwingNode's way to Swing on Java 11 and later, which javafx.swing requires only statically.
    assert {"java.sql", "java.desktop", "jdk.jsobject", "jdk.localedata", "jdk.unsupported.desktop"} <= modules, modules
    assert not [m for m in modules if m.startswith("javafx.")], modules
    assert set(linked) <= modules and jlink[0][jlink[0].index("--output") + 1].endswith("/tree/opt/shop/runtime")
    # As the launcher starts it: the seven modules of the system's JavaFX resolve against it.
    run("--module-path", "/usr/share/openjfx/lib", "--add-modules", ",".join(
        f"javafx.{m}" for m in ("base", "controls", "fxml", "graphics", "media", "swing", "web")), "-version")
    # JavaFX's natives are found where Debian's libopenjfx-jni puts them.
    triplet = subprocess.run(["dpkg-architecture", "-qDEB_HOST_MULTIARCH"], capture_output=True, text=True,
                             check=True).stdout.strip()
    assert f"/usr/lib/{triplet}/jni" in run("-XshowSettings:properties", "-version")


def test_the_programs_and_libraries_of_a_bundled_runtime_are_stripped(vendor, tmp_path):
    source = tmp_path / "helper.c"
    source.write_text("int main(void) { return 0; }\n")
    subprocess.run(["gcc", "-g", "-o", str(tmp_path / "helper"), str(source)], check=True)
    subprocess.run(["gcc", "-g", "-shared", "-fPIC", "-o", str(tmp_path / "libhelper.so"), str(source)], check=True)
    jdk = jdk_with_tools(tmp_path / "jdk", tmp_path / "jlink-arguments",
                         linked=f"cp {tmp_path}/helper lib/jspawnhelper && cp {tmp_path}/libhelper.so lib/")
    app = unpacked(vendor, vendor.build("--bundle-java", str(jdk), "--bundle-javafx",
                                        str(fake_javafx_sdk(tmp_path / "sdk")))) / "opt" / "shop"
    for name in ("jspawnhelper", "libhelper.so"):
        sections = subprocess.run(["readelf", "-S", str(app / "runtime" / "lib" / name)], capture_output=True,
                                  text=True, check=True).stdout
        assert ".debug_info" not in sections and ".symtab" not in sections, (name, sections)
