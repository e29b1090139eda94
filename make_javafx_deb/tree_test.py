"""Tests of the application tree under --classes: links, private and special files, the output folder inside it."""

import os
import socket
import stat

import pytest

from make_javafx_deb.testing import contents, png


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
