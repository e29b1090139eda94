"""Tests of make-javafx-rpm: the RPM package, read back by rpm and checked by rpmlint."""

import copy
import os
import re
import signal
import subprocess

import pytest

from make_javafx_deb.errors import RPM_PROGRAM
from make_javafx_deb.options import options_of
from make_javafx_deb.runtime_test import jdk_with_tools
from make_javafx_deb.testing import (DEADLINE_S, MAKE_DEB_ENVIRONMENT, VENDOR,
                                     MAKE_RPM_COMMAND, RpmVendor, Vendor,
                                     check_help_explains_options, check_manual_page, contents,
                                     fake_javafx_sdk, interrupt_while_tool_runs, make_jar,
                                     tool_on_path)

# A package on the system's Java names it, and what provides it (Fedora's names).
SYSTEM_JAVA = ["--java-home", "/usr/lib/jvm/jre-17", "--javafx-sdk", "/opt/javafx-sdk-17",
               "--depends", "java-17-openjdk >= 1:17, (openjfx or javafx-sdk)"]
# What rpmlint reports as errors that the package has on purpose (doc/packaging.md): it is signed
# when published; a vendor's application lives in /opt; the launcher is static so as to run
# whatever C++ runtime the user's system has; and the bundled runtime's libraries are built by
# their makers, private to the application, not a distribution's library package
# (non-versioned-file-in-library-package, missing-hash-section), and not executable, as rpm's
# own brp-elfperms leaves a shared library (shared-library-not-executable).
RPMLINT_FILTERS = ["no-signature", "dir-or-file-in-opt", "statically-linked-binary",
                   "non-versioned-file-in-library-package", "missing-hash-section",
                   "shared-library-not-executable"]
# The warnings left, each explained in doc/packaging.md.
RPMLINT_WARNINGS = {"symlink-should-be-relative", "position-independent-executable-suggested",
                    "no-manual-page-for-binary", "manpage-not-compressed", "invalid-license",
                    "invalid-license-exception", "no-soname", "dangerous-command-in-%post",
                    "dangerous-command-in-%preun"}


@pytest.fixture
def rpm_vendor(tmp_path):
    return RpmVendor(tmp_path)


def query(package, *options):
    return subprocess.run(["rpm", "-qp", *options, package], capture_output=True, text=True,
                          check=True, timeout=DEADLINE_S).stdout


def lines(package, *options):
    return query(package, *options).splitlines()


def header(package, tag):
    return query(package, "--qf", f"%{{{tag}}}")


def member_of(package, path):
    """The text of one file of the package."""
    archive = subprocess.run(["rpm2cpio", package], capture_output=True, check=True,
                             timeout=DEADLINE_S).stdout
    return subprocess.run(["cpio", "-i", "--quiet", "--to-stdout", "." + path], input=archive,
                          capture_output=True, check=True, timeout=DEADLINE_S).stdout.decode()


def rpmlint(package, tmp_path):
    config = tmp_path / "rpmlint.toml"
    config.write_text("Filters = [" + ", ".join(f"'{f}'" for f in RPMLINT_FILTERS) + "]\n")
    result = subprocess.run(["rpmlint", "-c", str(config), package], capture_output=True,
                            text=True, timeout=DEADLINE_S * 2)
    reports = re.findall(r"^\S+: ([EW]): (\S+)", result.stdout, re.M)
    assert result.returncode == 0 and not [tag for kind, tag in reports if kind == "E"], result.stdout
    assert {tag for _, tag in reports} <= RPMLINT_WARNINGS, result.stdout


def shared_library(path, source_dir, compiler="gcc"):
    source = source_dir / "answer.c"
    source.write_text("#include <stdio.h>\nint answer(void) { return puts(\"42\"); }\n")
    path.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run([compiler, "-shared", "-fPIC", "-s", "-o", str(path), str(source)], check=True,
                   timeout=DEADLINE_S)
    return path


def same_tree_for_deb(rpm_vendor):
    """The vendor's tree, packed by make-javafx-deb."""
    vendor = copy.copy(rpm_vendor)
    vendor.command, vendor.program = Vendor.command, Vendor.program
    return vendor


