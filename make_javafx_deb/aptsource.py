"""The vendor's apt repository in the package (--apt-repository URL --apt-key FILE): the
vendor's public key under /usr/share/keyrings/, and the deb822 sources file naming it by
Signed-By, which the maintainer scripts write and remove.

One sources file for each repository, however many of the vendor's packages use it: apt
refuses one source named twice with two values of Signed-By, and every apt command would fail.
No package can own that file (dpkg refuses two packages holding one path), so the maintainer
scripts keep it: each package records itself under RECORDS/<repository>/<package> (its URL,
architecture and keyring) when it is configured, and drops its record when it is removed,
purged or upgraded; then the sources file is written anew of the records: one stanza for the
URL, the union of the architectures, Signed-By every recorded keyring. The last record gone,
the file goes too. Each package keeps its own keyring, an ordinary file of the package.

Why the old version drops its record on upgrade, and the new one records itself again when it
is configured: the new version may have no --apt-repository, or come from another tool, and
its own scripts would know nothing of the old registration; the old keyring leaves with the
old version, and a sources file naming it would fail every `apt-get update`.

Why the sources file is no conffile: dpkg keeps a conffile when the package is removed
(`dpkg -r`, `apt-get remove`) and deletes it only on purge. The key, an ordinary file of the
package, is gone then, so apt would go on asking the vendor's repository with a Signed-By that
names a missing file, and every `apt-get update` would fail. So removing the package stops the
updates; purging leaves none of its files. apt drops the repository's downloaded lists at its
next update, as it does for any source no longer named.

The paths in the scripts begin with $DPKG_ROOT, which dpkg sets to the root it installs into
(empty for the running system).

The key is never put among apt's global trusted keys (/etc/apt/trusted.gpg.d): there it would
vouch for every repository, Debian's included.
"""

import base64
import datetime
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import time

from .errors import program

# The suite and component of the vendor's repository (publish-javafx-repo writes it so): one
# suite serves every release of the vendor's packages.
SUITE = "stable"
COMPONENT = "main"
# Where the maintainer scripts record which installed packages use which repository.
RECORDS = "/var/lib/make-javafx-deb/apt-repositories"
# A key that stops signing within this many days is taken with a warning.
EXPIRY_WARNING_DAYS = 30
GPG_DEADLINE_S = 60

URL_PATTERN = r"https?://([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?(/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*)?"
# OpenPGP packet tags (RFC 4880, 4.3).
SECRET_KEY, PUBLIC_KEY, SECRET_SUBKEY = 5, 6, 7


class KeyRefused(ValueError):
    """The key file is not one public key; the message says what it is."""


def keyring_path(name):
    return f"/usr/share/keyrings/{name}-archive-keyring.gpg"


def repository_url(url):
    """The URL as the sources file names it: apt takes https://host/path and https://HOST/path/
    for one source, so both spellings name one repository."""
    scheme, rest = url.split("://", 1)
    host, slash, path = rest.partition("/")
    return f"{scheme.lower()}://{host.lower()}{slash}{path}".rstrip("/")


def repository_name(url):
    """The name of the repository's sources file and records, of its URL as apt names its
    lists: https://apt.shop.example/debian is https_apt.shop.example_debian. It holds a "_",
    which no package name has, so it is never a package's own file name."""
    return re.sub(r"[^A-Za-z0-9.-]+", "_", repository_url(url))


def sources_path(repository):
    return f"/etc/apt/sources.list.d/{repository}.sources"


def check_url(url):
    """An error message for a repository URL apt could not use as the vendor's, or None."""
    if re.fullmatch(URL_PATTERN, url):
        return None
    if "@" in url:
        # Not repeated: the password would end up in the build's log. All up to the last "@".
        return (f"--apt-repository must be an http or https URL without user or password "
                f"(apt reads them from /etc/apt/auth.conf.d): {re.sub(r'(?<=://).*@', '', url)} "
                f"(its user and password not shown)")
    return (f"--apt-repository must be an http or https URL without user, password or blanks "
            f"(e.g. https://apt.shop.example/debian): {url}")


