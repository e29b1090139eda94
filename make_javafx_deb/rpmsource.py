"""The vendor's RPM repository in an RPM package (--rpm-repository URL --rpm-key FILE): the
repository's definition for dnf (/etc/yum.repos.d/NAME.repo) and for zypper
(/etc/zypp/repos.d/NAME.repo), and the public key both name, armoured, in
/etc/pki/rpm-gpg/RPM-GPG-KEY-NAME, where Fedora's and openSUSE's keys lie. They are the
package's own files: an erase removes them, and the repository with them.

Both check the signature of the repository's metadata (repo_gpgcheck, repomd.xml.asc) and of
each package (gpgcheck) with that key, which they import into the system's rpm database on
first use (dnf asks, zypper asks or --gpg-auto-import-keys). publish-javafx-repo writes the
repository in rpm/ of its folder: the URL given is that folder's URL with /rpm."""

import base64
import re

from .aptsource import URL_PATTERN, crc24
from .errors import Refusal

KEY_FOLDER = "/etc/pki/rpm-gpg"
DNF_FOLDER = "/etc/yum.repos.d"
ZYPPER_FOLDER = "/etc/zypp/repos.d"


def key_path(name):
    return f"{KEY_FOLDER}/RPM-GPG-KEY-{name}"


def check_url(url):
    """An error message for a repository URL dnf and zypper could not use, or None."""
    if re.fullmatch(URL_PATTERN, url):
        return None
    if "@" in url:
        # Not repeated: the password would end up in the build's log.
        return (f"--rpm-repository must be an http or https URL without user or password: "
                f"{re.sub(r'(?<=://).*@', '', url)} (its user and password not shown)")
    return (f"--rpm-repository must be an http or https URL without user, password or blanks "
            f"(e.g. https://repo.shop.example/rpm): {url}")


def armoured(key):
    """The key as rpm --import, dnf and zypper read a key file: an armoured public key block
    (RFC 4880, 6.2) of exactly the packets checked."""
    if key.lstrip().startswith(b"-----BEGIN PGP PUBLIC KEY BLOCK-----"):
        return key
    body = base64.b64encode(key).decode()
    lines = [body[i:i + 64] for i in range(0, len(body), 64)]
    checksum = base64.b64encode(crc24(key).to_bytes(3, "big")).decode()
    return ("-----BEGIN PGP PUBLIC KEY BLOCK-----\n\n" + "\n".join(lines) + f"\n={checksum}\n"
            "-----END PGP PUBLIC KEY BLOCK-----\n").encode()


def repo_file(name, url, tool):
    """The text of NAME.repo for TOOL, "dnf" or "zypper"."""
    lines = [f"# The repository of {name}'s updates from its vendor, installed with {name}:",
             "# removing the package removes it. Each package and the repository's metadata",
             f"# are checked against the key in {key_path(name)}.",
             f"[{name}]",
             f"name={name} (vendor's repository)",
             f"baseurl={url}",
             "type=rpm-md",
             "enabled=1",
             "gpgcheck=1",
             "repo_gpgcheck=1"]
    if tool == "zypper":
        # zypper skips a package's own signature when the metadata's is good, unless told.
        lines += ["pkg_gpgcheck=1", "autorefresh=1"]
    lines.append(f"gpgkey=file://{key_path(name)}")
    return "\n".join(lines) + "\n"


def install_rpm_repository(pkg, staging):
    """The repository's files in the package's STAGING tree, when it has a repository."""
    if not getattr(pkg, "rpm_key", None):
        return
    problem = check_url(pkg.rpm_repository)
    if problem:
        raise Refusal(problem)
    staging.file(key_path(pkg.name), armoured(pkg.rpm_key))
    staging.file(f"{DNF_FOLDER}/{pkg.name}.repo", repo_file(pkg.name, pkg.rpm_repository, "dnf"))
    staging.file(f"{ZYPPER_FOLDER}/{pkg.name}.repo",
                 repo_file(pkg.name, pkg.rpm_repository, "zypper"))
