"""Tests of a bundled Java runtime and JavaFX."""

from make_javafx_deb.testing import (DYNAMIC_ELF, HOST_ARCH, contents, fake_javafx_sdk, fake_jdk,
                                     field, library_deb, member)


def test_bundles_that_cannot_serve_the_package_are_refused(vendor, tmp_path):
    other = 183 if HOST_ARCH != "arm64" else 62  # aarch64, or x86-64 on an arm64 machine
    jre = tmp_path / "jre"
    (jre / "lib").mkdir(parents=True)
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    cases = [
        ("no jmods folder", ["--bundle-java", jre]),
        ("older than the --java-version 21", ["--bundle-java", fake_jdk(tmp_path / "jdk17"),
                                              "--java-version", "21"]),
        ("but the launcher is an", ["--bundle-java", fake_jdk(tmp_path / "jdk-other", machine=other)]),
        ("lacks javafx.web.jar", ["--bundle-javafx",
                                  fake_javafx_sdk(tmp_path / "sdk6", modules=("base", "controls", "fxml",
                                                                              "graphics", "media", "swing"))]),
        ("but the launcher is an", ["--bundle-javafx", fake_javafx_sdk(tmp_path / "sdk-other", machine=other)]),
        ("exclude each other", ["--bundle-java", fake_jdk(tmp_path / "jdk"), "--java-home", "/opt/jdk",
                                "--depends", ""]),
        ("exclude each other", ["--bundle-javafx", sdk, "--javafx-sdk", "/opt/fx", "--depends", ""]),
        ("--add-modules", ["--bundle-javafx", sdk, "--add-modules", "javafx.web\nEssential: yes"]),
        ("give --bundle-java or --bundle-javafx", ["--target-libraries", tmp_path]),
        ("holds no Debian package", ["--bundle-javafx", sdk, "--target-libraries", tmp_path / "sdk" / "lib"]),
        ("is a package for armhf", ["--bundle-javafx", sdk, "--target-libraries",
                                    library_deb(tmp_path / "armhf-libraries", "armhf", {})]),
    ]
    for why, extra in cases:
        vendor.refused(why, *map(str, extra))


def test_a_bundled_javafx_leaves_out_the_natives_of_modules_the_application_does_not_use(vendor, tmp_path):
    sdk = fake_javafx_sdk(tmp_path / "sdk")
    for name in ("libjfxwebkit.so", "libjfxmedia.so", "libprism_es2.so"):
        (sdk / "lib" / name).write_bytes(open(DYNAMIC_ELF, "rb").read())

    def natives(deb):
        return sorted(m.rsplit("/", 1)[1] for m in contents(deb) if m.endswith(".so"))

    deb = vendor.build("--bundle-javafx", str(sdk))
    assert member(deb, "/etc/shop/init.ini").splitlines()[1] == "/opt/shop/javafx"
    assert len([m for m in contents(deb) if m.endswith(".jar")]) == 7
    assert natives(deb) == ["libglass.so", "libprism_es2.so"]
    depends = field(deb, "Depends")
    assert "default-jre (>= 2:1.17)" in depends and "openjfx" not in depends
    # What the bundled libraries need comes from their ELF headers.
    assert "libc6" in depends
    # FXML creates its controls by reflection: a web view there needs WebKit too.
    (vendor.classes / "app" / "view.fxml").write_text("<?import javafx.scene.web.WebView?>\n<WebView/>\n")
    assert natives(vendor.build("--bundle-javafx", str(sdk))) == ["libglass.so", "libjfxwebkit.so",
                                                                  "libprism_es2.so"]
    assert "libjfxmedia.so" in natives(vendor.build("--bundle-javafx", str(sdk), "--add-modules", "javafx.media"))
