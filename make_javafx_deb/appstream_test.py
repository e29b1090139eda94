"""Tests of the AppStream metainfo file: what software centres read of the package, checked by
AppStream's own validator on the unpacked package, and the values it would warn of refused."""

import gzip
import re
import shutil
import subprocess
import time
import xml.etree.ElementTree as ET

import pytest

from make_javafx_deb.appstream import spdx_license
from make_javafx_deb.testing import DEADLINE_S, unpacked


def validation(root):
    """appstreamcli validate-tree on the unpacked package (the metainfo file with its desktop
    entry), pedantic hints included, offline: its exit status and its issues."""
    if not shutil.which("appstreamcli"):
        pytest.skip("appstreamcli is not installed (Debian package appstream)")
    result = subprocess.run(["appstreamcli", "validate-tree", "--pedantic", "--no-net", str(root)],
                            capture_output=True, text=True, timeout=DEADLINE_S)
    return result.returncode, re.findall(r"^\s*([EWIP]): \S+ (\S+)", result.stdout, re.M)


def metainfo_of(root):
    files = list((root / "usr" / "share" / "metainfo").iterdir())
    assert len(files) == 1, files
    return files[0].name, ET.parse(files[0]).getroot()


# What AppStream's validators still hint at, as information: Debian 12's (0.16) does not know
# <developer> and Debian 13's (1.0) calls <developer_name> old, and each generation reads only
# its own; example. is no top-level domain that 0.16 knows, and com.example.Shop is a vendor's
# --app-id in upper case; a screenshot's caption is the vendor's to write, and the command takes
# none.
HINTS_LEFT = {"unknown-tag", "developer-name-tag-deprecated", "cid-maybe-not-rdns",
              "cid-contains-uppercase-letter", "screenshot-no-caption"}

# (options, component id, project licence): AppStream's validator accepts each, warning of nothing.
VALID = [
    ([], "example.shop.shop", "LicenseRef-proprietary"),
    (["--content-rating", "social-chat=intense,money-purchasing=mild"], "example.shop.shop",
     "LicenseRef-proprietary"),
    (["--homepage", "https://www.shop-soft.example/pos", "--license-name", "GPL-3+"],
     "example.shop_soft.shop", "GPL-3.0-or-later"),
    (["--app-id", "com.example.Shop", "--license-name", "Apache-2.0"], "com.example.Shop", "Apache-2.0"),
    (["--license-name", "LGPL-2.1"], "example.shop.shop", "LGPL-2.1-only"),
    (["--license", "{root}/LICENSE", "--license-name", "Shop-EULA"], "example.shop.shop", "LicenseRef-Shop-EULA"),
    # A homepage at an IP address, with the id given; characters XML allows, next to those it
    # does not (U+FFFE, U+FFFF).
    (["--homepage", "https://192.0.2.7/shop", "--app-id", "com.example.shop",
      "--long-description", "Shop counts coins \ufffd, notes \U0001fffe and cards \U0010fffd in "
                            "one till, with a drawer \ufdd0 for each."],
     "com.example.shop", "LicenseRef-proprietary"),
]


