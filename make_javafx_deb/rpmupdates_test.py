"""An RPM user's updates from start to end: the vendor's packages made by make-javafx-rpm with
--rpm-repository and --rpm-key, published by publish-javafx-repo, the first installed from its
file; then dnf, reading only the .repo file that package installed, finds, checks and installs
the next version."""

import subprocess
import textwrap

from make_javafx_deb.aptsource import repository_name
from make_javafx_deb.repository_test import published
from make_javafx_deb.rpmrepo_test import DEADLINE_S, Dnf, served  # noqa: F401 (a fixture)
from make_javafx_deb.rpmsource import key_path, repo_file
from make_javafx_deb.testing import OTHER, VENDOR, RpmVendor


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
    repo = root / "etc" / "yum.repos.d" / f"{repository_name(url)}.repo"
    assert f"baseurl={url}" in repo.read_text()
    # dnf reads a file:// key of the running system even for another root: the key the package
    # installed is named under this root.
    repo.write_text(repo.read_text().replace("gpgkey=file://", f"gpgkey=file://{root}"))

    vendor.build(*common, "--title", "Shop Next", version="1.1.0", output=given)
    published(gnupg, repository, given)
    upgrade = Dnf(root).run("upgrade", "shop")
    assert upgrade.returncode == 0, upgrade.stdout + upgrade.stderr
    version = rpm(root, "-q", "--qf", "%{VERSION}", "shop")
    assert version.stdout == "1.1.0", version.stdout + version.stderr
    entry = root / "usr" / "share" / "applications" / "shop.desktop"
    assert "Name=Shop Next" in entry.read_text()


def test_the_vendors_packages_share_one_repository_kept_while_one_of_them_is_installed(
        gnupg, tmp_path, served):
    url = f"{served}/rpm"
    name = repository_name(url)
    given = tmp_path / "given"
    common = ["--java-home", "/usr/lib/jvm/jre-17", "--javafx-sdk", "/usr/lib/openjfx",
              "--depends", "java-17-openjdk >= 1:17, openjfx", "--rpm-repository", url,
              "--rpm-key", str(gnupg["vendor.asc"]), "--version", "1.0.0", "--output", str(given)]
    packages = [RpmVendor(tmp_path / package).build(*common, name=package) for package in ("shop", "till")]
    published(gnupg, tmp_path / "repo", given)
    root = tmp_path / "root"
    # zypper's file written by hand first, as the publishing guide says: the packages take it over.
    by_hand = root / "etc" / "zypp" / "repos.d" / f"{name}.repo"
    by_hand.parent.mkdir(parents=True)
    by_hand.write_text(repo_file(url, "zypper"))
    installed = rpm(root, "-i", "--nodeps", "--noscripts", *map(str, packages))
    assert installed.returncode == 0, installed.stderr
    key = f"file://{root}{key_path(name)}"

    def registered():
        """The repositories dnf and zypper know in the root: (id, URL) each."""
        dnf = Dnf(root).run("--setopt", f"{name}.gpgkey={key}", "repolist", "-v")
        assert dnf.returncode == 0, dnf.stdout + dnf.stderr
        zypper = subprocess.run(["zypper", "--non-interactive", "--root", str(root), "--no-refresh",
                                 "repos", "--uri"], capture_output=True, text=True, timeout=DEADLINE_S,
                                stdin=subprocess.DEVNULL)
        return ([line.split(":", 1)[1].strip() for line in dnf.stdout.splitlines()
                 if line.startswith(("Repo-id", "Repo-baseurl"))],
                [[cell.strip() for cell in line.split("|")][1::len(line.split("|")) - 2]
                 for line in zypper.stdout.splitlines() if url in line])

    # One repository: dnf imports its key once, for both packages.
    cache = Dnf(root).run("--setopt", f"{name}.gpgkey={key}", "makecache")
    said = cache.stdout + cache.stderr
    assert cache.returncode == 0 and said.count("Importing GPG key") == 1, said
    assert registered() == ([name, url], [[name, url]])
    assert sorted(p.name for p in (root / "etc" / "zypp" / "repos.d").iterdir()) == [f"{name}.repo"]
    # Kept while one of them is installed, whichever; gone with the last.
    for package, left in (("shop", ([name, url], [[name, url]])), ("till", ([], []))):
        erased = rpm(root, "-e", "--nodeps", "--noscripts", package)
        assert erased.returncode == 0, erased.stderr
        assert registered() == left
    assert [p for p in root.rglob("*") if p.is_file() and "etc" in p.parts and (
        "repos.d" in p.parent.name or p.parent.name == "rpm-gpg")] == []


def test_a_package_of_the_repository_with_another_key_than_the_installed_ones_is_refused(gnupg, tmp_path):
    # As the publishing guide says: a key changes in every package of the repository at once.
    url = "https://repo.shop.example/rpm"
    packages = [RpmVendor(tmp_path / name).build(
        "--java-home", "/usr/lib/jvm/jre-17", "--javafx-sdk", "/usr/lib/openjfx", "--depends",
        "java-17-openjdk", "--rpm-repository", url, "--rpm-key", str(gnupg[key]), name=name)
        for name, key in (("shop", VENDOR), ("till", OTHER))]
    root = tmp_path / "root"
    first = rpm(root, "-i", "--nodeps", "--noscripts", packages[0])
    assert first.returncode == 0, first.stderr
    second = rpm(root, "-i", "--nodeps", "--noscripts", packages[1])
    assert second.returncode != 0 and "conflicts" in second.stderr, second.stderr
    assert f"RPM-GPG-KEY-{repository_name(url)}" in second.stderr, second.stderr
