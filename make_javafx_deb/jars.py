"""Library JARs (--jar): read and checked, laid out as a class path shows them, their service
lists merged."""

import hashlib
import io
import os
import re
import stat
import sys
import zipfile
import zlib

from .errors import PROGRAM, Refusal
from .files import given_file
from .options import check_text


# Bounds on what a JAR may unpack to, far above any real library's: a small file that claims
# gigabytes is refused before it fills the disk.
MOST_BYTES_PER_ENTRY = 1 << 30
MOST_BYTES_PER_JAR = 4 << 30
# Names that the package's file lists and the file system can hold.
MOST_BYTES_PER_NAME = 255


def class_path_entries(sources):
    """(option, path) of each JAR in class path order: a --jar as given; a --class-path list,
    or a --class-path-file holding one as `mvn dependency:build-classpath
    -Dmdep.outputFile=FILE` writes it (a line end after it or not), split at each ':'."""
    entries = []
    for option, value in sources:
        if option == "--jar":
            entries.append(("jar", value))
            continue
        label = "class-path"
        if option == "--class-path-file":
            label = f"class-path-file {value}"
            value = os.fsdecode(given_file("class-path-file", value))
            value = value[:-1] if value.endswith("\n") else value
            value = value[:-1] if value.endswith("\r") else value
            check_text(label, value)
        if not value:
            continue  # an application without libraries
        for path in value.split(":"):
            if not path:
                raise Refusal(f"--{label}: an empty entry, which Java reads as the working "
                              f"directory: {value}")
            if os.path.isdir(path):
                raise Refusal(f"--{label}: {path} is a directory: compiled classes in a "
                              f"folder are given with --classes")
            entries.append((label, path))
    return entries


def given_jars(sources):
    """The application's JARs in class path order, each read whole once: what is checked is
    what is packed. JavaFX's own JARs are left out, a line on standard error naming each."""
    names = {}
    jars = []
    for option, path in class_path_entries(sources):
        jar = Jar(path, given_file(option, path), f"--{option}")
        if jar.javafx:
            print(f"{PROGRAM}: left out {path}: it holds {jar.javafx}, and the launcher puts "
                  f"JavaFX on the module path (the system's JavaFX, or --bundle-javafx)",
                  file=sys.stderr)
            continue
        name = os.path.basename(path)
        if name in names:
            raise Refusal(f"--{option}: {names[name]} and {path} have the same name {name}: each "
                          f"JAR's licences are kept under META-INF/licenses/<its name>/")
        names[name] = path
        jar.check_entries()
        jars.append(jar)
    return jars


class Jar:
    def __init__(self, path, content, option="--jar"):
        self.path = path
        self.option = option
        self.name = os.path.basename(path)
        try:
            self.zip = zipfile.ZipFile(io.BytesIO(content))
        except (zipfile.BadZipFile, zipfile.LargeZipFile, ValueError, OSError, EOFError) as e:
            raise Refusal(f"{option}: {path} is not a valid JAR (zip) file: {e}") from None
        self.javafx = self.javafx_content()

    def check_entries(self):
        total = 0
        for info in self.zip.infolist():
            check_entry(self, info)
            total += info.file_size
            if total > MOST_BYTES_PER_JAR:
                raise Refusal(f"{self.option}: {self.path} would unpack to more than "
                              f"{MOST_BYTES_PER_JAR >> 30} GiB")
        # Every entry read once now, so that a damaged one is found before anything is written.
        self.digests = {info: hashlib.sha256(self.read(info)).hexdigest()
                        for info in self.zip.infolist() if not info.is_dir()}
        self.multi_release = self.manifest_attribute("multi-release").lower() == "true"

    def javafx_content(self):
        """What makes the JAR part of JavaFX itself, or None: classes of JavaFX's javafx.*
        packages (whatever the file's name), or, as in Maven's JavaFX artifacts without a
        platform, nothing but a javafx.* module name in the manifest."""
        for name in self.zip.namelist():
            if name.startswith("javafx/") and name.endswith(".class"):
                return f"JavaFX's own classes ({name.rpartition('/')[0].replace('/', '.')})"
        module = self.manifest_attribute("automatic-module-name")
        if module.startswith("javafx."):
            return f"only JavaFX's module name {module}"
        return None

    def read(self, info):
        """An entry's content, its CRC checked by zipfile."""
        try:
            return self.zip.read(info)
        except (zipfile.BadZipFile, zlib.error, NotImplementedError, EOFError) as e:
            raise Refusal(f"{self.option}: {self.path}: {info.filename} cannot be read: {e}") from None

    def manifest_attribute(self, key):
        """The value of a main attribute of the manifest ("" when there is none)."""
        try:
            info = self.zip.getinfo("META-INF/MANIFEST.MF")
        except KeyError:
            return ""
        text = self.read(info).decode("utf-8", "replace").replace("\r\n", "\n")
        main_section = text.split("\n\n", 1)[0].replace("\n ", "")
        for name, _, value in (line.partition(":") for line in main_section.split("\n")):
            if name.strip().lower() == key:
                return value.strip()
        return ""