def test_a_package_on_the_systems_java_holds_the_files_of_the_deb(rpm_vendor, tmp_path):
    notes = tmp_path / "notes"
    notes.write_text("Faster start.\n\n- Receipts print 100% of the lines.\n")
    # The vendor's own JNI library: what it needs is required, what it provides is not.
    shared_library(rpm_vendor.classes / "native" / "libshop.so", tmp_path)
    licence = tmp_path / "licence.txt"
    licence.write_text("GNU GENERAL PUBLIC LICENSE\nVersion 3, 29 June 2007\n(the full text)\n")
    options = dict(homepage="https://shop.example", version="2:2.1.0~rc1-3", license=licence)
    package = rpm_vendor.build(*SYSTEM_JAVA, "--release-notes", str(notes), **options)
    assert os.path.basename(package) == "shop-2.1.0~rc1-3.x86_64.rpm"
    assert header(package, "EPOCH") == "2" and header(package, "ARCH") == "x86_64"
    assert (header(package, "PAYLOADCOMPRESSOR"), header(package, "PAYLOADFLAGS")) == ("xz", "6T4")
    requires = set(lines(package, "--requires"))
    assert {"java-17-openjdk >= 1:17", "(openjfx or javafx-sdk)"} <= requires
    assert "libc.so.6()(64bit)" in requires
    assert not [r for r in requires if "deb" in r or r.startswith(("default-jre", "libc6"))]
    provides = set(lines(package, "--provides"))
    assert not [p for p in provides if ".so" in p], provides
    assert "application(shop.desktop)" in provides
    assert lines(package, "--configfiles") == ["/etc/shop/init.ini"]
    assert query(package, "--qf", "[%{FILEFLAGS:fflags} %{FILENAMES}\n]").count("cn /etc/shop/init.ini")
    assert sorted(lines(package, "--licensefiles")) == [
        "/usr/share/licenses/shop/LICENSE", "/usr/share/licenses/shop/launcher.license"]
    # A package on the system's Java makes nothing after install: no scriptlets.
    assert query(package, "--scripts") == ""
    changelog = query(package, "--changelog")
    assert "- 2:2.1.0~rc1-3\n- Faster start.\n- Receipts print 100% of the lines.\n" in changelog
    # Folders: the package's own, never the system's.
    folders = [line.split(" ", 1)[1] for line in lines(
        package, "--qf", "[%{FILEMODES:perms} %{FILENAMES}\n]") if line.startswith("d")]
    assert folders and all(re.match(r"/(opt|etc)/shop(/|$)|/usr/share/licenses/shop$", f)
                           for f in folders), folders
    # The same files as the .deb of the same options, but the Debian-only ones.
    deb = same_tree_for_deb(rpm_vendor).build(*SYSTEM_JAVA[:4], "--depends", "openjdk-17-jre",
                                        "--release-notes", str(notes),
                                        output=tmp_path / "deb", **options)
    in_deb = {line.split(" ", 1)[1][1:].split(" -> ")[0] for line in contents(deb)
              if line[0] in "-l"}
    in_rpm = {line.split(" ", 1)[1] for line in lines(
        package, "--qf", "[%{FILEMODES:perms} %{FILENAMES}\n]") if line[0] in "-l"}
    # Debian's own files, and the class-data archive's, which only a Debian package makes on
    # the system's Java (its triggers make it again when Java changes).
    assert {p for p in in_deb if not p.startswith(("/usr/share/doc/shop/", "/usr/share/lintian/",
                                                   "/opt/shop/class-data/"))} == {
        p for p in in_rpm if not p.startswith("/usr/share/licenses/shop/")}
    assert "/opt/shop/native/libshop.so" in in_rpm
    assert member_of(package, "/etc/shop/init.ini").splitlines() == [
        "/usr/lib/jvm/jre-17", "/opt/javafx-sdk-17", "app.Main"]
    # The licence text given stands whole (RPM systems keep no copies of the common licences).
    assert member_of(package, "/usr/share/licenses/shop/LICENSE") == licence.read_text()
    assert header(package, "LICENSE").startswith("GPL-3.0-only AND MIT AND ")
    rpmlint(package, tmp_path)


