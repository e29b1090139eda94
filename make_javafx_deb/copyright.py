"""The machine-readable copyright file (Debian's format 1.0): the vendor's files, each library
JAR's files with its own licence, the launcher, a bundled runtime and JavaFX, and the texts of
their licences, those that Debian keeps in /usr/share/common-licenses by reference."""

import os
import re
import stat

from .analysis import warn
from .errors import Refusal
from .files import given_text, shipped_text


# The licences of /usr/share/common-licenses, by the copyright format's short names and SPDX's:
# name -> (file, title). A name ending in "+" (or SPDX's "-or-later") means "or any later
# version".
COMMON_LICENSES = {
    "Apache-2.0": ("Apache-2.0", "the Apache License, Version 2.0"),
    "GPL-1": ("GPL-1", "the GNU General Public License version 1"),
    "GPL-2": ("GPL-2", "the GNU General Public License version 2"),
    "GPL-3": ("GPL-3", "the GNU General Public License version 3"),
    "LGPL-2": ("LGPL-2", "the GNU Library General Public License version 2"),
    "LGPL-2.1": ("LGPL-2.1", "the GNU Lesser General Public License version 2.1"),
    "LGPL-3": ("LGPL-3", "the GNU Lesser General Public License version 3"),
    "MPL-1.1": ("MPL-1.1", "the Mozilla Public License version 1.1"),
    "MPL-2.0": ("MPL-2.0", "the Mozilla Public License version 2.0"),
    "CC0-1.0": ("CC0-1.0", "the Creative Commons CC0 1.0 Universal licence"),
    "GFDL-1.2": ("GFDL-1.2", "the GNU Free Documentation License version 1.2"),
    "GFDL-1.3": ("GFDL-1.3", "the GNU Free Documentation License version 1.3"),
    "Artistic": ("Artistic", "the Artistic License"),
}
COMMON_LICENSES_FOLDER = "/usr/share/common-licenses"


def common_license(name):
    """(file, title, or later) of a licence Debian keeps, by NAME; None for another."""
    match = re.fullmatch(r"(.+?)(\.0)?(\+|-or-later|-only)?", name)
    base, later = match.group(1), match.group(3) in ("+", "-or-later")
    for key in (base + (match.group(2) or ""), base):
        if key in COMMON_LICENSES:
            return COMMON_LICENSES[key] + (later,)
    return None


def reference_text(name):
    """A licence Debian keeps, named by reference to its copy, as Debian's own packages do."""
    file, title, later = common_license(name)
    grant = f"Licensed under {title}" + (", or (at your option) any later version." if later else ".")
    return (f"{grant}\n\nOn Debian systems, the complete text of {title} can be found in "
            f"\"{COMMON_LICENSES_FOLDER}/{file}\".")


# Licences known by their text: (name, pattern of the text with its spaces folded, whether the
# pattern is the heading of the full text). A full text of a licence Debian keeps is named by
# reference: a copyright file holding it is what lintian calls an error.
LICENSE_SIGNS = [
    ("LGPL-3", r"^gnu lesser general public license version 3", True),
    ("LGPL-2.1", r"^gnu lesser general public license version 2\.1", True),
    ("LGPL-2", r"^gnu library general public license version 2", True),
    ("GPL-3", r"^gnu general public license version 3", True),
    ("GPL-2", r"^gnu general public license version 2", True),
    ("Apache-2.0", r"^apache license,? version 2\.0", True),
    ("MPL-2.0", r"^mozilla public license,? version 2\.0", True),
    ("Apache-2.0", r"licensed under the apache license,? version 2\.0", False),
    ("EPL-2.0", r"eclipse public license - v(ersion)? ?2\.0", False),
    ("EPL-1.0", r"eclipse public license - v(ersion)? ?1\.0", False),
    ("MIT", r"permission is hereby granted, free of charge, to any person obtaining a copy", False),
    ("BSD-3-clause", r"redistribution and use in source and binary forms.*neither the name", False),
    ("BSD-2-clause", r"redistribution and use in source and binary forms", False),
]


