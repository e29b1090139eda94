"""The machine-readable copyright file (Debian's format 1.0): the vendor's files, the launcher,
a bundled runtime and JavaFX, and the texts of their licences."""


def dep5_text(text):
    """Free text as the continuation lines of a copyright file field."""
    lines = text.strip("\n").splitlines() or [""]
    return "\n".join(" " + line.rstrip() if line.strip() else " ." for line in lines)


def install_copyright(pkg, staging):
    maintainer_name = pkg.v["maintainer"].split(" <")[0]
    copyright_holders = pkg.v.get("copyright") or f"{pkg.date:%Y} {maintainer_name}"
    license_name = pkg.v.get("license-name") or ("custom" if pkg.license_text else "proprietary")
    license_text = pkg.license_text or f"Copyright {copyright_holders}. All rights reserved."
    source = pkg.v.get("launcher-source") or (
        f"The launcher is free software. Its source code, from which this binary was built, "
        f"is available from {pkg.v['maintainer']} on request, for three years from the "
        f"release of this package.")
    content = "\n".join([
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/",
        f"Upstream-Name: {pkg.name}",
        f"Upstream-Contact: {pkg.v['maintainer']}",
        "",
        "Files: *",
        f"Copyright: {copyright_holders}",
        f"License: {license_name}",
        dep5_text(license_text),
        "",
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
        "License: MIT",
        dep5_text(MIT_LICENSE),
        "",
        "License: LGPL-2.1+",
        dep5_text("This library is free software; you can redistribute it and/or modify it "
                  "under the terms of the GNU Lesser General Public License as published by "
                  "the Free Software Foundation; either version 2.1 of the License, or (at "
                  "your option) any later version.\n\nOn Debian systems, the complete text of "
                  "the GNU Lesser General Public License version 2.1 can be found in "
                  "\"/usr/share/common-licenses/LGPL-2.1\"."),
        "",
        "License: GPL-3+ with GCC-exception-3.1",
        dep5_text("This library is free software; you can redistribute it and/or modify it "
                  "under the terms of the GNU General Public License as published by the Free "
                  "Software Foundation; either version 3, or (at your option) any later "
                  "version.\n\nOn Debian systems, the complete text of the GNU General Public "
                  "License version 3 can be found in \"/usr/share/common-licenses/GPL-3\".\n\n"
                  + GCC_EXCEPTION),
        ""])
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
                    f"Comment: A Java runtime linked by jlink from the JDK {made_from}. The notices "
                    f"of the code it includes are in /opt/{pkg.name}/runtime/legal.", ""]
    if pkg.javafx:
        stanzas += [f"Files: opt/{pkg.name}/javafx/*",
                    "Copyright: Oracle and/or its affiliates, and others",
                    "License: GPL-2 with Classpath-exception-2.0",
                    "Comment: OpenJFX, the JavaFX SDK, as its makers ship it.", ""]
    if stanzas:
        stanzas += ["License: GPL-2 with Classpath-exception-2.0",
                    dep5_text("This code is free software; you can redistribute it and/or "
                              "modify it under the terms of the GNU General Public License "
                              "version 2 only, as published by the Free Software Foundation.\n\n"
                              "On Debian systems, the complete text of the GNU General Public "
                              "License version 2 can be found in "
                              "\"/usr/share/common-licenses/GPL-2\".\n\n" + CLASSPATH_EXCEPTION),
                    ""]
    return stanzas


MIT_LICENSE = """\
Permission is hereby granted, free of charge, to any person obtaining a copy of this software
and associated documentation files (the "Software"), to deal in the Software without
restriction, including without limitation the rights to use, copy, modify, merge, publish,
distribute, sublicense, and/or sell copies of the Software, and to permit persons to whom the
Software is furnished to do so, subject to the following conditions:

The above copyright notice and this permission notice shall be included in all copies or
substantial portions of the Software.

THE SOFTWARE IS PROVIDED "AS IS", WITHOUT WARRANTY OF ANY KIND, EXPRESS OR IMPLIED, INCLUDING
BUT NOT LIMITED TO THE WARRANTIES OF MERCHANTABILITY, FITNESS FOR A PARTICULAR PURPOSE AND
NONINFRINGEMENT. IN NO EVENT SHALL THE AUTHORS OR COPYRIGHT HOLDERS BE LIABLE FOR ANY CLAIM,
DAMAGES OR OTHER LIABILITY, WHETHER IN AN ACTION OF CONTRACT, TORT OR OTHERWISE, ARISING FROM,
OUT OF OR IN CONNECTION WITH THE SOFTWARE OR THE USE OR OTHER DEALINGS IN THE SOFTWARE.
"""

