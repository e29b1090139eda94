"""Tests of the machine-readable copyright file."""

import os
import re
import subprocess

import pytest

from make_javafx_deb.rpmpackage_test import SYSTEM_JAVA, header
from make_javafx_deb.testing import RpmVendor, contents, fake_javafx_sdk, make_jar, member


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


# --- the libraries' licences, and licences Debian keeps -----------------------------------------

APACHE_TEXT = ("\n                                 Apache License\n                           Version 2.0, "
               "January 2004\n                        http://www.apache.org/licenses/\n\n   TERMS AND "
               "CONDITIONS FOR USE, REPRODUCTION, AND DISTRIBUTION\n")


def paragraphs(deb):
    text = member(deb, "/usr/share/doc/shop/copyright")
    return [p.splitlines() for p in text.strip().split("\n\n")]


def licence_of_each_file(deb):
    """{file under /opt/shop: the License of the last Files paragraph that matches it}, as the
    copyright format reads the paragraphs."""
    stanzas = []
    for p in paragraphs(deb):
        if p[0].startswith("Files:"):
            patterns = " ".join([p[0][6:]] + [line for line in p[1:] if line.startswith("       ")]).split()
            licence = next(line[9:] for line in p if line.startswith("License: "))
            stanzas.append(([re.compile(re.escape(q).replace(r"\*", ".*").replace(r"\?", ".") + "$")
                             for q in patterns], licence))
    files = [m.split(" ", 1)[1][2:] for m in contents(deb) if m.startswith("-") and "./opt/shop/" in m]
    return {f[len("opt/shop/"):]: [licence for patterns, licence in stanzas
                                   if any(q.match(f) for q in patterns)][-1] for f in files}


def test_each_jar_is_named_with_its_own_licence(vendor):
    # A JAR that says nothing of its licence, from a Debian package whose copyright file does
    # (JavaFX's own JARs, which are left out, cannot serve).
    debian_jar = os.path.realpath("/usr/share/java/slf4j-api.jar")
    bsd = vendor.root / "BSD.txt"
    bsd.write_text("Copyright (c) 2020 Stated Ltd.\n\nRedistribution and use in source and binary forms, "
                   "with or without modification, are permitted. Neither the name of ...\n")
    jars = {
        # Its own licence file: Apache's, which Debian keeps.
        "apache.jar": make_jar(vendor.root / "apache.jar", {"META-INF/LICENSE.txt": APACHE_TEXT,
                                                            "org/shared/A.class": "a", "org/apache/X.class": "x"}),
        # Its manifest names its licence; its classes inside a folder of the one before.
        "bundle.jar": make_jar(vendor.root / "bundle.jar", {"org/shared/sub/B.class": "b"},
                               manifest="Manifest-Version: 1.0\r\nBundle-License: https://opensource.org/"
                                        "licenses/MIT\r\n\r\n"),
        # Nothing says: the vendor states it.
        "stated.jar": make_jar(vendor.root / "stated.jar", {"org/stated/D.class": "d"}),
        # Nothing says at all.
        "bare.jar": make_jar(vendor.root / "bare.jar", {"org/shared/sub/C.class": "c"}),
        "bare2.jar": make_jar(vendor.root / "bare2.jar", {"org/bare/E.class": "e"}),
    }
    (vendor.classes / "org" / "shared").mkdir(parents=True)
    (vendor.classes / "org" / "shared" / "Own.class").write_text("vendor's")
    result = vendor.run(*[a for jar in jars.values() for a in ("--jar", str(jar))], "--jar", debian_jar,
                        "--jar-license", f"stated.jar=BSD-3-clause:{bsd}", "--license-name", "GPL-3+")
    assert result.returncode == 0, result.stderr
    deb = result.stdout.splitlines()[-1]
    warnings = [line for line in result.stderr.splitlines() if "warning" in line and "licence" in line]
    # One line for both, naming each.
    assert len(warnings) == 1 and "bare.jar, bare2.jar" in warnings[0] and "--jar-license" in warnings[0], \
        result.stderr
    licences = licence_of_each_file(deb)
    assert licences["org/apache/X.class"] == licences["org/shared/A.class"] == "Apache-2.0"
    assert licences["META-INF/licenses/apache.jar/LICENSE.txt"] == "Apache-2.0"
    assert licences["org/shared/sub/B.class"] == "MIT"
    assert licences["org/stated/D.class"] == "BSD-3-clause"
    assert licences["org/shared/sub/C.class"] == "unknown"
    assert licences["org/shared/Own.class"] == licences["app/view.fxml"] == "GPL-3+"
    assert licences["org/slf4j/Logger.class"] == "MIT"
    assert licences["launcher"].startswith("MIT and")
    text = member(deb, "/usr/share/doc/shop/copyright")
    # Apache's licence by reference to Debian's copy, not its text; the stated text as given.
    assert "/usr/share/common-licenses/Apache-2.0" in text and "TERMS AND CONDITIONS" not in text
    assert " Copyright (c) 2020 Stated Ltd." in text
    # Every licence named has its text or its reference once.
    named = {line[9:] for p in paragraphs(deb) for line in p if line.startswith("License: ")}
    with_text = [p[0][9:] for p in paragraphs(deb) if p[0].startswith("License: ") and len(p) > 1]
    inline = [line[9:] for p in paragraphs(deb) if p[0].startswith("Files:") for i, line in enumerate(p)
              if line.startswith("License: ") and i + 1 < len(p) and p[i + 1].startswith(" ")]
    assert len(with_text) == len(set(with_text))
    for name in named - {"MIT and LGPL-2.1+ and GPL-3+ with GCC-exception-3.1"}:
        assert name in with_text or name in inline, name