def recognised(text):
    """(short name, whether TEXT is the licence's full text) of a licence known by its text;
    None for another."""
    folded = " ".join(text.lower().split())
    for name, pattern, heading in LICENSE_SIGNS:
        if re.search(pattern, folded[:200] if heading else folded):
            return name, heading
    return None


# Names of the licences that manifests (Bundle-License) and Debian's files give as URLs or words.
LICENSE_URLS = [
    ("Apache-2.0",
     r"apache.org/licenses/license-2\.0|apache (software )?license,? (version )?2\.0|^asl 2\.0$"),
    ("MIT", r"opensource.org/licenses/mit|^mit( license)?$"),
    ("BSD-3-clause", r"opensource.org/licenses/bsd-3-clause|^bsd-3-clause$"),
    ("BSD-2-clause", r"opensource.org/licenses/bsd-2-clause|^bsd-2-clause$"),
    ("EPL-2.0", r"eclipse.org/legal/epl-2\.0|^epl-2\.0$"),
    ("EPL-1.0", r"eclipse.org/legal/epl-v10|^epl-1\.0$"),
    ("MPL-2.0", r"mozilla.org/mpl/2\.0|^mpl-2\.0$"),
    ("LGPL-2.1", r"gnu.org/licenses/old-licenses/lgpl-2\.1|^lgpl-2\.1$"),
    ("LGPL-3", r"gnu.org/licenses/lgpl(-3\.0)?\.|^lgpl-3\.0$"),
    ("GPL-2", r"gnu.org/licenses/old-licenses/gpl-2\.0|^gpl-2\.0$"),
    ("GPL-3", r"gnu.org/licenses/gpl(-3\.0)?\.|^gpl-3\.0$"),
]
SHORT_NAME = r"[A-Za-z0-9][A-Za-z0-9.+-]*"


def named_license(value):
    """The short name of the licence a manifest names, or None."""
    first = value.split(";")[0].strip()
    for name, pattern in LICENSE_URLS:
        if re.search(pattern, first.lower()) or re.search(pattern, first.split(",")[0].lower()):
            return name
    return first if re.fullmatch(SHORT_NAME, first) and not first.lower().startswith("http") else None


def dep5_text(text):
    """Free text as the continuation lines of a copyright file field."""
    lines = text.strip("\n").splitlines() or [""]
    return "\n".join(" " + line.rstrip() if line.strip() else " ." for line in lines)


def dep5_pattern(path):
    """A path as a Files pattern: spaces stand as '?', the pattern characters escaped."""
    return re.sub(r"([*?\\])", r"\\\1", path).replace(" ", "?").replace("\t", "?")


class Licence:
    """A short name with its text; TEXT None for a licence named by reference to Debian's copy."""

    def __init__(self, name, text=None, comment=None, holders=None):
        self.name = name
        self.text = text if text is not None or common_license(name) else ""
        self.comment = comment
        self.holders = holders

    def full_text(self):
        return reference_text(self.name) if self.text is None else self.text


def vendor_licence(pkg, holders):
    """The vendor's licence: named by reference when Debian keeps it, the text given when it is
    a licence Debian keeps in full (which a copyright file must not hold), all rights reserved
    when no licence is named."""
    name = pkg.license_name
    text = pkg.license_text
    if text is not None:
        known = recognised(text)
        if known and known[1] and common_license(known[0]) and (not name or common_license(name)):
            return Licence(name or known[0])
        return Licence(name or "custom", text)
    if name:
        return Licence(name)
    return Licence("proprietary", f"Copyright {holders}. All rights reserved.")


def check_license_name(name):
    """A --license-name without --license must be a licence Debian keeps."""
    if not common_license(name):
        raise Refusal(f"--license-name {name} is not one of the licences Debian keeps in "
                      f"{COMMON_LICENSES_FOLDER} ({', '.join(sorted(COMMON_LICENSES))}, a name with "
                      f"'+' for 'or any later version'): give its text with --license")