@pytest.mark.parametrize("extra, app_id, licence", VALID)
def test_the_metainfo_file_is_valid_and_says_what_the_command_knows(vendor, extra, app_id, licence):
    (vendor.root / "LICENSE").write_text("Shop's own licence: use it in one shop.\n")
    notes = vendor.root / "notes.txt"
    notes.write_text("Receipts print faster.\n\n- The till counts coins\n  and notes\n* Refunds\n")
    options = ["--title", "Shop", "--categories", "Office;Finance;", "--release-notes", str(notes),
               "--screenshot", "https://shop.example/main.png", "--screenshot", "https://shop.example/till.png"]
    if "--homepage" not in extra:
        options += ["--homepage", "https://shop.example"]
    extra = [e.replace("{root}", str(vendor.root)) for e in extra]
    deb = vendor.build(*options, *extra, "--version", "1:2.1.0-3")
    root = unpacked(vendor, deb)
    name, component = metainfo_of(root)
    assert name == f"{app_id}.metainfo.xml"
    status, issues = validation(root)
    assert status == 0 and [i for i in issues if i[0] in "EW"] == [], issues
    assert {tag for _, tag in issues} <= HINTS_LEFT, issues
    assert component.findtext("id") == app_id
    assert component.findtext("project_license") == licence
    assert component.findtext("name") == "Shop"
    assert component.findtext("summary") == "Point-of-sale client"
    if "--long-description" in extra:
        assert component.findtext("description/p") == extra[extra.index("--long-description") + 1]
    assert component.findtext("developer/name") == component.findtext("developer_name") == "Shop Software"
    # Without --content-rating, none of the attributes: suitable for all ages.
    rating = component.find("content_rating[@type='oars-1.1']")
    given = extra[extra.index("--content-rating") + 1] if "--content-rating" in extra else ""
    assert [f"{a.get('id')}={a.text}" for a in rating] == [p for p in given.split(",") if p]
    assert component.findtext("launchable[@type='desktop-id']") == "shop.desktop"
    assert (root / "usr" / "share" / "applications" / "shop.desktop").is_file()
    assert component.findtext("icon[@type='stock']") == "shop"
    assert [c.text for c in component.iter("category")] == ["Office", "Finance"]
    assert component.findtext("provides/binary") == "shop"
    release = component.find("releases/release")
    assert release.get("version") == "2.1.0"
    assert [e.tag for e in release.find("description")] == ["p", "ul"]
    assert [li.text for li in release.iter("li")] == ["The till counts coins and notes", "Refunds"]
    assert [s.findtext("image") for s in component.iter("screenshot")] == [
        "https://shop.example/main.png", "https://shop.example/till.png"]
    assert component.find("screenshots/screenshot").get("type") == "default"


# Debian's names of licences (copyright.py), with their spellings of "or any later version" and
# of the version, as SPDX names them in the metainfo and in an RPM's License tag.
SPDX = [("GPL-2+", "GPL-2.0-or-later"), ("GPL-2.0+", "GPL-2.0-or-later"),
        ("LGPL-2.1+", "LGPL-2.1-or-later"), ("GPL-2.0-or-later", "GPL-2.0-or-later"),
        ("GPL-3", "GPL-3.0-only"), ("GPL-3.0", "GPL-3.0-only"), ("LGPL-3.0-only", "LGPL-3.0-only"),
        ("LGPL-2.0+", "LGPL-2.0-or-later"), ("GFDL-1.3+", "GFDL-1.3-or-later"),
        ("Apache-2.0", "Apache-2.0"), ("MPL-2.0", "MPL-2.0"), ("Expat", "MIT"), ("MIT", "MIT")]


@pytest.mark.parametrize("name, spdx", SPDX)
def test_debians_names_of_licences_are_spdx_ids(name, spdx):
    assert spdx_license(name) == spdx


def test_the_release_is_dated_by_source_date_epoch(vendor, monkeypatch):
    monkeypatch.setenv("SOURCE_DATE_EPOCH", "1700000000")
    _, component = metainfo_of(unpacked(vendor, vendor.build("--homepage", "https://shop.example")))
    assert component.find("releases/release").get("date") == "2023-11-14"


def test_without_homepage_the_build_warns_of_what_the_validator_will_say(vendor):
    result = vendor.run()
    assert result.returncode == 0, result.stderr
    assert "no --homepage" in result.stderr and "url-homepage-missing" in result.stderr


