"""Library JARs (--jar): read and checked, laid out as a class path shows them, their service
lists merged."""

import hashlib
import os
import re
import stat
import struct
import sys
import zlib

from .errors import Refusal, program
from .files import MOST_BYTES_OF_TEXT, digest_of, given_file, given_open
from .options import check_text


# Bounds on what the JARs may unpack to, far above any real library's: a small file that claims
# gigabytes is refused before it fills the disk. Every entry is read in bounded pieces, so the
# command's memory does not grow with what a JAR holds or claims.
MOST_BYTES_PER_ENTRY = 1 << 30
MOST_BYTES_IN_ALL = 4 << 30
# Far more than the largest libraries hold; the command's memory grows by some 800 bytes an
# entry (171 MiB at 200,000, measured).
MOST_ENTRIES_IN_ALL = 200_000
MOST_CENTRAL_DIRECTORY_BYTES = 64 << 20
# Read whole: a manifest and a service list are a few lines.
MOST_BYTES_PER_LIST = 16 << 20
# Names that the package's file lists and the file system can hold.
MOST_BYTES_PER_NAME = 255
CHUNK = 1 << 20

END = struct.Struct("<4sHHHHIIH")
END64_LOCATOR = struct.Struct("<4sIQI")
END64 = struct.Struct("<4sQHHIIQQQQ")
CENTRAL = struct.Struct("<4sHHHHHHIIIHHHHHII")
LOCAL = struct.Struct("<4sHHHHHIIIHH")
STORED, DEFLATED = 0, 8
# The methods zip files name most; Java's ZipFile reads stored and deflated entries only.
METHOD_NAMES = {12: "bzip2", 14: "LZMA", 93: "Zstandard", 95: "XZ", 9: "Deflate64"}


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
            value = os.fsdecode(given_file("class-path-file", value, MOST_BYTES_OF_TEXT))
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
    """The application's JARs in class path order, each kept open from its check to its
    packing: what is checked is what is packed. JavaFX's own JARs are left out, a line on
    standard error naming them."""
    names = {}
    jars = []
    entries = size = 0
    not_jars, javafx = [], []
    for option, path in class_path_entries(sources):
        artifact = maven_artifact_not_jar(path) if option != "jar" else None
        if artifact:
            not_jars.append((path, artifact))
            continue
        jar = Jar(path, f"--{option}", MOST_ENTRIES_IN_ALL - entries)
        if jar.javafx:
            javafx.append((path, jar.javafx))
            continue
        name = os.path.basename(path)
        if name in names:
            raise Refusal(f"--{option}: {names[name]} and {path} have the same name {name}: each "
                          f"JAR's licences are kept under META-INF/licenses/<its name>/")
        names[name] = path
        jar.check_entries()
        jars.append(jar)
        entries += len(jar.entries)
        size += sum(entry.file_size for entry in jar.entries)
        if size > MOST_BYTES_IN_ALL:
            raise Refusal(f"{jar.option}: the JARs would unpack to more than "
                          f"{MOST_BYTES_IN_ALL >> 30} GiB in all ({path} the last of them)")
    say_left_out(not_jars, "{path}: it is {found}, no JAR, which Java's class path passes over",
                 "files of Maven's repository that are no JARs, which Java's class path passes "
                 "over")
    # Maven's class path of a JavaFX application names eight or more of them.
    module_path = ("the launcher puts JavaFX on the module path (the system's JavaFX, or "
                   "--bundle-javafx)")
    say_left_out(javafx, "{path}: it holds {found}, and " + module_path,
                 "JARs of JavaFX itself: " + module_path)
    # Every entry read once now, so that a damaged one is found before anything is written.
    for jar in jars:
        jar.read_all()
    return jars


def say_left_out(items, one, many):
    """One line for the ITEMS (path, what it is) left out of the class path: the one, as ONE
    says it, or how many there are of MANY, named."""
    if len(items) == 1:
        path, found = items[0]
        print(f"{program()}: left out {one.format(path=path, found=found)}", file=sys.stderr)
    elif items:
        print(f"{program()}: left out {len(items)} {many}; "
              + ", ".join(os.path.basename(path) for path, _ in items), file=sys.stderr)


def maven_artifact_not_jar(path):
    """What a class path entry is when it is a file of Maven's repository other than a JAR
    (a POM, which Maven's class path names for a dependency of type pom), else None. Maven's
    repository lays out each file as GROUP/ARTIFACT/VERSION/ARTIFACT-VERSION[-CLASSIFIER].EXT."""
    folder, name = os.path.split(path)
    folder, version = os.path.split(folder)
    artifact = os.path.basename(folder)
    if (name.endswith(".jar") or not artifact or not version
            or not name.startswith(f"{artifact}-{version}")):
        return None
    try:
        with open(path, "rb") as f:
            # A zip file of another name is read as a JAR all the same.
            if f.read(2) == b"PK":
                return None
    except OSError:
        return None  # refused by name as any entry is
    return f"Maven's {name.rpartition('.')[2] or 'file'} of {artifact} {version}"