@pytest.mark.parametrize("given", ["name", "text", "both"])
def test_a_licence_debian_keeps_is_named_by_reference(vendor, given):
    extra = {"name": ["--license-name", "GPL-3"], "text": ["--license", "/usr/share/common-licenses/GPL-3"],
             "both": ["--license-name", "GPL-3+", "--license", "/usr/share/common-licenses/GPL-3"]}[given]
    deb = vendor.build(*extra)
    text = member(deb, "/usr/share/doc/shop/copyright")
    vendor_paragraph = next(p for p in paragraphs(deb) if p[0] == "Files: *")
    assert vendor_paragraph[2] == ("License: GPL-3+" if given == "both" else "License: GPL-3")
    assert '"/usr/share/common-licenses/GPL-3"' in "\n".join(vendor_paragraph)
    assert "All rights reserved" not in text and "TERMS AND CONDITIONS" not in text
    if given == "both":
        assert "any later version" in "\n".join(vendor_paragraph)
        result = subprocess.run(["lintian", "--no-cfg", "--tags", "copyright-file-contains-full-gpl-license,"
                                 "dep5-copyright-license-name-not-unique,missing-license-paragraph-in-dep5-copyright",
                                 deb], capture_output=True, text=True, timeout=300)
        assert result.stdout.strip() == "", result.stdout


def test_no_licence_named_is_all_rights_reserved_and_a_licence_must_be_known_or_given(vendor):
    deb = vendor.build()
    assert "All rights reserved" in "\n".join(next(p for p in paragraphs(deb) if p[0] == "Files: *"))
    vendor.refused("--license-name Shop-1.0 is not one of the licences Debian keeps",
                   "--license-name", "Shop-1.0", keep=os.listdir(vendor.output))
    jar = make_jar(vendor.root / "lib.jar", {"lib/A.class": "a"})
    for value, why in [("other.jar=MIT", "no --jar is named other.jar"), ("lib.jar", "must read JAR=NAME"),
                       ("lib.jar=Odd-1", "give its text")]:
        vendor.refused(why, "--jar", str(jar), "--jar-license", value, keep=os.listdir(vendor.output))


