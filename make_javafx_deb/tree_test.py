"""Tests of the application tree under --classes: links, private and special files, the output folder inside it."""

import os
import socket
import subprocess
import stat

import pytest

from make_javafx_deb.testing import contents, make_jar, png


def test_links_out_of_the_tree_and_private_files_are_refused(vendor, tmp_path):
    secret = tmp_path / "id_rsa"
    secret.write_text("PRIVATE KEY\n")
    secret.chmod(0o600)
    (tmp_path / "public").mkdir()
    (tmp_path / "public" / "notes").write_text("public\n")
    cases = {
        "icon link": (lambda: os.symlink(secret, vendor.root / "link.svg"),
                      ["--icon", vendor.root / "link.svg"], "owner or group only"),
        "licence link": (lambda: os.symlink(secret, vendor.root / "LICENSE"),
                         ["--license", vendor.root / "LICENSE"], "owner or group only"),
        "private icon": (lambda: os.link(secret, vendor.root / "private.svg"),
                         ["--icon", vendor.root / "private.svg"], "owner or group only"),
        "private class": (lambda: os.link(secret, vendor.classes / "app" / "Key.class"),
                          [], "owner or group only"),
        "link to a file outside": (lambda: os.symlink("../../public/notes", vendor.classes / "app" / "n"),
                                   [], "leads out of --classes"),
        "link to a folder outside": (lambda: os.symlink("../public", vendor.classes / "pub"),
                                     [], "leads out of --classes"),
        "absolute link": (lambda: os.symlink("/root", vendor.classes / "root"), [], "absolute"),
        "link through a link": (lambda: (os.symlink("app", vendor.classes / "up"),
                                         os.symlink("up/../../public", vendor.classes / "x")),
                                [], "leads out of --classes"),
    }
    for name, (make, extra, why) in cases.items():
        before = set(os.listdir(vendor.classes))
        make()
        vendor.refused(why, *map(str, extra))
        # Undo the case's own files so that the next starts from the clean tree.
        for path in ([vendor.root / "link.svg", vendor.root / "LICENSE", vendor.root / "private.svg",
                      vendor.classes / "app" / "Key.class", vendor.classes / "app" / "n"]
                     + [vendor.classes / n for n in set(os.listdir(vendor.classes)) - before]):
            if os.path.lexists(path):
                os.unlink(path)


def test_links_inside_the_tree_are_kept_as_links(vendor):
    (vendor.classes / "images").mkdir()
    (vendor.classes / "images" / "logo.png").write_bytes(png(16, 16))
    os.symlink("../images/logo.png", vendor.classes / "app" / "logo.png")
    os.symlink("images", vendor.classes / "img")
    listing = contents(vendor.build())
    assert "lrwxrwxrwx ./opt/shop/app/logo.png -> ../images/logo.png" in listing
    assert "lrwxrwxrwx ./opt/shop/img -> images" in listing


def test_special_files_are_refused(vendor):
    def fifo(path):
        os.mkfifo(path)

    def unix_socket(path):
        s = socket.socket(socket.AF_UNIX)
        s.bind(str(path))
        s.close()

    def device(path):
        if os.geteuid() != 0:
            pytest.skip("making a device node needs root")
        os.mknod(path, 0o644 | stat.S_IFCHR, os.makedev(1, 5))

    for make in (fifo, unix_socket, device):
        path = vendor.classes / "app" / make.__name__
        make(path)
        vendor.refused("device, FIFO or socket")
        os.unlink(path)
    os.symlink("/dev/zero", vendor.classes / "zero")
    vendor.refused("absolute")


def test_an_output_folder_inside_the_classes_is_never_packed(vendor):
    output = vendor.classes / "dist"
    sizes = []
    for version in ("1", "2", "3"):
        deb = vendor.build(version=version, output=output)
        sizes.append(os.path.getsize(deb))
        assert not [m for m in contents(deb) if "/dist" in m]
    assert max(sizes) - min(sizes) < 1024, sizes


def test_links_are_followed_on_the_file_system_not_read_as_text(vendor, tmp_path):
    (tmp_path / "public").mkdir()
    (vendor.classes / "public").mkdir()
    (vendor.classes / "a" / "b").mkdir(parents=True)
    (vendor.classes / "a" / "public").mkdir()
    (vendor.classes / "c").mkdir()
    # a/b/s is classes/c, so a/b/x leads to tmp_path/public, though its text reads a/public.
    os.symlink("../../c", vendor.classes / "a" / "b" / "s")
    os.symlink("s/../../public", vendor.classes / "a" / "b" / "x")
    vendor.refused("leads out of --classes")
    os.unlink(vendor.classes / "a" / "b" / "x")
    # s is classes/a/b, so x leads to classes/public, though its text reads tmp_path/public.
    os.symlink("a/b", vendor.classes / "s")
    os.symlink("s/../../public", vendor.classes / "x")
    assert "lrwxrwxrwx ./opt/shop/x -> s/../../public" in contents(vendor.build())


def test_names_with_a_carriage_return_and_links_to_their_own_folders_are_refused(vendor, tmp_path):
    (vendor.classes / "a\rb.class").write_text("x\n")
    vendor.refused("line end")
    os.unlink(vendor.classes / "a\rb.class")
    vendor.refused("line end", "--jar", str(make_jar(tmp_path / "lib.jar", {"p/a\rb.class": "x"})))
    # Each an endless tree for any program that follows links.
    for link, target in (("app/up", ".."), ("app/self", "."), ("app/deep/top", "../..")):
        (vendor.classes / link).parent.mkdir(exist_ok=True)
        os.symlink(target, vendor.classes / link)
        why = vendor.refused("a folder that holds it")
        assert str(vendor.classes / link) in why, why
        os.unlink(vendor.classes / link)


def test_files_others_may_not_read_are_refused_whatever_the_group_may(vendor):
    private = vendor.classes / "app" / "Key.class"
    private.write_text("secret\n")
    private.chmod(0o640)
    vendor.refused("owner or group only")
    private.chmod(0o604)
    assert "-rw-r--r-- ./opt/shop/app/Key.class" in contents(vendor.build())


def test_the_output_folder_may_not_be_the_classes_folder(vendor):
    for output in (vendor.classes, vendor.classes / "app" / ".."):
        why = vendor.refused("--output", output=output)
        assert "--classes" in why, why


def dpkg(root, *arguments):
    # The maintainer scripts run here, not in a chroot that holds no shell, with DPKG_ROOT
    # naming the throw-away root, as dpkg gives it them.
    return subprocess.run(["dpkg", f"--root={root}", "--force-not-root", "--force-depends",
                           "--force-script-chrootless", "--log=/dev/null", *arguments],
                          capture_output=True, text=True, check=True, timeout=60)


def test_remove_and_purge_leave_the_systems_own_opt(vendor, tmp_path):
    deb = vendor.build()
    # A root as base-files leaves one: /opt made, and owned by no package.
    root = tmp_path / "root"
    for folder in ("var/lib/dpkg/info", "var/lib/dpkg/updates", "opt", "etc", "usr/bin"):
        (root / folder).mkdir(parents=True)
    (root / "var" / "lib" / "dpkg" / "status").touch()
    dpkg(root, "--install", deb)
    assert (root / "opt" / "shop" / "launcher").is_file()
    for step in ("--remove", "--purge"):
        dpkg(root, step, "shop")
        assert not (root / "opt" / "shop").exists() and (root / "opt").is_dir(), step
        assert stat.S_IMODE((root / "opt").stat().st_mode) == 0o755
    assert not (root / "etc" / "shop").exists()