class Entry:
    """One entry of a JAR as its central directory states it."""
    __slots__ = ("filename", "method", "flag_bits", "crc", "compress_size", "file_size",
                 "header_offset", "external_attr", "create_system")

    def is_dir(self):
        return self.filename.endswith("/")


class Jar:
    """A JAR read as Java's JarFile reads it: names in UTF-8, entries stored or deflated, the
    manifest's main section for Multi-Release."""

    def __init__(self, path, option, most_entries):
        self.path = path
        self.option = option
        self.name = os.path.basename(path)
        self.file = given_open(option[2:], path)
        self.size = os.fstat(self.file.fileno()).st_size
        self.entries = self.central_directory(most_entries)
        self.digests = {}
        self.multi_release = False
        self.javafx = self.javafx_content()

    def check_entries(self):
        for entry in self.entries:
            check_entry(self, entry)

    def javafx_content(self):
        """What makes the JAR part of JavaFX itself, or None: classes of JavaFX's javafx.*
        packages (whatever the file's name), or, as in Maven's JavaFX artifacts without a
        platform, nothing but a javafx.* module name in the manifest."""
        for entry in self.entries:
            name = entry.filename
            if name.startswith("javafx/") and name.endswith(".class"):
                return f"JavaFX's own classes ({name.rpartition('/')[0].replace('/', '.')})"
        module = self.manifest_attribute("automatic-module-name")
        if module.startswith("javafx."):
            return f"only JavaFX's module name {module}"
        return None

    def manifest(self):
        """The manifest's entry, found as Java finds it, and its bytes; (None, b"") without."""
        manifests = [e for e in self.entries if e.filename.upper() == "META-INF/MANIFEST.MF"]
        return (manifests[-1], self.read(manifests[-1])) if manifests else (None, b"")

    def manifest_attribute(self, key):
        """The value of a main attribute of the manifest ("" when there is none)."""
        try:
            value = main_attributes(self.manifest()[1]).get(key, b"")
        except ValueError:
            return ""
        return value.decode("utf-8", "replace")

    def invalid(self, why):
        return Refusal(f"{self.option}: {self.path} is not a valid JAR (zip) file: {why}")

    def at(self, offset, size):
        data = os.pread(self.file.fileno(), size, offset) if 0 <= offset < self.size else b""
        if len(data) != size:
            raise self.invalid(f"it ends within a record (at byte {offset})")
        return data

    def central_directory(self, most_entries):
        tail_size = min(self.size, END.size + 0xFFFF)
        tail = self.at(self.size - tail_size, tail_size) if tail_size else b""
        at = tail.rfind(b"PK\5\6")
        while at >= 0 and not self.is_end_record(tail, at):
            at = tail.rfind(b"PK\5\6", 0, at)
        if at < 0:
            raise self.invalid("it has no end record")
        end_at = self.size - tail_size + at
        _, _, _, _, count, central_size, central_offset, _ = END.unpack_from(tail, at)
        if count == 0xFFFF or 0xFFFFFFFF in (central_size, central_offset):
            end_at -= END64_LOCATOR.size + END64.size
            record = self.at(end_at, END64.size)
            if record[:4] != b"PK\6\6":
                raise self.invalid("its ZIP64 end record is missing")
            _, _, _, _, _, _, _, count, central_size, central_offset = END64.unpack(record)
        if count > most_entries or central_size > MOST_CENTRAL_DIRECTORY_BYTES:
            raise Refusal(f"{self.option}: {self.path} holds {count} entries: more than "
                          f"{MOST_ENTRIES_IN_ALL} in all the JARs, or a central directory over "
                          f"{MOST_CENTRAL_DIRECTORY_BYTES >> 20} MiB")
        start = end_at - central_size
        # What stands before the archive (a script, say) moves every offset, as Java reads it.
        prepended = start - central_offset
        if start < 0 or prepended < 0:
            raise self.invalid("its central directory is said to start past its place")
        central = self.at(start, central_size)
        entries, at = [], 0
        while at < central_size:
            entry, at = self.central_entry(central, at, prepended)
            entries.append(entry)
        if len(entries) != count:
            raise self.invalid(f"its end record counts {count} entries, its central directory "
                               f"{len(entries)}")
        return entries

    def is_end_record(self, tail, at):
        """Whether the end signature at AT of the file's TAIL is the end record that Java's
        ZipFile takes, looking from the end: one whose comment reaches the end of the file, or
        else one whose central directory and first local header start where it says, each
        with its signature (a zip file with bytes after it)."""
        if at + END.size > len(tail):
            return False
        _, _, _, _, _, central_size, central_offset, comment_size = END.unpack_from(tail, at)
        end_at = self.size - len(tail) + at
        if end_at + END.size + comment_size == self.size:
            return True
        central_at = end_at - central_size
        local_at = central_at - central_offset
        return (local_at >= 0 and
                os.pread(self.file.fileno(), 4, central_at) == b"PK\1\2" and
                os.pread(self.file.fileno(), 4, local_at) == b"PK\3\4")

    def central_entry(self, central, at, prepended):
        """The entry whose record is at AT, and where the next one starts."""
        if central[at:at + 4] != b"PK\1\2" or at + CENTRAL.size > len(central):
            raise self.invalid(f"its central directory is damaged at byte {at}")
        (_, made_by, _, flags, method, _, _, crc, compress_size, file_size, name_size, extra_size,
         comment_size, _, _, external_attr, offset) = CENTRAL.unpack_from(central, at)
        name_at = at + CENTRAL.size
        if name_at + name_size + extra_size + comment_size > len(central):
            raise self.invalid(f"its central directory is damaged at byte {at}")
        raw = central[name_at:name_at + name_size]
        try:
            name = raw.decode("utf-8")
            central[name_at + name_size + extra_size:
                    name_at + name_size + extra_size + comment_size].decode("utf-8")
        except UnicodeDecodeError:
            raise Refusal(f"{self.option}: {self.path}: the entry {raw!r} has a name or comment "
                          f"that is not UTF-8, and Java reads every name as UTF-8: it opens no "
                          f"JAR holding one") from None
        extra = central[name_at + name_size:name_at + name_size + extra_size]
        sizes = [file_size, compress_size, offset]
        wide = iter(zip64_fields(extra))
        for i, value in enumerate(sizes):
            if value == 0xFFFFFFFF:
                sizes[i] = next(wide, None)
                if sizes[i] is None:
                    raise self.invalid(f"the entry {name!r} lacks its ZIP64 sizes")
        entry = Entry()
        entry.filename, entry.method, entry.flag_bits, entry.crc = name, method, flags, crc
        entry.file_size, entry.compress_size, entry.header_offset = sizes
        entry.header_offset += prepended
        entry.external_attr, entry.create_system = external_attr, made_by >> 8
        return entry, name_at + name_size + extra_size + comment_size

    def chunks(self, entry):
        """The content of an entry, in bounded pieces, checked against what the central
        directory declares: no more, no less, and its checksum."""
        def refused(why):
            return Refusal(f"{self.option}: {self.path}: {entry.filename} cannot be read: {why}")
        header = os.pread(self.file.fileno(), LOCAL.size, entry.header_offset) \
            if 0 <= entry.header_offset < self.size else b""
        if len(header) != LOCAL.size or header[:4] != b"PK\3\4":
            raise refused(f"no local header at byte {entry.header_offset}")
        name_size, extra_size = LOCAL.unpack(header)[-2:]
        start = entry.header_offset + LOCAL.size + name_size + extra_size
        if start + entry.compress_size > self.size:
            raise refused("its data runs past the end of the file")
        if entry.method == STORED and entry.compress_size != entry.file_size:
            raise refused(f"it is stored in {entry.compress_size} bytes but declares "
                          f"{entry.file_size}")
        inflater = zlib.decompressobj(-15) if entry.method == DEFLATED else None
        crc = count = 0
        for at in range(start, start + entry.compress_size, CHUNK):
            piece = os.pread(self.file.fileno(), min(CHUNK, start + entry.compress_size - at), at)
            while piece:
                if inflater:
                    try:
                        data = inflater.decompress(piece, CHUNK)
                    except zlib.error as e:
                        raise refused(f"its deflated data is damaged ({e})") from None
                    piece = inflater.unconsumed_tail
                else:
                    data, piece = piece, b""
                count += len(data)
                if count > entry.file_size:
                    raise refused(f"it inflates past its declared size of {entry.file_size} "
                                  f"bytes")
                crc = zlib.crc32(data, crc)
                yield data
        if inflater and not inflater.eof or count != entry.file_size:
            raise refused(f"it holds {count} bytes, not the {entry.file_size} it declares")
        if crc != entry.crc:
            raise refused("its checksum does not match its content: the JAR is damaged")

    def read(self, entry, most=MOST_BYTES_PER_LIST):
        """A small entry's content (a manifest, a service list, a licence) whole."""
        if entry.file_size > most:
            raise Refusal(f"{self.option}: {self.path}: {entry.filename} is larger than "
                          f"{most >> 20} MiB, which no such file is")
        return b"".join(self.chunks(entry))

    def digest(self, entry):
        sha = hashlib.sha256()
        for data in self.chunks(entry):
            sha.update(data)
        return sha.digest()

    def read_all(self):
        self.digests = {entry: self.digest(entry) for entry in self.entries if not entry.is_dir()}
        self.multi_release = self.manifest_says_multi_release()

    def packed(self, entry):
        """An entry's content for the package, as it was when checked."""
        sha = hashlib.sha256()
        for data in self.chunks(entry):
            sha.update(data)
            yield data
        if sha.digest() != self.digests[entry]:
            raise Refusal(f"{self.option}: {self.path} changed while it was packed")

    def manifest_says_multi_release(self):
        """Multi-Release as Java's JarFile finds it: only where the manifest holds the words
        "Multi-Release: true" (in any case) are its main attributes read, and then that
        attribute's last value must be "true" exactly, in any case."""
        entry, text = self.manifest()
        if b"MULTI-RELEASE: TRUE" not in text.upper():
            return False
        try:
            attributes = main_attributes(text)
        except ValueError as e:
            raise Refusal(f"{self.option}: {self.path}: {entry.filename}: {e}: Java then reads "
                          f"nothing of this JAR") from None
        return attributes.get("multi-release", b"").lower() == b"true"