def _dearmored(text):
    lines = text.strip().splitlines()
    kind = lines[0].strip()
    if "PRIVATE KEY BLOCK" in kind:
        raise KeyRefused("is a secret key (PGP PRIVATE KEY BLOCK): give the public key, "
                        "gpg --armor --export KEY; the secret key never goes into a package")
    if kind != "-----BEGIN PGP PUBLIC KEY BLOCK-----":
        raise KeyRefused(f"is not an OpenPGP public key: its first line is {kind[:60]!r}")
    body, checksum, i = [], None, 1
    while i < len(lines) and ":" in lines[i]:
        i += 1
    for i in range(i, len(lines)):
        line = lines[i].strip()
        if line.startswith("-----END PGP PUBLIC KEY BLOCK"):
            break
        if line.startswith("=") and len(line) == 5:
            checksum = line[1:]
        elif line:
            body.append(line)
    else:
        raise KeyRefused("is an armoured key without its END line")
    if any(line.strip() for line in lines[i + 1:]):
        # gpg reads the first block only, apt's gpgv every one: refused, as is a file of two keys.
        raise KeyRefused("holds more than one armoured block: give the one key that signs the "
                        "repository, in one block")
    try:
        data = base64.b64decode("".join(body), validate=True)
        if checksum is not None and base64.b64decode(checksum) != crc24(data).to_bytes(3, "big"):
            raise KeyRefused("is an armoured key whose checksum does not match: it was changed")
    except ValueError as e:
        raise KeyRefused(str(e) if isinstance(e, KeyRefused) else "is an armoured key that is not base64") from None
    return data


def crc24(data):
    crc = 0xB704CE
    for byte in data:
        crc ^= byte << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


def _packets(data):
    """The tags of the packets, in order."""
    i = 0
    while i < len(data):
        header = data[i]
        if not header & 0x80:
            raise KeyRefused("is not an OpenPGP key (no packet at byte %d)" % i)
        if header & 0x40:
            tag, i = header & 0x3F, i + 1
            first = _field(data, i, 1)
            if first < 192:
                length, i = first, i + 1
            elif first < 224:
                length, i = ((first - 192) << 8) + _field(data, i + 1, 1) + 192, i + 2
            elif first == 255:
                length, i = _field(data, i + 1, 4), i + 5
            else:
                raise KeyRefused("has a packet of partial lengths, which no key has")
        else:
            tag, kind, i = (header >> 2) & 0x0F, header & 0x03, i + 1
            if kind == 3:
                raise KeyRefused("has a packet of indeterminate length, which no key has")
            size = (1, 2, 4)[kind]
            length, i = _field(data, i, size), i + size
        if i + length > len(data):
            raise KeyRefused("ends inside a packet: it is cut short")
        yield tag
        i += length


def _field(data, i, size):
    """The big-endian number of SIZE bytes at I of a packet's header."""
    if i + size > len(data):
        raise KeyRefused("ends inside a packet's header: it is cut short")
    return int.from_bytes(data[i:i + size], "big")


def public_key(content, option="--apt-key"):
    """The key file as apt reads a keyring (OpenPGP packets, not armoured): one public key
    with its user IDs, subkeys and signatures, that can sign now. Raises KeyRefused otherwise;
    warns when it stops signing soon."""
    if content[:1] and not content[0] & 0x80:
        try:
            text = content.decode("ascii")
        except UnicodeDecodeError:
            raise KeyRefused("is not an OpenPGP key: neither armoured text nor OpenPGP packets") from None
        if not text.strip():
            raise KeyRefused("is empty")
        content = _dearmored(text)
    if not content:
        raise KeyRefused("is empty")
    tags = list(_packets(content))
    if SECRET_KEY in tags or SECRET_SUBKEY in tags:
        raise KeyRefused("holds a secret key: give the public key, gpg --export KEY; the secret "
                        "key never goes into a package")
    if tags[0] != PUBLIC_KEY:
        raise KeyRefused(f"is not an OpenPGP public key (its first packet is of type {tags[0]})")
    keys = tags.count(PUBLIC_KEY)
    if keys != 1:
        raise KeyRefused(f"holds {keys} public keys: give the one key that signs the repository "
                        f"(apt would trust each for it)")
    check_expiry(option, content, int(time.time()))
    return content