def check_entry(jar, info):
    """An entry that stays inside the class folder once unpacked, as a plain file."""
    name = info.filename
    where = f"{jar.option}: {jar.path}: the entry {name!r}"
    if re.search(r"[\n\r\x00]", name):
        raise Refusal(f"{where} holds a line end, which Debian's file lists cannot hold")
    parts = name.rstrip("/").split("/")
    if name.startswith("/") or any(part in ("", ".", "..") for part in parts):
        raise Refusal(f"{where} would be written outside the application's folder: "
                      f"only relative names without '.', '..' or '//' are unpacked")
    if any(len(os.fsencode(part)) > MOST_BYTES_PER_NAME for part in parts):
        raise Refusal(f"{where} has a name longer than {MOST_BYTES_PER_NAME} bytes")
    mode = info.external_attr >> 16 if info.create_system == 3 else 0
    if stat.S_ISLNK(mode):
        raise Refusal(f"{where} is a symbolic link: a JAR's links are not unpacked")
    if stat.S_IFMT(mode) not in (0, stat.S_IFREG, stat.S_IFDIR):
        raise Refusal(f"{where} is not a regular file")
    if info.flag_bits & 0x1:
        raise Refusal(f"{where} is encrypted")
    if info.file_size > MOST_BYTES_PER_ENTRY:
        raise Refusal(f"{where} would unpack to more than {MOST_BYTES_PER_ENTRY >> 30} GiB")


def same_content(one, one_info, other, other_info):
    return one.digests[one_info] == other.digests[other_info]


def is_signature(name):
    folder, _, base = name.rpartition("/")
    return folder == "META-INF" and (
        base.upper().endswith((".SF", ".RSA", ".DSA", ".EC")) or base.upper().startswith("SIG-"))


def is_licence(name):
    folder, _, base = name.rpartition("/")
    # Some JARs carry theirs at the top rather than in META-INF: they would clash all the same.
    # A class of the unnamed package may be named so too, and stays where it is.
    return (folder in ("", "META-INF") and not base.endswith(".class")
            and base.upper().startswith(("LICENSE", "LICENCE", "NOTICE")))


def versioned_name(name):
    """(N, the name it stands for) of an entry under META-INF/versions/N/, else None."""
    match = re.fullmatch(r"META-INF/versions/([0-9]+)/(.+)", name)
    return (int(match.group(1)), match.group(2)) if match else None


def jar_entries(jar, java_version):
    """What the class path sees of one JAR: {place in the class folder: ZipInfo}, services
    apart. Signatures, module descriptors and the JAR index mean nothing in a folder;
    licences and the manifest, which every JAR has at the same name, get a folder per JAR."""
    chosen = {}  # place -> (version, ZipInfo)
    services = []
    for info in jar.zip.infolist():
        name = info.filename
        if name.endswith("/"):
            continue
        version = 0
        versioned = versioned_name(name) if jar.multi_release else None
        if versioned:
            version, name = versioned
            if version > java_version:
                continue
        base = name.rpartition("/")[2]
        if is_signature(name) or base == "module-info.class" or name == "META-INF/INDEX.LIST":
            continue
        if re.fullmatch(r"META-INF/services/[^/]+", name):
            services.append((name, info))
            continue
        if is_licence(name):
            name = f"META-INF/licenses/{jar.name}/{base}"
        elif name == "META-INF/MANIFEST.MF":
            name = f"META-INF/manifests/{jar.name}/MANIFEST.MF"
        previous = chosen.get(name)
        # One JAR holding a name twice may be read either way: the same rule as two JARs.
        if previous and previous[0] == version and not same_content(jar, previous[1], jar, info):
            raise Refusal(f"{jar.option}: {jar.path} holds {name} twice, with different contents")
        if not previous or version > previous[0]:
            chosen[name] = (version, info)
    return {name: info for name, (_, info) in chosen.items()}, services


def service_providers(text):
    """The provider class names of a META-INF/services file, comments and blanks left out."""
    return [line.split("#", 1)[0].strip() for line in text.splitlines()
            if line.split("#", 1)[0].strip()]