def test_a_self_contained_package_requires_sonames_only(rpm_vendor, tmp_path):
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    shared_library(sdk / "lib" / "libglass.so", tmp_path)
    program = tmp_path / "helper.c"
    # A bundled program that needs a library the package carries, as java needs libjli.so.
    program.write_text("int answer(void);\nint main(void) { return answer(); }\n")
    subprocess.run(["gcc", "-o", str(tmp_path / "helper"), str(program), "-L", str(sdk / "lib"),
                    "-lglass"], check=True, timeout=DEADLINE_S)
    jdk = jdk_with_tools(tmp_path / "jdk", tmp_path / "log", linked=f"cp {tmp_path}/helper lib/jspawnhelper")
    # A JAR's native library for another machine: what it needs is no requirement.
    other = shared_library(tmp_path / "other" / "libother.so", tmp_path, "aarch64-linux-gnu-gcc")
    jar = make_jar(tmp_path / "natives.jar", {"natives/linux-aarch64/libother.so": other.read_bytes()})
    (tmp_path / "natives-licence").write_text("Natives licence: be kind.\n")
    package = rpm_vendor.build("--bundle-java", str(jdk),
                               "--bundle-javafx", str(sdk), "--jar", str(jar),
                               "--jar-license", f"natives.jar=custom:{tmp_path / 'natives-licence'}",
                               "--homepage", "https://shop.example")
    requires = lines(package, "--requires")
    assert any(re.fullmatch(r"libc\.so\.6\(GLIBC_2\.\d+\)\(64bit\)", r) for r in requires), requires
    for requirement in requires:
        assert re.fullmatch(r"[\w.+-]+\.so[\w.]*\(.*\)(\(64bit\))?|rtld\(GNU_HASH\)|/bin/sh|"
                            r"rpmlib\(.*\) <= .*|config\(shop\) = 2\.1\.0-1", requirement), requirement
    # What the package carries is no requirement: nothing else provides it.
    assert not [r for r in requires if r.startswith("libglass.so")], requires
    # aarch64's baseline glibc, which only the other machine's library asks for.
    assert not [r for r in requires if "GLIBC_2.17" in r], requires
    assert not [p for p in lines(package, "--provides") if ".so" in p]
    scripts = query(package, "--scripts")
    post, preun = scripts.split("preuninstall scriptlet")
    assert "/opt/shop/runtime/bin/java -Xshare:dump" in post
    # On an upgrade the new %post has made the archive again before the old %preun runs.
    assert re.search(r'if \[ "\$1" -eq 0 \]; then\n(.*\n)*\s+rm -f "\$DPKG_ROOT"/opt/shop/runtime/lib/server/classes.jsa\n'
                     r"fi", preun), preun
    assert "GPL-2.0-only WITH Classpath-exception-2.0" in header(package, "LICENSE")
    assert sorted(lines(package, "--licensefiles")) == [f"/usr/share/licenses/shop/{name}" for name in (
        "LICENSE", "bundled.license", "launcher.license", "natives.jar.license")]
    assert member_of(package, "/usr/share/licenses/shop/natives.jar.license") == (
        "natives.jar: custom\n\nNatives licence: be kind.\n")
    rpmlint(package, tmp_path)


