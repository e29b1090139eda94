"""An RPM user's updates from start to end: the vendor's packages made by make-javafx-rpm with
--rpm-repository and --rpm-key, published by publish-javafx-repo, the first installed from its
file; then dnf, reading only the .repo file that package installed, finds, checks and installs
the next version."""

import subprocess
import textwrap

from make_javafx_deb.repository_test import published
from make_javafx_deb.rpmrepo_test import DEADLINE_S, Dnf, served  # noqa: F401 (a fixture)
from make_javafx_deb.testing import RpmVendor


def rpm(root, *arguments):
    return subprocess.run(["rpm", "--root", str(root), *arguments], capture_output=True,
                          text=True, timeout=DEADLINE_S)


def provider_of(requirements, folder):
    """A package that provides what the application requires, as a Fedora system's packages do
    (the root here holds nothing else); unversioned, so any version."""
    folder.mkdir()
    recipe = folder / "base.spec"
    recipe.write_text(textwrap.dedent("""\
        Name: base
        Version: 1
        Release: 1
        Summary: what a system provides
        License: MIT
        BuildArch: noarch
        """) + "".join(f"Provides: {r.split()[0]}\n" for r in requirements) + textwrap.dedent("""\
        %description
        What a system provides.
        %files
        """))
    subprocess.run(["rpmbuild", "-bb", "--define", f"_topdir {folder}", str(recipe)], check=True,
                   capture_output=True, timeout=DEADLINE_S)
    built, = (folder / "RPMS").rglob("*.rpm")
    return built


def test_dnf_brings_the_next_version_through_the_repo_file_the_package_installed(
        gnupg, tmp_path, served):
    url = f"{served}/rpm"
    vendor = RpmVendor(tmp_path / "build")
    given = tmp_path / "given"
    common = ["--java-home", "/usr/lib/jvm/jre-17", "--javafx-sdk", "/usr/lib/openjfx",
              "--depends", "java-17-openjdk >= 1:17, openjfx", "--rpm-repository", url, "--rpm-key", str(gnupg["vendor.asc"])]
    first = vendor.build(*common, version="1.0.0", output=given)
    repository = tmp_path / "repo"
    published(gnupg, repository, given)

    root = tmp_path / "root"
    root.mkdir()
    requires = [r for r in subprocess.run(["rpm", "-qp", "--requires", first], check=True,
                                          capture_output=True, text=True,
                                          timeout=DEADLINE_S).stdout.splitlines()
                if not r.startswith("rpmlib(")]
    base = provider_of(requires, tmp_path / "base")
    installed = rpm(root, "-i", "--nodeps", "--noscripts", str(base), first)
    assert installed.returncode == 0, installed.stderr
    repo_file = root / "etc" / "yum.repos.d" / "shop.repo"
    assert f"baseurl={url}" in repo_file.read_text()
    # dnf reads a file:// key of the running system even for another root: the key the package
    # installed is named under this root.
    repo_file.write_text(repo_file.read_text().replace("gpgkey=file://", f"gpgkey=file://{root}"))

    vendor.build(*common, "--title", "Shop Next", version="1.1.0", output=given)
    published(gnupg, repository, given)
    upgrade = Dnf(root).run("upgrade", "shop")
    assert upgrade.returncode == 0, upgrade.stdout + upgrade.stderr
    version = rpm(root, "-q", "--qf", "%{VERSION}", "shop")
    assert version.stdout == "1.1.0", version.stdout + version.stderr
    entry = root / "usr" / "share" / "applications" / "shop.desktop"
    assert "Name=Shop Next" in entry.read_text()