def stated_licences(values, jar_names):
    """--jar-license JAR=NAME[:FILE]: {JAR: Licence}, checked before anything is written."""
    stated = {}
    for value in values:
        jar, equals, rest = value.partition("=")
        name, colon, path = rest.partition(":")
        if not equals or not re.fullmatch(SHORT_NAME, name) or (colon and not path):
            raise Refusal(f"--jar-license must read JAR=NAME or JAR=NAME:FILE (the JAR's file "
                          f"name, a licence's short name, a file of its text): {value}")
        if jar not in jar_names:
            raise Refusal(f"--jar-license {value}: no --jar is named {jar}")
        text = None
        if path:
            text = given_text("jar-license", path)
            if recognised(text) and recognised(text)[1] and common_license(name):
                text = None
        stated[jar] = (name, text)
    return stated


def manifest_fields(text):
    """The main section of a JAR manifest: {lower-case name: value}."""
    main = text.replace("\r\n", "\n").replace("\r", "\n").split("\n\n", 1)[0]
    main = main.replace("\n ", "")
    return {key.strip().lower(): value.strip()
            for key, _, value in (line.partition(":") for line in main.split("\n")) if value}


def debian_licence(package):
    """The licence of Debian's PACKAGE, from its copyright file's "Files: *" paragraph."""
    path = f"/usr/share/doc/{package}/copyright"
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            paragraphs = [p for p in re.split(r"\n\s*\n", f.read()) if p.strip()]
    except OSError:
        return None
    fields = [dict(re.findall(r"^([A-Za-z-]+):[ \t]*(.*(?:\n[ \t].*)*)", p, re.M)) for p in paragraphs]
    files = next((f for f in fields if f.get("Files", "").split() == ["*"]), None)
    if not files or "License" not in files:
        return None
    name, _, text = files["License"].partition("\n")
    name = name.strip()
    if not text.strip():
        text = next((f["License"].partition("\n")[2] for f in fields if "Files" not in f
                     and f.get("License", "").partition("\n")[0].strip() == name), "")
    text = "\n".join(line[1:] if line.startswith(" ") else line for line in text.splitlines())
    text = "\n".join("" if line.strip() == "." else line for line in text.splitlines()).strip()
    holders = " ".join(files.get("Copyright", "").split()) or None
    comment = f"Its licence as Debian's package {package} states it ({path})."
    if not text:
        text = None if common_license(name) else f"As stated in {path} of Debian's package {package}."
    return Licence(name, text, comment, holders)


def jar_licence(jar, layout, stated, app, package):
    """The licence of one JAR: stated with --jar-license, else its own licence files, its
    manifest's Bundle-License, the copyright file of the Debian PACKAGE it comes from (None for
    none). None when none says."""
    own = {place.rsplit("/", 1)[1]: jar.read(info).decode("utf-8", "replace")
           for place, (owner, info) in layout.files.items()
           if owner is jar and place.startswith(f"META-INF/licenses/{jar.name}/")}
    licence_files = {n: t for n, t in own.items() if n.upper().startswith(("LICENSE", "LICENCE"))}
    manifest = next((jar.read(info).decode("utf-8", "replace")
                     for place, (owner, info) in layout.files.items()
                     if owner is jar and place == f"META-INF/manifests/{jar.name}/MANIFEST.MF"), "")
    fields = manifest_fields(manifest)
    holders = fields.get("bundle-vendor") or fields.get("implementation-vendor")
    where = f"{app}/META-INF/licenses/{jar.name}/"
    if jar.name in stated:
        name, text = stated[jar.name]
        if text is None and not common_license(name):
            if not licence_files:
                raise Refusal(f"--jar-license {jar.name}={name}: {name} is not one of the "
                              f"licences Debian keeps in {COMMON_LICENSES_FOLDER}, and the JAR "
                              f"holds no licence file: give its text, {jar.name}={name}:FILE")
            text = f"Its text is in {where}{sorted(licence_files)[0]}."
        return Licence(name, text, "Its licence as the vendor states it.", holders)
    for file_name, text in sorted(licence_files.items()):
        known = recognised(text)
        if known:
            name, full = known
            comment = f"Its licence as its {file_name} says."
            if common_license(name):
                return Licence(name, None, comment, holders or copyright_lines(own))
            return Licence(name, text, comment, holders or copyright_lines(own))
    if fields.get("bundle-license") and named_license(fields["bundle-license"]):
        name = named_license(fields["bundle-license"])
        text = None if common_license(name) else (
            MIT_LICENSE if name == "MIT" else
            f"Its manifest names it: Bundle-License: {fields['bundle-license']}")
        return Licence(name, text, "Its licence as its manifest's Bundle-License names it.", holders)
    licence = debian_licence(package) if package else None
    if licence:
        return licence
    if licence_files:
        stem = jar.name[:-4] if jar.name.endswith(".jar") else jar.name
        name = re.sub(r"[^A-Za-z0-9.+-]", "-", stem) + "-license"
        return Licence(name, f"Its text is in {where}{sorted(licence_files)[0]}.",
                       "Its licence as its own licence file says.", holders or copyright_lines(own))
    return None