GCC_EXCEPTION = """\
GCC RUNTIME LIBRARY EXCEPTION

Version 3.1, 31 March 2009

Copyright (C) 2009 Free Software Foundation, Inc. <http://fsf.org/>

Everyone is permitted to copy and distribute verbatim copies of this
license document, but changing it is not allowed.

This GCC Runtime Library Exception ("Exception") is an additional
permission under section 7 of the GNU General Public License, version
3 ("GPLv3"). It applies to a given file (the "Runtime Library") that
bears a notice placed by the copyright holder of the file stating that
the file is governed by GPLv3 along with this Exception.

When you use GCC to compile a program, GCC may combine portions of
certain GCC header files and runtime libraries with the compiled
program. The purpose of this Exception is to allow compilation of
non-GPL (including proprietary) programs to use, in this way, the
header files and runtime libraries covered by this Exception.

0. Definitions.

A file is an "Independent Module" if it either requires the Runtime
Library for execution after a Compilation Process, or makes use of an
interface provided by the Runtime Library, but is not otherwise based
on the Runtime Library.

"GCC" means a version of the GNU Compiler Collection, with or without
modifications, governed by version 3 (or a specified later version) of
the GNU General Public License (GPL) with the option of using any
subsequent versions published by the FSF.

"GPL-compatible Software" is software whose conditions of propagation,
modification and use would permit combination with GCC in accord with
the license of GCC.

"Target Code" refers to output from any compiler for a real or virtual
target processor architecture, in executable form or suitable for
input to an assembler, loader, linker and/or execution
phase. Notwithstanding that, Target Code does not include data in any
format that is used as a compiler intermediate representation, or used
for producing a compiler intermediate representation.

The "Compilation Process" transforms code entirely represented in
non-intermediate languages designed for human-written code, and/or in
Java Virtual Machine byte code, into Target Code. Thus, for example,
use of source code generators and preprocessors need not be considered
part of the Compilation Process, since the Compilation Process can be
understood as starting with the output of the generators or
preprocessors.

A Compilation Process is "Eligible" if it is done using GCC, alone or
with other GPL-compatible software, or if it is done without using any
work based on GCC. For example, using non-GPL-compatible Software to
optimize any GCC intermediate representations would not qualify as an
Eligible Compilation Process.

1. Grant of Additional Permission.

You have permission to propagate a work of Target Code formed by
combining the Runtime Library with Independent Modules, even if such
propagation would otherwise violate the terms of GPLv3, provided that
all Target Code was generated by Eligible Compilation Processes. You
may then convey such a combination under terms of your choice,
consistent with the licensing of the Independent Modules.

2. No Weakening of GCC Copyleft.

The availability of this Exception does not imply any general
presumption that third-party software is unaffected by the copyleft
requirements of the license of GCC.
"""

CLASSPATH_EXCEPTION = """\
"CLASSPATH" EXCEPTION TO THE GPL

Certain source files distributed by Oracle America and/or its affiliates are
subject to the following clarification and special exception to the GPL, but
only where Oracle has expressly included in the particular source file's header
the words "Oracle designates this particular file as subject to the "Classpath"
exception as provided by Oracle in the LICENSE file that accompanied this code."

    Linking this library statically or dynamically with other modules is making
    a combined work based on this library.  Thus, the terms and conditions of
    the GNU General Public License cover the whole combination.

    As a special exception, the copyright holders of this library give you
    permission to link this library with independent modules to produce an
    executable, regardless of the license terms of these independent modules,
    and to copy and distribute the resulting executable under terms of your
    choice, provided that you also meet, for each linked independent module,
    the terms and conditions of the license of that module.  An independent
    module is a module which is not derived from or based on this library.  If
    you modify this library, you may extend this exception to your version of
    the library, but you are not obligated to do so.  If you do not wish to do
    so, delete this exception statement from your version.
"""