@pytest.mark.parametrize("name, file, later", [
    ("GPL-3+", "GPL-3", True), ("GPL-3.0-or-later", "GPL-3", True), ("LGPL-2.1-or-later", "LGPL-2.1", True),
    ("GPL-3", "GPL-3", False), ("GPL-3.0-only", "GPL-3", False), ("Apache-2.0", "Apache-2.0", False),
])
def test_a_licence_name_with_or_later_grants_any_later_version(vendor, name, file, later):
    """The copyright format's "+" and SPDX's "-or-later" say "or any later version"; "-only" and
    a bare version do not."""
    deb = vendor.build("--license-name", name)
    vendor_paragraph = "\n".join(next(p for p in paragraphs(deb) if p[0] == "Files: *"))
    assert f"License: {name}\n" in vendor_paragraph
    assert f'"/usr/share/common-licenses/{file}"' in vendor_paragraph
    assert ("any later version" in vendor_paragraph) == later, vendor_paragraph


def test_a_bundled_javafx_on_the_systems_java_has_its_own_files_paragraph(vendor, tmp_path):
    deb = vendor.build("--bundle-javafx", str(fake_javafx_sdk(tmp_path / "sdk")))
    licences = licence_of_each_file(deb)
    javafx = [f for f in licences if f.startswith("javafx/")]
    assert "javafx/lib/javafx.web.jar" in javafx and "javafx/lib/libglass.so" in javafx
    assert {licences[f] for f in javafx} == {"GPL-2 with Classpath-exception-2.0"}
    assert not [f for f in licences if f.startswith("runtime/")]
    stanza = next(p for p in paragraphs(deb) if p[0] == "Files: opt/shop/javafx/*")
    assert any(line.startswith("Comment: OpenJFX") for line in stanza), stanza
    assert not [p for p in paragraphs(deb) if p[0] == "Files: opt/shop/runtime/*"]
    # The licence it names has its paragraph.
    assert any(p[0] == "License: GPL-2 with Classpath-exception-2.0" and len(p) > 1 for p in paragraphs(deb))


@pytest.mark.parametrize("name", ["GPL-2", "GPL-3", "LGPL-2", "LGPL-2.1", "LGPL-3", "Apache-2.0", "MPL-2.0"])
def test_the_full_text_of_a_licence_debian_keeps_is_named_by_reference(vendor, name):
    """A vendor who gives Debian's own copy of the licence gets it named, not copied."""
    deb = vendor.build("--license", f"/usr/share/common-licenses/{name}")
    vendor_paragraph = next(p for p in paragraphs(deb) if p[0] == "Files: *")
    assert vendor_paragraph[2] == f"License: {name}"
    assert f'"/usr/share/common-licenses/{name}"' in "\n".join(vendor_paragraph)
    text = " ".join(member(deb, "/usr/share/doc/shop/copyright").split())
    with open(f"/usr/share/common-licenses/{name}", encoding="utf-8") as f:
        longest = max(f.read().splitlines(), key=len)
    assert " ".join(longest.split()) not in text


def test_a_vendors_file_among_a_jars_in_a_folder_of_that_jar_keeps_the_vendors_licence(vendor):
    # org/ is the JAR's; org/mixed/ holds a file of each.
    jar = make_jar(vendor.root / "lib.jar", {"META-INF/LICENSE": APACHE_TEXT, "org/O.class": "o",
                                             "org/mixed/L.class": "l"})
    (vendor.classes / "org" / "mixed").mkdir(parents=True)
    (vendor.classes / "org" / "mixed" / "V.class").write_text("vendor's")
    licences = licence_of_each_file(vendor.build("--jar", str(jar), "--license-name", "GPL-3+"))
    assert licences["org/O.class"] == licences["org/mixed/L.class"] == "Apache-2.0"
    assert licences["org/mixed/V.class"] == licences["app/view.fxml"] == "GPL-3+"


