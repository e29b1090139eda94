"""The vendor's RPM repository in an RPM package (--rpm-repository URL --rpm-key FILE): the
repository's definition for dnf (/etc/yum.repos.d/REPOSITORY.repo) and for zypper
(/etc/zypp/repos.d/REPOSITORY.repo), and the public key both name, armoured, in
/etc/pki/rpm-gpg/RPM-GPG-KEY-REPOSITORY, where Fedora's and openSUSE's keys lie. REPOSITORY is
the name of the URL, as the apt side names its sources file (https_repo.shop.example_rpm).

One repository for each URL, however many of the vendor's packages use it: each package holds
the same three files, byte for byte (nothing in them names the package), and rpm lets packages
share a file of the same contents. rpm removes a shared file with the last package that holds
it, so the repository stays while one of them is installed, and dnf and zypper know it by one
name, fetch its metadata once and import its key once. Packages that name one URL with two keys
would hold two contents at one path, which rpm refuses as a conflict: a key changes in every
package of the repository at once (doc/publishing.md).

Both check the signature of the repository's metadata (repo_gpgcheck, repomd.xml.asc) and of
each package (gpgcheck) with that key, which they import into the system's rpm database on
first use (dnf asks, zypper asks or --gpg-auto-import-keys). publish-javafx-repo writes the
repository in rpm/ of its folder: the URL given is that folder's URL with /rpm."""

import base64

from .aptsource import check_url as check_repository_url, crc24, repository_name, repository_url
from .errors import Refusal

KEY_FOLDER = "/etc/pki/rpm-gpg"
DNF_FOLDER = "/etc/yum.repos.d"
ZYPPER_FOLDER = "/etc/zypp/repos.d"


def key_path(repository):
    return f"{KEY_FOLDER}/RPM-GPG-KEY-{repository}"


def repo_paths(url):
    """{tool: its .repo file} of the repository at URL, named by it."""
    repository = repository_name(url)
    return {"dnf": f"{DNF_FOLDER}/{repository}.repo", "zypper": f"{ZYPPER_FOLDER}/{repository}.repo"}


def check_url(url):
    """An error message for a repository URL dnf and zypper could not use, or None."""
    return check_repository_url(url, "--rpm-repository", "dnf and zypper take them from their "
                                "own settings", "https://repo.shop.example/rpm")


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


def repo_file(url, tool):
    """The text of the repository's .repo file for TOOL, "dnf" or "zypper": the same in every
    package of the vendor that names URL."""
    url = repository_url(url)
    repository = repository_name(url)
    lines = ["# The vendor's repository, installed with each of the vendor's packages that use it",
             "# and removed with the last of them. Each package and the repository's metadata are",
             f"# checked against the key in {key_path(repository)}.",
             f"[{repository}]",
             f"name=Vendor's repository at {url}",
             f"baseurl={url}",
             "type=rpm-md",
             "enabled=1",
             "gpgcheck=1",
             "repo_gpgcheck=1"]
    if tool == "zypper":
        # zypper skips a package's own signature when the metadata's is good, unless told.
        lines += ["pkg_gpgcheck=1", "autorefresh=1"]
    lines.append(f"gpgkey=file://{key_path(repository)}")
    return "\n".join(lines) + "\n"


def install_rpm_repository(pkg, staging):
    """The repository's files in the package's STAGING tree, when it has a repository."""
    if not getattr(pkg, "rpm_key", None):
        return
    problem = check_url(pkg.rpm_repository)
    if problem:
        raise Refusal(problem)
    staging.file(key_path(repository_name(pkg.rpm_repository)), armoured(pkg.rpm_key))
    for tool, path in repo_paths(pkg.rpm_repository).items():
        staging.file(path, repo_file(pkg.rpm_repository, tool))
