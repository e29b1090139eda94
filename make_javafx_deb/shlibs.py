"""The Depends of the bundled programs, as dpkg-shlibdeps finds them: from this machine's
libraries or, for another architecture, from the packages of --target-libraries."""

import os
import re
import shutil
import sys
import tempfile

from .debfile import remove_tree, tool_output
from .dpkgdb import dpkg_query
from .elf import GNU_TRIPLETS, symbol_versions
from .errors import Refusal, program
from .files import readable_regular_file


def target_library_packages(folder, arch):
    """The Debian packages of another architecture's libraries that dpkg-shlibdeps reads in
    place of this machine's installed ones."""
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".deb"))
    except OSError as e:
        raise Refusal(f"--target-libraries: {folder}: {e.strerror}") from None
    if not names:
        raise Refusal(f"--target-libraries: {folder} holds no Debian package (.deb)")
    debs = []
    for name in names:
        path = os.path.join(folder, name)
        readable_regular_file("target-libraries", path)
        try:
            deb_arch = tool_output(["dpkg-deb", "--field", path, "Architecture"]).strip()
        except RuntimeError as e:
            raise Refusal(f"--target-libraries: {path} is no Debian package: {e}") from None
        if deb_arch not in (arch, "all"):
            raise Refusal(f"--target-libraries: {path} is a package for {deb_arch}, but the "
                          f"launcher is an {arch} program")
        debs.append(path)
    return debs


def bundled_depends(pkg, staging, files):
    """The system's libraries that the bundled programs need, as dpkg-shlibdeps finds them."""
    # A package tree is known by its DEBIAN folder: $ORIGIN in the libraries' run paths is
    # read against it.
    staging.folder("/DEBIAN")
    source = tempfile.mkdtemp(prefix=f"{program()}-shlibdeps-")
    try:
        os.mkdir(os.path.join(source, "debian"))
        with open(os.path.join(source, "debian", "control"), "w") as f:
            f.write(f"Source: {pkg.name}\n\nPackage: {pkg.name}\nArchitecture: {pkg.arch}\n")
        # Their own libraries (libjvm.so and the like) are found in the package, and are
        # known to no other package.
        folders = sorted({os.path.dirname(f) for f in files if f.endswith(".so")})
        # For another architecture it reads that architecture's libraries, installed with
        # dpkg's multiarch support or unpacked from --target-libraries.
        env = dict(os.environ, DEB_HOST_ARCH=pkg.arch,
                   DEB_HOST_MULTIARCH=GNU_TRIPLETS.get(pkg.arch, pkg.arch))
        trees = unpack_target_libraries(pkg, source)

        def shlibdeps(trees):
            return tool_output(["dpkg-shlibdeps", "-O", "--ignore-missing-info",
                                f"-S{staging.root}", *[f"-S{t}" for t in trees],
                                *[f"-l{d}" for d in folders], *[f"-e{f}" for f in files]],
                               cwd=source, env=env)
        try:
            out = shlibdeps(trees)
        except RuntimeError as e:
            named = failing_packages(pkg, trees, shlibdeps, str(e))
            if not named:
                raise
            raise Refusal(f"--target-libraries: dpkg-shlibdeps cannot read {', '.join(named)}: "
                          f"{e}") from None
        check_symbol_versions(pkg, staging, files, list(zip(trees, pkg.target_libraries)) or
                              [("/", "this machine")])
    finally:
        remove_tree(source)
    match = re.search(r"^shlibs:Depends=(.*)$", out, re.M)
    return [match.group(1)] if match and match.group(1) else []


def failing_packages(pkg, trees, shlibdeps, message):
    """The packages of --target-libraries that fail dpkg-shlibdeps alone as they failed it
    together: its messages name no package."""
    named = []
    for tree, deb in zip(trees, pkg.target_libraries):
        try:
            shlibdeps([tree])
        except RuntimeError as e:
            if str(e) == message:
                named.append(deb)
    return named


def unpack_target_libraries(pkg, folder):
    """Each package as a build tree (files and DEBIAN/ with its symbols and shlibs files):
    dpkg-shlibdeps takes a library's dependency from the tree it finds the library in."""
    trees = []
    for number, deb in enumerate(pkg.target_libraries):
        tree = os.path.join(folder, "libraries", str(number))
        os.makedirs(tree)
        tool_output(["dpkg-deb", "--raw-extract", deb, tree])
        trees.append(tree)
    return trees


def check_symbol_versions(pkg, staging, files, roots):
    # roots: (folder, what it is) pairs, a library's folder named in a refusal by the second.
    """dpkg-shlibdeps takes a library's symbols file at its word: a bundled program built on a
    newer release (glibc's GLIBC_2.38, say) gets a Depends that an older release satisfies,
    and then fails to load there. The versions each program needs must be defined by the
    library the target holds."""
    triplet = GNU_TRIPLETS.get(pkg.arch, pkg.arch)
    own = {os.path.basename(f) for f in files}
    # Each target library is read once, however many programs need it (libc: all of them).
    definitions = {}
    for path in files:
        for library, needed in symbol_versions(path, "needs").items():
            if library in own:
                continue
            found = [(os.path.join(root, folder, library), what) for root, what in roots
                     for folder in (f"lib/{triplet}", f"usr/lib/{triplet}", "lib", "usr/lib")
                     if os.path.exists(os.path.join(root, folder, library))]
            if not found:
                continue
            if found[0][0] not in definitions:
                definitions[found[0][0]] = set().union(
                    *symbol_versions(found[0][0], "definition").values())
            defined = definitions[found[0][0]]
            missing = sorted(needed - defined)
            if missing:
                raise Refusal(f"/{os.path.relpath(path, staging.root)} needs {library} with "
                              f"{', '.join(missing)}, which the {pkg.arch} {library} of "
                              f"{found[0][1]} lacks: it was built for a newer release than "
                              f"those libraries; give the libraries of the release it was "
                              f"built for, or a build of it for theirs")