def test_a_licence_known_only_by_the_jars_own_file_points_to_that_file_in_the_package(vendor):
    # One JAR whose licence the vendor names, one whose file names none that is known.
    odd = make_jar(vendor.root / "odd.jar", {"META-INF/LICENSE": "The Odd Licence.\n", "odd/O.class": "o"})
    own = make_jar(vendor.root / "own.jar", {"META-INF/LICENSE.txt": "Our own terms.\n", "own/W.class": "w"})
    deb = vendor.build("--jar", str(odd), "--jar", str(own), "--jar-license", "odd.jar=Odd-1")
    licences = licence_of_each_file(deb)
    assert licences["odd/O.class"] == "Odd-1" and licences["own/W.class"] == "own-license"
    files = [m.split(" ", 1)[1][1:] for m in contents(deb)]
    for name, place in (("Odd-1", "odd.jar/LICENSE"), ("own-license", "own.jar/LICENSE.txt")):
        text = next(p for p in paragraphs(deb) if p[0] == f"License: {name}")
        assert text[1:] == [f" Its text is in /opt/shop/META-INF/licenses/{place}."], text
        assert f"/opt/shop/META-INF/licenses/{place}" in files


MIT_TEXT = ("Copyright (c) 2019 Lib Makers\n\nPermission is hereby granted, free of charge, to any person "
            "obtaining a copy of this software ...\n")


def test_a_jars_copyright_holders_come_from_its_licence_and_notice_files_once_each(vendor):
    jar = make_jar(vendor.root / "lib.jar", {"META-INF/LICENSE": MIT_TEXT, "lib/L.class": "l",
                                             "META-INF/NOTICE": "Lib\nCopyright (c) 2019 Lib Makers\n"
                                                                "Copyright 2021 Other Helpers\n"})
    deb = vendor.build("--jar", str(jar))
    stanza = next(p for p in paragraphs(deb) if "Comment: From lib.jar." in " ".join(p))
    assert stanza[stanza.index(next(l for l in stanza if l.startswith("Copyright: "))):][:2] == [
        "Copyright: 2019 Lib Makers", " 2021 Other Helpers"], stanza


@pytest.mark.parametrize("command", ["deb", "rpm"])
def test_the_jar_holding_the_main_class_is_the_vendors_and_the_libraries_licences_are_named(vendor, tmp_path, command):
    # As Maven's recipe gives it: the application's own JAR, no --classes, the vendor's licence.
    own = make_jar(vendor.root / "shop-2.1.0.jar", {"app/Main.class": "main", "app/view.fxml": "<view/>"})
    library = make_jar(vendor.root / "apache.jar", {"META-INF/LICENSE.txt": APACHE_TEXT, "org/apache/X.class": "x"})
    bare = make_jar(vendor.root / "bare.jar", {"org/bare/C.class": "c"})
    options = ["--jar", str(own), "--jar", str(library), "--license-name", "GPL-3+"]
    if command == "rpm":
        vendor = RpmVendor(tmp_path / "rpm")
        vendor.root.mkdir(exist_ok=True)
        options += SYSTEM_JAVA
    for jars, warned in (([], []), ([str(bare)], ["bare.jar"])):
        result = vendor.run(*options, *[a for jar in jars for a in ("--jar", jar)], classes=None)
        assert result.returncode == 0, result.stderr
        warnings = [line for line in result.stderr.splitlines() if "states no licence" in line]
        assert [jar for jar in ("shop-2.1.0.jar", "bare.jar") if any(jar in w for w in warnings)] == warned, \
            result.stderr
        package = result.stdout.splitlines()[-1]
        if command == "deb":
            licences = licence_of_each_file(package)
            assert licences["app/Main.class"] == licences["app/view.fxml"] == "GPL-3+"
            assert licences["org/apache/X.class"] == "Apache-2.0"
            assert "shop-2.1.0.jar" not in member(package, "/usr/share/doc/shop/copyright")
        else:
            # The vendor's licence and each library's, as SPDX writes an expression of them.
            assert header(package, "LICENSE") == " AND ".join(
                ["GPL-3.0-or-later", "Apache-2.0", *(["LicenseRef-unknown"] if jars else []), "MIT",
                 "LGPL-2.1-or-later", "(GPL-3.0-or-later WITH GCC-exception-3.1)"])