def copyright_lines(texts):
    """The copyright statements in a JAR's licence and notice files, but a licence's own."""
    lines = []
    for text in texts.values():
        for line in text.splitlines():
            line = line.strip()
            if (re.match(r"(?i)copyright\b.*\d{4}", line) and "Free Software Foundation" not in line
                    and "[yyyy]" not in line):
                # The field says "Copyright" itself.
                holder = re.sub(r"(?i)^copyright\s*(\(c\)|©)?\s*", "", line)
                if holder not in lines:
                    lines.append(holder)
    return "\n ".join(lines[:5]) or None


def vendor_jar(pkg):
    """The vendor's own JAR, whose files the vendor's licence covers as it covers --classes: the
    one that holds --main-class (Maven's recipe gives the application as a JAR, beside its
    libraries), unless --jar-license states a licence of its own for it. None when --classes
    holds the main class."""
    held = pkg.jar_layout.files.get(pkg.main_class.replace(".", "/") + ".class")
    stated = {value.partition("=")[0] for value in pkg.jar_licenses}
    return held[0] if held and held[0].name not in stated else None


def file_patterns(pkg):
    """[(level, owner, pattern)]: Files patterns under /opt/NAME of each JAR's files (owner its
    name) and the vendor's among them (owner None), in an order in which the last pattern that
    matches a file names its owner; LEVEL counts the patterns that enclose one."""
    layout = pkg.jar_layout
    owners = {relative: None for relative, st, link in layout.tree.entries
              if link is not None or not stat.S_ISDIR(st.st_mode)}
    own = vendor_jar(pkg)
    owners.update({place: None if jar is own else jar.name
                   for place, (jar, _) in layout.files.items()})
    owners.update({place: None for place in layout.services})
    folders = {}  # folder -> ({file name: owner}, set of sub-folders)
    for path, owner in owners.items():
        parts = path.split("/")
        for i in range(len(parts)):
            folder = "/".join(parts[:i])
            entry = folders.setdefault(folder, ({}, set()))
            if i == len(parts) - 1:
                entry[0][parts[-1]] = owner
            else:
                entry[1].add("/".join(parts[:i + 1]))
    subtree = {}

    def owners_below(folder):
        if folder not in subtree:
            files, subfolders = folders.get(folder, ({}, set()))
            found = set(files.values())
            for sub in subfolders:
                found |= owners_below(sub)
            subtree[folder] = found
        return subtree[folder]

    patterns = []
    prefix = f"opt/{pkg.name}/"

    def visit(folder, inherited, level):
        files, subfolders = folders.get(folder, ({}, set()))
        below = owners_below(folder)
        if folder and len(below) == 1:
            owner = next(iter(below))
            if owner != inherited:
                patterns.append((level + 1, owner, dep5_pattern(prefix + folder) + "/*"))
            return
        own = inherited
        direct = {owner for name, owner in files.items()
                  if f"{folder}/{name}".lstrip("/") not in folders}
        if folder and len(direct) == 1 and next(iter(direct)) != inherited:
            own = next(iter(direct))
            level += 1
            patterns.append((level, own, dep5_pattern(prefix + folder) + "/*"))
        for name, owner in sorted(files.items()):
            path = f"{folder}/{name}".lstrip("/")
            if path not in folders and owner != own:
                patterns.append((level + 1, owner, dep5_pattern(prefix + path)))
        for sub in sorted(subfolders):
            visit(sub, own, level)

    visit("", None, 0)
    return patterns