@pytest.mark.parametrize("extra, why", [
    (["--app-id", "shop"], "--app-id must be a reverse-DNS name"),
    (["--app-id", "Com.Example.shop"], "--app-id must be a reverse-DNS name"),
    (["--app-id", "com.ex-ample.shop"], "--app-id must be a reverse-DNS name"),
    (["--app-id", "com.example.shop+"], "--app-id must be a reverse-DNS name"),
    (["--screenshot", "http://shop.example/a.png"], "--screenshot must be an https URL"),
    (["--screenshot", "https://shop.example/a b.png"], "--screenshot must be an https URL"),
    (["--screenshot", "https://shop.example/a\x01.png"], "--screenshot must be an https URL"),
    (["--title", "A Point of Sale Client for Small and Large Shops"], "--title (without it, --name) must be at most 40 bytes"),
    (["--name", "point-of-sale-client-for-small-and-large-shops"], "--title (without it, --name) must be at most 40 bytes"),
    (["--description", "a point-of-sale client for small shops, their tills, receipts, stock, "
                       "staff and their opening hours"], "--description must be at most 90 bytes"),
    (["--description", "see https://shop.example"], "--description must not hold a web address"),
    (["--long-description", "More at www.shop.example."], "--long-description must not hold a web address"),
    # Characters XML 1.0 does not allow, which libxml2 reads as no document at all.
    (["--title", "Shop\uffff"], "--title holds U+FFFF, a character XML does not allow"),
    (["--description", "point-of-sale client\ufffe"], "--description holds U+FFFE"),
    (["--long-description", "A till.\uffff"], "--long-description holds U+FFFF"),
    (["--maintainer", "Shop\ufffe Software <support@shop.example>"], "--maintainer holds U+FFFE"),
    (["--homepage", "https://shop.example/\uffff"], "--homepage holds U+FFFF"),
    (["--screenshot", "https://shop.example/\ufffe.png"], "--screenshot holds U+FFFE"),
    # The default id is the vendor's domain reversed: an IP address is none.
    (["--homepage", "https://1.2.3.4/"], "give --app-id (e.g. com.example.shop): the default id of "
                                         "the AppStream component is the vendor's domain name "
                                         "reversed, and the host of --homepage, 1.2.3.4, is no domain name"),
    (["--homepage", "https://user@[2001:db8::1]:8443/shop"], "the host of --homepage, [2001:db8::1], is no domain name"),
    (["--maintainer", "Shop Software <shop@[127.0.0.1]>"], "the mail domain of --maintainer, [127.0.0.1], is no domain name"),
    (["--content-rating", "social-chat=some"], "--content-rating must be OARS 1.1 attributes"),
    (["--content-rating", "chat=intense"], "--content-rating must be OARS 1.1 attributes"),
    (["--content-rating", "social-chat"], "--content-rating must be OARS 1.1 attributes"),
    (["--content-rating", "social-chat=mild,social-chat=intense"], "names an attribute twice"),
])
def test_values_the_validator_would_warn_of_are_refused(vendor, extra, why):
    vendor.refused(why, *extra)


@pytest.mark.parametrize("text, why", [
    ("", "is empty"),
    ("\n\n  \n", "is empty"),
    ("Fixed: see https://shop.example/bugs/1\n", "must not hold a web address"),
    ("Fixed a bug\x1b[1m.\n", "line 1 holds a control character"),
    ("Faster.\n\n- Fixed a bug\uffff.\n", "line 3 holds U+FFFF, a character XML does not allow"),
])
def test_release_notes_the_validator_would_refuse_are_refused(vendor, text, why):
    notes = vendor.root / "notes.txt"
    notes.write_text(text)
    vendor.refused(why, "--release-notes", str(notes))


def test_the_release_is_the_changelog_entry_with_the_release_notes_as_its_items(vendor):
    notes = vendor.root / "notes.txt"
    notes.write_text("Receipts print faster, and the till no longer stops when a receipt printer "
                     "is unplugged.\n\n- The till counts coins\n")
    deb = vendor.build("--homepage", "https://shop.example", "--version", "2.1.0-1",
                       "--release-notes", str(notes))
    root = unpacked(vendor, deb)
    _, component = metainfo_of(root)
    release = component.find("releases/release")
    entry = subprocess.run(["dpkg-parsechangelog", "-l", str(root / "usr/share/doc/shop/changelog.Debian.gz")],
                           capture_output=True, text=True, check=True, timeout=DEADLINE_S).stdout
    assert re.search(r"^Version: 2\.1\.0-1$", entry, re.M) and release.get("version") == "2.1.0"
    date = re.search(r"^Date: \w+, (\d+) (\w+) (\d+) ", entry, re.M).groups()
    assert release.get("date") == time.strftime("%Y-%m-%d", time.strptime(" ".join(date), "%d %b %Y"))
    text = gzip.decompress((root / "usr/share/doc/shop/changelog.Debian.gz").read_bytes()).decode()
    assert re.findall(r"^  \* (.*(?:\n    .*)*)", text, re.M) == [
        "Receipts print faster, and the till no longer stops when a receipt printer\n    is unplugged.",
        "The till counts coins"]
    assert [e.text for e in release.iter() if e.tag in ("p", "li")] == [
        "Receipts print faster, and the till no longer stops when a receipt printer is unplugged.",
        "The till counts coins"]