def zip64_fields(extra):
    """The 64-bit sizes and offset of an entry's ZIP64 extra field."""
    at = 0
    while at + 4 <= len(extra):
        kind, size = struct.unpack_from("<HH", extra, at)
        if kind == 1:
            data = extra[at + 4:at + 4 + size]
            return list(struct.unpack_from(f"<{len(data) // 8}Q", data))
        at += 4 + size
    return []


def manifest_lines(text):
    """The lines of a manifest as Java's reader takes them: ended by CR LF, LF or CR, each at
    most 512 bytes with its end; a last line without an end is not read."""
    at = 0
    while at < len(text):
        end = at
        while end < len(text) and end - at < 512 and text[end] not in b"\r\n":
            end += 1
        if end == len(text):
            return
        if end - at == 512:
            raise ValueError("a line is longer than 512 bytes")
        after = end + 1
        if text[end:end + 2] == b"\r\n" and after - at < 512:
            after += 1
        yield text[at:end]
        at = after


def main_attributes(text):
    """The manifest's main section: {attribute name in lower case: value}, the last value of
    a name given twice. ValueError where Java's reader fails."""
    attributes, name, value = {}, None, None
    for number, line in enumerate(manifest_lines(text), 1):
        if not line:
            break
        if line.startswith(b" "):
            if name is None:
                raise ValueError(f"line {number} continues no attribute")
            value += line[1:]
        else:
            key, colon, rest = line.partition(b":")
            if not colon or not rest.startswith(b" "):
                raise ValueError(f"line {number} is not an attribute")
            if not re.fullmatch(rb"[A-Za-z0-9_-]{1,70}", key):
                raise ValueError(f"line {number} has an invalid attribute name")
            name, value = key.decode().lower(), rest[1:]
        attributes[name] = value
    return attributes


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
    if info.method not in (STORED, DEFLATED):
        method = METHOD_NAMES.get(info.method, "unknown")
        raise Refusal(f"{where} uses compression method {info.method} ({method}), which Java "
                      f"cannot read: a JAR holds stored and deflated entries")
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
    """(N, the name it stands for) of an entry under META-INF/versions/N/ that Java reads in
    place of that name, else None. It looks in the folder of each version from 8 up, named
    without leading zeros, and for no name in META-INF/."""
    match = re.fullmatch(r"META-INF/versions/([1-9][0-9]*)/(.+)", name)
    if not match or int(match.group(1)) < 8 or match.group(2).startswith("META-INF/"):
        return None
    return int(match.group(1)), match.group(2)


def jar_entries(jar, java_version):
    """What the class path sees of one JAR: {place in the class folder: ZipInfo}, services
    apart. Signatures, module descriptors and the JAR index mean nothing in a folder;
    licences and the manifest, which every JAR has at the same name, get a folder per JAR."""
    chosen = {}  # place -> (version, ZipInfo)
    services = []
    for info in jar.entries:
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
            text = f.read(MOST_BYTES_PER_LIST + 1)
        if len(text) > MOST_BYTES_PER_LIST:
            raise Refusal(f"--classes: {path} is larger than {MOST_BYTES_PER_LIST >> 20} MiB, "
                          f"which no service list is")
        text = text.decode("utf-8", "replace")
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
        return bytes.fromhex(digest_of(os.path.join(self.tree.top, place), "sha256"))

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
        staging.file(f"{app}/{place}", jar.packed(info))
    for place, providers in sorted(layout.services.items()):
        staging.file(f"{app}/{place}", "".join(f"{p}\n" for p in providers))