def signing_until(content):
    """The moment the key can no longer sign the repository, as gpg reads it (None: never).
    Raises KeyRefused when it cannot sign now: expired, revoked, or no key that signs."""
    if not shutil.which("gpg"):
        raise KeyRefused("cannot be checked: gpg is not installed (Debian package gpg), which "
                        "reads when the key expires")
    home = tempfile.mkdtemp(prefix=f"{program()}-gpg-")
    try:
        path = os.path.join(home, "key.gpg")
        with open(path, "wb") as f:
            f.write(content)
        result = subprocess.run(["gpg", "--batch", "--no-options", "--homedir", home,
                                 "--with-colons", "--fixed-list-mode", "--show-keys", path],
                                stdin=subprocess.DEVNULL, capture_output=True, text=True,
                                timeout=GPG_DEADLINE_S)
    finally:
        subprocess.run(["gpgconf", "--homedir", home, "--kill", "all"],
                       capture_output=True, timeout=GPG_DEADLINE_S)
        shutil.rmtree(home, ignore_errors=True)
    keys = [line.split(":") for line in result.stdout.splitlines()
            if line.startswith(("pub:", "sub:"))]
    if result.returncode != 0 or not keys or keys[0][0] != "pub":
        reason = result.stderr.strip().splitlines()[-1:] or ["no key"]
        raise KeyRefused(f"is not a key gpg reads: {reason[0]}")
    primary = keys[0]
    if primary[1] == "r":
        raise KeyRefused("is revoked: apt refuses every repository it signs")
    if primary[1] == "e":
        raise KeyRefused(f"expired on {_day(primary[6])}: apt would refuse every Release it "
                         f"signs (EXPKEYSIG); extend it (gpg --quick-set-expire) and export it again")
    # Field 12 of the primary key: its capabilities with its subkeys', upper case for those in use.
    if "S" not in primary[11]:
        raise KeyRefused(f"cannot sign now (its usable capabilities: {primary[11] or 'none'})")
    ends = [int(k[6]) if k[6] else None for k in keys
            if "s" in k[11] and k[1] not in ("e", "r", "d", "i")]
    until = None if None in ends else max(ends)
    if primary[6]:
        until = int(primary[6]) if until is None else min(until, int(primary[6]))
    return until


def _day(seconds):
    return datetime.datetime.fromtimestamp(int(seconds), datetime.timezone.utc).strftime("%Y-%m-%d")


def check_expiry(option, content, now):
    """Refuses a key that cannot sign now; warns of one that stops within EXPIRY_WARNING_DAYS."""
    until = signing_until(content)
    if until is not None and until - now < EXPIRY_WARNING_DAYS * 86400:
        print(f"{program()}: warning: {option} expires on {_day(until)}, in "
              f"{max(0, (until - now) // 86400)} days: from then on apt refuses the repository "
              f"and users get no updates. Extend it (gpg --quick-set-expire KEY 3y), export it "
              f"again and ship it in a version published before that day", file=sys.stderr)