def warn_unstated(names):
    """One warning for all the JARs whose licence nothing states: a build of many libraries
    would bury the other warnings under one each."""
    if len(names) == 1:
        warn(f"{names[0]} states no licence (no licence file, no Bundle-License in its manifest, "
             f"from no Debian package, and it does not hold --main-class, which would make it "
             f"the vendor's own): the package says its licence is unknown; state it with "
             f"--jar-license {names[0]}=NAME[:FILE]")
    elif names:
        warn(f"{len(names)} JARs state no licence (no licence file, no Bundle-License in their "
             f"manifests, from no Debian package, and none holds --main-class, which would make "
             f"it the vendor's own): {', '.join(names)}; the package says their licences are "
             f"unknown; state each with --jar-license JAR=NAME[:FILE]")


def library_licences(pkg):
    """{JAR's name: Licence} of the library JARs whose files the package holds (the vendor's
    own JAR is under the vendor's licence), with one warning for those that state none."""
    layout = pkg.jar_layout
    own = vendor_jar(pkg)
    jars = {}
    for jar, _ in layout.files.values():
        if jar is not own:
            jars.setdefault(jar.name, jar)
    stated = stated_licences(pkg.jar_licenses,
                             {jar.name for jar in layout.jars})
    licences = {}
    unstated = []
    for name, jar in jars.items():
        licence = jar_licence(jar, layout, stated, f"/opt/{pkg.name}", pkg.jar_packages.get(jar.path))
        if licence is None:
            unstated.append(name)
            licence = Licence("unknown", f"{name} states no licence, and its vendor stated none.",
                              "Its licence is not stated.", None)
        licences[name] = licence
    warn_unstated(unstated)
    return licences


def native_part_licence(part):
    """The licence of the JNI libraries that the runtime carries for a JAR taken from Debian:
    that of the Debian package they come from."""
    return debian_licence(part.package) or Licence(
        "unknown", f"Debian's package {part.package} states no licence this command reads.",
        f"See /usr/share/doc/{part.package}/copyright on a Debian system.", None)


def jar_stanzas(pkg, vendor, registry):
    """Files paragraphs of the JARs' files (and of the vendor's files among them)."""
    licences = library_licences(pkg)
    groups = {}
    for level, owner, pattern in file_patterns(pkg):
        groups.setdefault((level, owner), []).append(pattern)
    stanzas = []
    for (level, owner), patterns in sorted(groups.items(), key=lambda g: g[0][0]):
        licence = vendor if owner is None else licences[owner]
        holders = (licence.holders if owner else vendor.holders) or f"the authors of {owner}"
        lines = ["Files: " + "\n       ".join(patterns), f"Copyright: {holders}"]
        lines += license_field(licence, registry)
        if owner:
            lines.append(f"Comment: From {owner}. {licence.comment}")
        stanzas += lines + [""]
    return stanzas


def license_field(licence, registry):
    """The License field of a Files paragraph: the name, with the text where another licence
    of the same name has another text; the text otherwise goes to a paragraph of its own."""
    text = licence.full_text()
    if registry.setdefault(licence.name, text) == text:
        return [f"License: {licence.name}"]
    return [f"License: {licence.name}", dep5_text(text)]