class JarLayout:
    """The class folder's files that come from the JARs, checked whole against each other and
    against --classes before anything is written. An entry met again later on the class path is
    hidden by the first; unpacked into one folder only one can stay, so a second one with other
    contents is refused unless --first-wins says that the first stays."""

    def __init__(self, jars, tree, java_version, first_wins):
        self.jars = jars
        self.first_wins = first_wins
        self.files = {}  # place -> (Jar, ZipInfo)
        self.services = {}  # place -> [provider, ...], in class path order
        self.tree = tree
        self.classes = {relative: (st, link) for relative, st, link in tree.entries}
        self.folders = {name for name, (st, link) in self.classes.items()
                        if link is None and stat.S_ISDIR(st.st_mode)}
        for jar in jars:
            entries, services = jar_entries(jar, java_version)
            for place, info in services:
                self.merge_services(jar, place, info)
            for place, info in sorted(entries.items()):
                self.place(jar, place, info)
        self.check_services_stay_files()

    def merge_services(self, jar, place, info):
        try:
            text = jar.read(info).decode("utf-8")
        except UnicodeDecodeError:
            raise Refusal(f"{jar.option}: {jar.path}: {place} is not UTF-8 text, as a service "
                          f"list must be") from None
        if place not in self.services:
            self.services[place] = self.services_of_classes(place)
        providers = self.services[place]
        providers += [p for p in service_providers(text) if p not in providers]

    def services_of_classes(self, place):
        """The providers that --classes lists for a service, which come first on the class
        path; its file is then written merged in its place."""
        if place not in self.classes:
            return []
        path = os.path.join(self.tree.top, place)
        if not stat.S_ISREG(os.stat(path).st_mode):
            raise Refusal(f"--classes: {path} is not a file, but the JARs list that service")
        with open(path, "rb") as f:
            text = f.read(MOST_BYTES_PER_ENTRY).decode("utf-8", "replace")
        self.tree.entries = [e for e in self.tree.entries if e[0] != place]
        del self.classes[place]
        return service_providers(text)

    def place(self, jar, place, info):
        clash = self.clash(jar, place, info)
        if clash is None:
            self.files[place] = (jar, info)
            parts = place.split("/")
            self.folders.update("/".join(parts[:i]) for i in range(1, len(parts)))
        elif clash and not self.first_wins:
            raise Refusal(f"{jar.option}: {jar.path} holds {place}, which {clash}: on a class path the "
                          f"first would hide the other, in one folder only one can stay; give "
                          f"--first-wins to keep the first")

    def clash(self, jar, place, info):
        """None when the place is free, '' when the same file is there already, else what
        stands there."""
        above = self.file_above(place)
        if above:
            return above
        if place in self.folders:
            return "is a folder in --classes or an earlier JAR"
        if place in self.files:
            other, other_info = self.files[place]
            return "" if same_content(other, other_info, jar, info) else \
                f"is in {other.path} with other contents"
        if place in self.classes:
            _, link = self.classes[place]
            if link is None and self.digest_of_class_file(place) == jar.digests[info]:
                return ""
            return "is in --classes with other contents"
        return None

    def digest_of_class_file(self, place):
        with open(os.path.join(self.tree.top, place), "rb") as f:
            return hashlib.sha256(f.read(MOST_BYTES_PER_ENTRY)).hexdigest()

    def file_above(self, place):
        """Where a file or link stands in the way of a folder the place needs, if one does."""
        parts = place.split("/")
        for i in range(1, len(parts)):
            above = "/".join(parts[:i])
            if above in self.files:
                return f"needs a folder {above}, a file in {self.files[above][0].path}"
            if above in self.classes and above not in self.folders:
                return f"needs a folder {above}, a file or link in --classes"
        return None

    def check_services_stay_files(self):
        for place in self.services:
            if place in self.folders or self.file_above(place):
                raise Refusal(f"--jar: {place} is a service list in one JAR, but a folder "
                              f"elsewhere, or below a file")

    def top_names(self):
        return {place.split("/")[0] for place in list(self.files) + list(self.services)}


def install_jars(pkg, staging):
    """The JARs' files beside the classes; the service lists merged."""
    app = f"/opt/{pkg.name}"
    layout = pkg.jar_layout
    for place, (jar, info) in sorted(layout.files.items()):
        staging.file(f"{app}/{place}", jar.read(info))
    for place, providers in sorted(layout.services.items()):
        staging.file(f"{app}/{place}", "".join(f"{p}\n" for p in providers))