def sources_script(repository):
    """The shell function that writes the repository's sources file of its records."""
    records = f'"$DPKG_ROOT"{RECORDS}/{repository}'
    sources = f'"$DPKG_ROOT"{sources_path(repository)}'
    return (
        f"# Writes {sources_path(repository)}\n"
        "# of the records of the packages that use the repository (URL, architecture, keyring\n"
        "# each), or removes it when none is left.\n"
        "apt_repository_sources() {\n"
        "    umask 022\n"
        f"    records={records}\n"
        f"    sources={sources}\n"
        "    # A keyring gone with its package would fail every update: its record is left out.\n"
        "    registered=$(for record in \"$records\"/*; do\n"
        "            [ -f \"$record\" ] || continue\n"
        "            { read -r url && read -r arch && read -r keyring; } <\"$record\" || continue\n"
        "            if [ -f \"$DPKG_ROOT$keyring\" ]; then\n"
        "                printf '%s %s %s %s\\n' \"$url\" \"$arch\" \"$keyring\" \"${record##*/}\"\n"
        "            fi\n"
        "        done | LC_ALL=C sort)\n"
        "    if [ -z \"$registered\" ]; then\n"
        "        rm -f \"$sources\" \"$sources.dpkg-tmp\" \"$records\"/*\n"
        "        rmdir \"$records\" \"${records%/*}\" \"${records%/*/*}\" 2>/dev/null || true\n"
        "        return 0\n"
        "    fi\n"
        "    printf '%s\\n' \"$registered\" | cut -d ' ' -f 1 | uniq | while read -r url; do\n"
        "        arches='' keyrings='' packages=''\n"
        "        while read -r u a k p; do\n"
        "            [ \"$u\" = \"$url\" ] || continue\n"
        "            case \" $arches \" in *\" $a \"*) ;; *) arches=${arches:+$arches }$a ;; esac\n"
        "            keyrings=${keyrings:+$keyrings }$k\n"
        "            packages=${packages:+$packages }$p\n"
        "        done <<EOF\n"
        "$registered\n"
        "EOF\n"
        "        printf '# Updates from the vendor of %s. Written when one of them is configured\\n' \"$packages\"\n"
        "        printf '# or removed: edits here do not last. To keep one at its version: apt-mark hold NAME\\n'\n"
        f"        printf 'Types: deb\\nURIs: %s\\nSuites: {SUITE}\\nComponents: {COMPONENT}\\n' \"$url\"\n"
        "        printf 'Architectures: %s\\nSigned-By: %s\\n\\n' \"$arches\" \"$keyrings\"\n"
        "    done >\"$sources.dpkg-tmp\"\n"
        "    # Renamed when complete: apt never reads half a file; it skips *.dpkg-tmp silently.\n"
        "    mv -f \"$sources.dpkg-tmp\" \"$sources\"\n"
        "}\n")


def maintainer_scripts(name, url, arch):
    """The parts of postinst and postrm, by file name."""
    url = repository_url(url)
    repository = repository_name(url)
    record = f'"$DPKG_ROOT"{RECORDS}/{repository}/{name}'
    # The file the package's versions wrote before a repository's packages shared one.
    own = f'"$DPKG_ROOT"/etc/apt/sources.list.d/{name}.sources'
    function = sources_script(repository)
    postinst = (
        f"# Registers the vendor's apt repository, signed by the key in {keyring_path(name)}.\n"
        f"{function}"
        'case "$1" in\n'
        "    configure|abort-upgrade|abort-remove|abort-deconfigure)\n"
        "        umask 022\n"
        f"        rm -f {own} {own}.dpkg-tmp\n"
        f"        mkdir -p {record.rsplit('/', 1)[0]}\n"
        f"        printf '%s\\n' {shlex.quote(url)} {arch} {keyring_path(name)} >{record}\n"
        "        apt_repository_sources\n"
        "        ;;\n"
        "esac\n")
    postrm = (
        "# Removing the package stops its updates from the vendor's repository, which stays for\n"
        "# the vendor's other packages still installed. An upgrade drops the record too: the\n"
        "# new version records itself again if it uses the repository (see make-javafx-deb's\n"
        "# aptsource.py).\n"
        f"{function}"
        'case "$1" in\n'
        "    remove|purge|upgrade|disappear|abort-install)\n"
        f"        rm -f {record} {own} {own}.dpkg-tmp\n"
        "        apt_repository_sources\n"
        "        ;;\n"
        "esac\n")
    return {"postinst": postinst, "postrm": postrm}


def install_apt_repository(pkg, staging):
    if not pkg.apt_key:
        return
    staging.file(keyring_path(pkg.name), pkg.apt_key)
    for name, text in maintainer_scripts(pkg.name, pkg.apt_repository, pkg.arch).items():
        staging.maintainer_script(name, text)