def install_copyright(pkg, staging):
    copyright_holders = pkg.copyright_holders
    vendor = vendor_licence(pkg, copyright_holders)
    vendor.holders = copyright_holders
    source = pkg.launcher_source or (
        f"The launcher is free software. Its source code, from which this binary was built, "
        f"is available from {pkg.maintainer} on request, for three years from the "
        f"release of this package.")
    # Licence paragraphs by name: those of the launcher and the bundled parts first.
    registry = {"MIT": MIT_LICENSE, "LGPL-2.1+": LGPL_NOTICE,
                "GPL-3+ with GCC-exception-3.1": GCC_NOTICE}
    if pkg.java or pkg.javafx:
        registry["GPL-2 with Classpath-exception-2.0"] = CLASSPATH_NOTICE
    vendor_lines = ["Files: *", f"Copyright: {copyright_holders}", f"License: {vendor.name}",
                    dep5_text(vendor.full_text()), ""]
    # The vendor's text stands in its paragraph; again on its own only where others name it.
    vendor_inline = vendor.name not in registry
    registry.setdefault(vendor.name, vendor.full_text())
    jars = jar_stanzas(pkg, vendor, registry)
    content = "\n".join([
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        f"Upstream-Name: {pkg.name}",
        f"Upstream-Contact: {pkg.maintainer}",
        "",
        *vendor_lines,
        *jars,
        f"Files: opt/{pkg.name}/launcher",
        "Copyright: 2026 The JavaFX launcher developers",
        "           1991-2023 Free Software Foundation, Inc.",
        "License: MIT and LGPL-2.1+ and GPL-3+ with GCC-exception-3.1",
        "Comment: The native launcher is linked statically: it holds the GNU C library",
        " (LGPL-2.1+) and parts of the GCC runtime (GPL-3+ with the GCC Runtime Library",
        " Exception). Its own code is under the MIT licence.",
        dep5_text(source),
        "",
        *bundled_copyright(pkg),
        *native_part_stanzas(pkg, registry),
        *[line for name, text in registry.items()
          if not (vendor_inline and name == vendor.name) or f"License: {name}" in jars
          for line in (f"License: {name}", dep5_text(text), "")]])
    staging.file(f"/usr/share/doc/{pkg.name}/copyright", content)


def bundled_copyright(pkg):
    """Stanzas for a bundled Java runtime and JavaFX: OpenJDK's and OpenJFX's licence."""
    stanzas = []
    if pkg.java:
        made_from = " ".join(filter(None, (pkg.java.release.get("IMPLEMENTOR"),
                                          pkg.java.release.get("JAVA_RUNTIME_VERSION"))))
        stanzas += [f"Files: opt/{pkg.name}/runtime/*",
                    "Copyright: Oracle and/or its affiliates, and others",
                    "License: GPL-2 with Classpath-exception-2.0",
                    f"Comment: A Java runtime linked by jlink from the JDK {made_from}"
                    + (", with the modules and native libraries of OpenJFX, the JavaFX SDK, "
                       "linked into it" if pkg.javafx else "")
                    + f". The notices of the code it includes are in "
                      f"/opt/{pkg.name}/runtime/legal.", ""]
    if pkg.javafx and not pkg.java:
        stanzas += [f"Files: opt/{pkg.name}/javafx/*",
                    "Copyright: Oracle and/or its affiliates, and others",
                    "License: GPL-2 with Classpath-exception-2.0",
                    "Comment: OpenJFX, the JavaFX SDK, as its makers ship it.", ""]
    return stanzas


def native_part_stanzas(pkg, registry):
    """Files paragraphs of the JNI libraries the runtime carries for JARs taken from Debian,
    with the licence of the Debian package they come from."""
    stanzas = []
    for part in pkg.native_parts:
        if not part.carried:
            continue
        licence = native_part_licence(part)
        stanzas += ["Files: " + "\n       ".join(
                        f"opt/{pkg.name}/runtime/lib/{os.path.basename(path)}"
                        for path in part.libraries),
                    f"Copyright: {licence.holders or f'the authors of {part.package}'}",
                    *license_field(licence, registry),
                    f"Comment: The JNI libraries of Debian's package {part.package}, which "
                    f"{os.path.basename(part.jar.path)} loads. {licence.comment}", ""]
    return stanzas


# The texts a package's copyright file quotes, shipped as data beside the modules.
LGPL_NOTICE = shipped_text("LGPL-2.1+.notice").rstrip("\n")
MIT_LICENSE = shipped_text("MIT.license")
GCC_EXCEPTION = shipped_text("GCC-exception-3.1.license")
CLASSPATH_EXCEPTION = shipped_text("Classpath-exception-2.0.license")
GCC_NOTICE = shipped_text("GPL-3+.notice") + GCC_EXCEPTION
CLASSPATH_NOTICE = shipped_text("GPL-2.notice") + CLASSPATH_EXCEPTION