# --- the native parts of JARs taken from Debian ------------------------------------------------

# Where Debian's Java policy puts JNI libraries: /usr/lib/jni, /usr/lib/<multiarch>/jni.
JNI_LIBRARY = re.compile(r"/usr/lib/(?:[^/]+/)?jni/[^/]+\.so(?:\.[^/]*)?")


class NativePart:
    """A package of JNI libraries that a JAR's Debian package depends on: OWNER (the JAR's
    package), PACKAGE (the JNI libraries'), RELATION (what the package's Depends names of it),
    ARCH and LIBRARIES (their paths); CARRIED when the package holds them."""

    def __init__(self, jar, owner, package, version, arch, libraries):
        self.jar, self.owner, self.package = jar, owner, package
        self.relation = jni_relation(package, version)
        self.arch, self.libraries = arch, libraries
        self.carried = False


def jni_relation(package, version):
    """The JNI package from the upstream VERSION of the one installed here on. The JAR's own
    package pins it to its own Debian version (both are built of one source), which the next
    Debian release replaces: a package built on Debian 12 that copied the pin would not install
    on 13. An older JNI library may lack native methods that the bundled classes declare; a
    later one is what the next release has (examples/realapp_fresh_test.sh runs Debian 12's
    sqlite-jdbc classes with Debian 13's library)."""
    epoch, colon, rest = version.rpartition(":")
    upstream = rest.rsplit("-", 1)[0] if "-" in rest else rest
    return f"{package} (>= {epoch}{colon}{upstream})"


def jni_libraries(package):
    """The JNI libraries that an installed PACKAGE holds, by Debian's Java policy's folders."""
    out = dpkg_query("--listfiles", package) or ""
    return [line for line in out.splitlines() if JNI_LIBRARY.fullmatch(line)]


def native_parts(jars, holders):
    """The JNI library packages that the Debian packages of the JARs depend on: a JAR taken
    from /usr/share/java is the Java half of a library whose native half Debian packs apart
    (sqlite-jdbc's libsqlitejdbc.so in libxerial-sqlite-jdbc-jni), which the JAR loads at run
    time and the package must bring as well. HOLDERS: {JAR's path: the package holding it}."""
    parts = {}  # package -> NativePart
    for jar in jars:
        owner = holders.get(jar.path)
        if owner is None:
            continue
        depends = dpkg_query("--show", "--showformat=${Depends}", owner) or ""
        for group in (g.strip() for g in depends.split(",")):
            for alternative in group.split("|"):
                name = re.match(r"\s*([a-z0-9][a-z0-9+.-]+)", alternative)
                name = name and name.group(1)
                if name in parts:
                    break
                libraries = jni_libraries(name) if name else []
                if libraries:
                    arch, version = (dpkg_query("--show", f"--showformat=${{{field}}}", name)
                                     for field in ("Architecture", "Version"))
                    parts[name] = NativePart(jar, owner, name, version, arch, libraries)
                    break
    return list(parts.values())


def settle_native_parts(pkg, parts):
    """Whether each native part is carried or depended on, and a line saying so: a runtime of
    the package's own with JavaFX linked in reads only its own folder for natives, so it
    carries them (their own libraries then join Depends as the runtime's do); on the system's
    Java, Depends names the package, as the JAR's own package does."""
    for part in parts:
        part.carried = bool(pkg.java and pkg.javafx and part.arch == pkg.arch)
        said = (f"{program()}: {part.jar.path} is from Debian's {part.owner}, which loads JNI "
                f"libraries of {part.package} ({', '.join(os.path.basename(p) for p in part.libraries)}): ")
        if part.carried:
            said += f"the runtime carries them in /opt/{pkg.name}/runtime/lib"
        else:
            said += f"Depends names {part.relation}"
            if part.relation not in pkg.depends:
                pkg.depends.append(part.relation)
        print(said, file=sys.stderr)


def install_native_parts(pkg, lib):
    """The JNI libraries of the carried native parts, in the runtime's folder LIB."""
    for part in pkg.native_parts:
        if not part.carried:
            continue
        for path in part.libraries:
            target = os.path.join(lib, os.path.basename(path))
            if os.path.lexists(target):
                raise Refusal(f"{part.jar.option}: {part.package}'s {path} has the name of a "
                              f"file of the runtime")
            shutil.copyfile(os.path.realpath(path), target)


def carries_native_parts(pkg):
    return any(part.carried for part in pkg.native_parts)
