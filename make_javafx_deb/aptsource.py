"""The vendor's apt repository in the package (--apt-repository URL --apt-key FILE): the
vendor's public key under /usr/share/keyrings/, and the deb822 sources file naming it by
Signed-By, which the maintainer scripts write and remove.

Why the sources file is no conffile: dpkg keeps a conffile when the package is removed
(`dpkg -r`, `apt-get remove`) and deletes it only on purge. The key, an ordinary file of the
package, is gone then, so apt would go on asking the vendor's repository with a Signed-By that
names a missing file, and every `apt-get update` would fail. So postinst writes the file (the
same text each time: the repository moves with the package's versions, and an administrator who
wants no updates holds the package, `apt-mark hold`), and postrm deletes it on remove and purge:
removing the package stops the updates; purging leaves none of its files. apt drops the
repository's downloaded lists at its next update, as it does for any source no longer named.

The key is never put among apt's global trusted keys (/etc/apt/trusted.gpg.d): there it would
vouch for every repository, Debian's included.
"""

import base64
import re

# The suite and component of the vendor's repository (publish-javafx-repo writes it so): one
# suite serves every release of the vendor's packages.
SUITE = "stable"
COMPONENT = "main"

URL_PATTERN = r"https?://([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?(\.[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?)*|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?(/[A-Za-z0-9._~!$&'()*+,;=:@%/-]*)?"
# OpenPGP packet tags (RFC 4880, 4.3).
SECRET_KEY, PUBLIC_KEY, SECRET_SUBKEY = 5, 6, 7


class KeyRefused(ValueError):
    """The key file is not one public key; the message says what it is."""


def keyring_path(name):
    return f"/usr/share/keyrings/{name}-archive-keyring.gpg"


def sources_path(name):
    return f"/etc/apt/sources.list.d/{name}.sources"


def check_url(url):
    """An error message for a repository URL apt could not use as the vendor's, or None."""
    if not re.fullmatch(URL_PATTERN, url):
        return (f"--apt-repository must be an http or https URL without user, password or "
                f"blanks (e.g. https://apt.shop.example/debian): {url}")
    return None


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
    for line in lines[i:]:
        line = line.strip()
        if line.startswith("-----END PGP PUBLIC KEY BLOCK"):
            break
        if line.startswith("=") and len(line) == 5:
            checksum = line[1:]
        elif line:
            body.append(line)
    else:
        raise KeyRefused("is an armoured key without its END line")
    try:
        data = base64.b64decode("".join(body), validate=True)
        if checksum is not None and base64.b64decode(checksum) != _crc24(data).to_bytes(3, "big"):
            raise KeyRefused("is an armoured key whose checksum does not match: it was changed")
    except ValueError as e:
        raise KeyRefused(str(e) if isinstance(e, KeyRefused) else "is an armoured key that is not base64") from None
    return data


def _crc24(data):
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
            if i >= len(data):
                raise KeyRefused("ends inside a packet")
            first = data[i]
            if first < 192:
                length, i = first, i + 1
            elif first < 224:
                length, i = ((first - 192) << 8) + data[i + 1] + 192, i + 2
            elif first == 255:
                length, i = int.from_bytes(data[i + 1:i + 5], "big"), i + 5
            else:
                raise KeyRefused("has a packet of partial lengths, which no key has")
        else:
            tag, kind, i = (header >> 2) & 0x0F, header & 0x03, i + 1
            if kind == 3:
                raise KeyRefused("has a packet of indeterminate length, which no key has")
            size = (1, 2, 4)[kind]
            length, i = int.from_bytes(data[i:i + size], "big"), i + size
        if i + length > len(data):
            raise KeyRefused("ends inside a packet: it is cut short")
        yield tag
        i += length


def public_key(content):
    """The key file as apt reads a keyring (OpenPGP packets, not armoured): one public key
    with its user IDs, subkeys and signatures. Raises KeyRefused otherwise."""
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
    return content


def sources_text(name, url, arch):
    return (f"# Updates of {name} from its vendor. Written by the package {name} when it is\n"
            f"# configured and removed with it: edits here do not last. To keep {name} at its\n"
            f"# version, run: apt-mark hold {name}\n"
            f"Types: deb\n"
            f"URIs: {url}\n"
            f"Suites: {SUITE}\n"
            f"Components: {COMPONENT}\n"
            f"Architectures: {arch}\n"
            f"Signed-By: {keyring_path(name)}\n")


def maintainer_scripts(name, url, arch):
    """The parts of postinst and postrm, by file name."""
    sources = sources_path(name)
    # Written beside and renamed: apt never reads half a file. apt skips *.dpkg-tmp silently.
    postinst = (
        f"# Registers the vendor's apt repository, signed by the key in {keyring_path(name)}.\n"
        'if [ "$1" = configure ]; then\n'
        "    umask 022\n"
        f"    cat >{sources}.dpkg-tmp <<'EOF'\n"
        f"{sources_text(name, url, arch)}"
        "EOF\n"
        f"    mv -f {sources}.dpkg-tmp {sources}\n"
        "fi\n")
    # The sources file is no conffile, which dpkg would keep on remove; see aptsource.py.
    postrm = (
        "# Removing the package stops its updates: the key is gone with it, and so is this file.\n"
        'case "$1" in\n'
        "    remove|purge|abort-install|disappear)\n"
        f"        rm -f {sources} {sources}.dpkg-tmp\n"
        "        ;;\n"
        "esac\n")
    return {"postinst": postinst, "postrm": postrm}


def install_apt_repository(pkg, staging):
    if not pkg.apt_key:
        return
    staging.file(keyring_path(pkg.name), pkg.apt_key)
    for name, text in maintainer_scripts(pkg.name, pkg.v["apt-repository"], pkg.arch).items():
        staging.maintainer_script(name, text)