def test_the_same_inputs_give_the_same_bytes(tmp_path, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1760000000")
    packages = []
    processors = os.sched_getaffinity(0)
    for build in ("first", "second"):
        vendor = RpmVendor(tmp_path / build)
        vendor.root.mkdir(exist_ok=True)
        # The second on one processor: the payload's threads are no machine's.
        if build == "second":
            os.sched_setaffinity(0, {min(processors)})
        try:
            packages.append(vendor.build(*SYSTEM_JAVA))
        finally:
            os.sched_setaffinity(0, processors)
    first, second = (open(p, "rb").read() for p in packages)
    assert first == second
    assert header(packages[0], "BUILDTIME") == "1760000000"
    assert header(packages[0], "BUILDHOST") == "reproducible"


def test_the_aarch64_package_is_built_on_any_machine(rpm_vendor, tmp_path):
    source = tmp_path / "main.c"
    source.write_text("int main(void) { return 0; }\n")
    subprocess.run(["aarch64-linux-gnu-gcc", "-static", "-s", "-o", str(rpm_vendor.launcher),
                    str(source)], check=True, timeout=DEADLINE_S)
    package = rpm_vendor.build(*SYSTEM_JAVA, "--compression-level", "1")
    assert os.path.basename(package) == "shop-2.1.0-1.aarch64.rpm"
    # A trial build's payload: the level asked, on the same threads.
    assert header(package, "PAYLOADFLAGS") == "1T4"
    assert header(package, "ARCH") == "aarch64"
    assert "shop(aarch-64) = 2.1.0-1" in lines(package, "--provides")


def test_odd_file_names_are_packed_as_they_are(rpm_vendor, tmp_path):
    names = ["with space.txt", "100%.txt", "[x]*?.txt", "{a,b}.txt", 'quote".txt', "back\\slash"]
    for name in names:
        (rpm_vendor.classes / "data" / name).parent.mkdir(exist_ok=True)
        (rpm_vendor.classes / "data" / name).write_text(name)
    package = rpm_vendor.build(*SYSTEM_JAVA)
    listed = set(lines(package, "--list"))
    for name in names:
        assert f"/opt/shop/data/{name}" in listed, name


def test_a_name_that_holds_a_sign_of_regular_expressions_with_javafx_alone_bundled(rpm_vendor, tmp_path):
    """rpm reads the macros that keep /opt/NAME's libraries to the package as regular
    expressions: a '+' of the name is a '+' there. Installed and erased, the package leaves no
    folder of its own behind."""
    shared_library(rpm_vendor.classes / "native" / "libshop.so", tmp_path)
    # A link to a folder, which rpm lists as a file.
    os.symlink("native", rpm_vendor.classes / "natives")
    package = rpm_vendor.build("--java-home", "/usr/lib/jvm/jre-17", "--depends", "",
                               "--bundle-javafx", str(fake_javafx_sdk(tmp_path / "sdk")),
                               "--license-name", "GPL-2+", name="shop++")
    assert not [p for p in lines(package, "--provides") if ".so" in p]
    listed = dict(reversed(line.split(" ", 1)) for line in lines(
        package, "--qf", "[%{FILEMODES:perms} %{FILENAMES}\n]"))
    assert listed["/opt/shop++/natives"].startswith("l")
    assert listed["/etc/shop++"].startswith("d")
    # The vendor's licence and bundled JavaFX's, by their SPDX ids, whatever else the tag names.
    licences = re.split(r" AND |[()]", header(package, "LICENSE"))
    assert {"GPL-2.0-or-later", "GPL-2.0-only WITH Classpath-exception-2.0"} <= set(licences), licences
    root = tmp_path / "root"
    for command in (["-i", "--nodeps", package], ["-e", "shop++"]):
        subprocess.run(["rpm", "--root", str(root), "--nosignature", *command], check=True,
                       capture_output=True, timeout=DEADLINE_S)
    assert not [p for p in root.rglob("*shop*")], list(root.rglob("*shop*"))


def test_what_rpm_cannot_take_is_refused(rpm_vendor, tmp_path):
    cases = [
        # The options of Debian packages alone.
        ("means something in Debian packages only", ["--section", "utils"]),
        ("means something in Debian packages only", ["--apt-repository", "https://apt.shop.example"]),
        ("means something in Debian packages only", ["--apt-key", str(tmp_path / "key")]),
        ("means something in Debian packages only", ["--target-libraries", str(tmp_path)]),
        # On the system's Java: where it is and what provides it.
        ("give --java-home, --javafx-sdk, --depends", []),
        ("give --javafx-sdk", ["--java-home", "/usr/lib/jvm/jre-17", "--depends", ""]),
        ("give --java-home, --depends", ["--javafx-sdk", "/opt/fx"]),
        ("give --depends", ["--java-home", "/j", "--javafx-sdk", "/fx"]),
        ("give --java-home, --depends", ["--bundle-javafx", str(fake_javafx_sdk(tmp_path / "sdk"))]),
        ("no '-' in its upstream part", [*SYSTEM_JAVA, "--version", "2.1-beta-1"]),
        ("is not an RPM list of requirements", ["--java-home", "/j", "--javafx-sdk", "/fx",
                                                "--depends", "java (>= 17)"]),
        # A JAR of Debian's whose JNI library Debian packs apart: no Debian package to require.
        ("carries them in its runtime only", [*SYSTEM_JAVA, "--jar", "/usr/share/java/sqlite-jdbc.jar"]),
        ("no --jar is named", [*SYSTEM_JAVA, "--jar-license", "other.jar=MIT"]),
        ("go together", [*SYSTEM_JAVA, "--rpm-repository", "https://rpm.shop.example/fedora"]),
        ("go together", [*SYSTEM_JAVA, "--rpm-key", str(tmp_path / "key")]),
        ("without user or password", [*SYSTEM_JAVA, "--rpm-repository", "https://u:secret@rpm.shop.example",
                                    "--rpm-key", str(tmp_path / "key")]),
    ]
    for why, extra in cases:
        message = rpm_vendor.refused(why, *extra)
        assert "secret" not in message
    same_tree_for_deb(rpm_vendor).refused("means something in RPM packages only",
                                    "--rpm-repository", "https://rpm.shop.example")


def test_the_rpm_repository_comes_and_goes_with_the_package(rpm_vendor, gnupg, tmp_path):
    package = rpm_vendor.build(*SYSTEM_JAVA, "--rpm-repository", "https://repo.shop.example/rpm",
                               "--rpm-key", str(gnupg[VENDOR]), "--homepage", "https://shop.example")
    repository = "https_repo.shop.example_rpm"
    files = [f"/etc/pki/rpm-gpg/RPM-GPG-KEY-{repository}", "/etc/shop/init.ini",
             f"/etc/yum.repos.d/{repository}.repo", f"/etc/zypp/repos.d/{repository}.repo"]
    # The package's own files, which an erase removes; the system's folders stay the system's.
    assert sorted(lines(package, "--configfiles")) == files
    assert not {"/etc/yum.repos.d", "/etc/zypp/repos.d", "/etc/pki/rpm-gpg"} & set(
        lines(package, "--list"))
    assert "baseurl=https://repo.shop.example/rpm\n" in member_of(package, f"/etc/yum.repos.d/{repository}.repo")
    rpmlint(package, tmp_path)


def test_the_rpm_key_is_checked_as_the_apt_key_is(rpm_vendor, gnupg):
    rpm_vendor.refused("is a secret key", *SYSTEM_JAVA, "--rpm-repository",
                       "https://rpm.shop.example/fedora", "--rpm-key", str(gnupg["vendor-secret.asc"]))
    rpm_vendor.refused("one key", *SYSTEM_JAVA, "--rpm-repository",
                       "https://rpm.shop.example/fedora", "--rpm-key", str(gnupg["both.gpg"]))


def test_help_and_manual_page_explain_every_option_of_the_command(tmp_path):
    result = subprocess.run([*MAKE_RPM_COMMAND, "--help"], capture_output=True, text=True,
                            env=dict(os.environ, **MAKE_DEB_ENVIRONMENT), timeout=DEADLINE_S)
    assert result.returncode == 0 and result.stderr == ""
    text = result.stdout
    check_help_explains_options(text, options_of(RPM_PROGRAM), spoken_of_elsewhere={
        "--add-exports", "--section", "--apt-repository", "--apt-key", "--target-libraries"})
    assert "dpkg" not in text.split("Required options:")[0]
    if os.environ.get("MAKE_RPM_MANUAL"):
        check_manual_page(os.environ["MAKE_RPM_MANUAL"], text, RPM_PROGRAM)


def test_a_failed_rpmbuild_is_reported_by_its_error_and_leaves_nothing(rpm_vendor, tmp_path, monkeypatch):
    tool_on_path(tmp_path, monkeypatch, "rpmbuild", "echo 'Building target platforms: x86_64'\n"
                                                    "echo 'error: Bad file: /opt/shop/x'\nexit 1\n")
    result = rpm_vendor.run(*SYSTEM_JAVA)
    assert result.returncode == 1
    assert result.stderr.splitlines()[-1] == (
        "make-javafx-rpm: the package was not built: rpmbuild failed: Bad file: /opt/shop/x")
    rpm_vendor.assert_nothing_left()


def test_an_interrupt_while_rpmbuild_writes_ends_rpmbuild_and_what_it_started(rpm_vendor, tmp_path, monkeypatch):
    pids = tmp_path / "pids"
    # An rpmbuild that writes for as long as it is let, with a child of its own.
    tool_on_path(tmp_path, monkeypatch, "rpmbuild", f"sleep {DEADLINE_S} </dev/null >/dev/null 2>&1 &\n"
                                                    f"echo $$ $! >{pids}.part && mv {pids}.part {pids}\nwait\n")
    interrupt_while_tool_runs(rpm_vendor, pids, signal.SIGTERM, *SYSTEM_JAVA)
