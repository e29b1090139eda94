"""The AppStream metainfo file, /usr/share/metainfo/<id>.metainfo.xml, by which software centres
(GNOME Software, KDE Discover) list the application: its component id, name, summary,
description, licence, developer, icon, categories, launchable desktop entry, content rating,
release and screenshots, made of what the command knows."""

import re
import xml.etree.ElementTree as ET

from .analysis import warn
from .copyright import vendor_licence
from .errors import Refusal
from .files import given_text

# What the metainfo file itself is under: the validator asks for a permissive licence, so that
# catalogues may mix it with any other.
METADATA_LICENSE = "FSFAP"
# The validator's bounds (in bytes, as it counts): a longer name or summary is cut off by
# software centres, and it warns.
MOST_NAME_BYTES = 40
MOST_SUMMARY_BYTES = 90
# Three or more segments of ASCII letters, digits and underscores, as AppStream and D-Bus read
# reverse-DNS ids; hyphens are allowed in the last one only.
APP_ID_PATTERN = r"[a-z0-9_]+\.[a-z0-9_]+(\.[A-Za-z0-9_]+)*\.[A-Za-z0-9_-]+"
# The characters UTF-8 text may hold that XML 1.0 does not (its Char production): the C0
# controls but tab, line feed and carriage return, and U+FFFE and U+FFFF. libxml2, and with it
# appstreamcli and every software centre, reads no document holding one.
NOT_IN_XML = re.compile("[\x00-\x08\x0b\x0c\x0e-\x1f\ufffe\uffff]")
# Software centres show descriptions as text and want links in <url/> tags.
URL_IN_TEXT = re.compile(r"(?i)\b(https?|ftp)://|\bwww\.[a-z0-9-]+\.")

# The Open Age Rating Service's attributes (OARS 1.1, hughsie.github.io/oars) and their levels,
# of which software centres derive an age rating; an attribute not named is "none".
OARS_ATTRIBUTES = tuple("""violence-cartoon violence-fantasy violence-realistic violence-bloodshed
    violence-sexual violence-desecration violence-slavery violence-worship drugs-alcohol
    drugs-narcotics drugs-tobacco sex-nudity sex-themes sex-homosexuality sex-prostitution
    sex-adultery sex-appearance language-profanity language-humor language-discrimination
    social-chat social-info social-audio social-location social-contacts money-purchasing
    money-gambling""".split())
OARS_LEVELS = ("none", "mild", "moderate", "intense")

# The copyright file's names of licences (copyright.py) as SPDX identifiers.
SPDX_NAMES = {
    "Apache-2.0": "Apache-2.0", "MIT": "MIT", "Expat": "MIT",
    "BSD-2-clause": "BSD-2-Clause", "BSD-3-clause": "BSD-3-Clause",
    "EPL-1.0": "EPL-1.0", "EPL-2.0": "EPL-2.0", "MPL-1.1": "MPL-1.1", "MPL-2.0": "MPL-2.0",
    "CC0-1.0": "CC0-1.0", "Artistic": "Artistic-1.0-Perl",
    "GPL-1": "GPL-1.0", "GPL-2": "GPL-2.0", "GPL-3": "GPL-3.0", "LGPL-2": "LGPL-2.0",
    "LGPL-2.1": "LGPL-2.1", "LGPL-3": "LGPL-3.0", "GFDL-1.2": "GFDL-1.2", "GFDL-1.3": "GFDL-1.3",
}
# SPDX names these versions "-only" or "-or-later".
SPDX_VERSIONED = ("GPL-", "LGPL-", "GFDL-")


def spdx_license(name):
    """The SPDX expression of a licence the copyright file names: a licence of its own (the
    text in the copyright file) is LicenseRef-NAME, and no licence LicenseRef-proprietary,
    which AppStream reads as such."""
    if name == "proprietary":
        return "LicenseRef-proprietary"
    match = re.fullmatch(r"(.+?)(\+|-or-later|-only)?", name)
    base, later = match.group(1), match.group(2) in ("+", "-or-later")
    spdx = SPDX_NAMES.get(base) or SPDX_NAMES.get(re.sub(r"\.0$", "", base))
    if spdx is None:
        return "LicenseRef-" + re.sub(r"[^A-Za-z0-9.-]", "-", name)
    if spdx.startswith(SPDX_VERSIONED):
        return spdx + ("-or-later" if later else "-only")
    return spdx + ("+" if later else "")


def check_xml_text(option, text, where=""):
    """A value of the metainfo file: text that XML 1.0 can hold."""
    match = NOT_IN_XML.search(text)
    if match:
        raise Refusal(f"--{option}{where} holds U+{ord(match.group()):04X}, a character XML "
                      f"does not allow: software centres would drop the AppStream metainfo "
                      f"file that holds it (appstreamcli validate: xml-markup-invalid)")


def id_segment(text):
    """One segment of a component id: lower case, no hyphen or other punctuation, not
    starting with a digit."""
    segment = re.sub(r"[^a-z0-9_]", "_", text.lower())
    return "_" + segment if segment[:1].isdigit() else segment


def default_app_id(homepage, maintainer, name):
    """The reverse-DNS id of the vendor's domain (the homepage's host, else the maintainer's
    mail domain, without www.) and the package's name: com.example.shop for --name shop and
    https://www.example.com."""
    if homepage:
        where, host = "the host of --homepage", re.match(r"https?://(?:[^/@]*@)?(\[[^]/]*\]|[^/:?#]+)",
                                             homepage).group(1)
    else:
        where, host = "the mail domain of --maintainer", maintainer.rsplit("@", 1)[1].rstrip(">")
    labels = [label for label in host.lower().split(".") if label]
    # An IP address is no domain: its reverse (_4._3._2._1 of 1.2.3.4) is no id AppStream takes
    # (cid-punctuation-prefix), and names no vendor. A domain's top level is never a number.
    if host.startswith("[") or not labels or re.fullmatch(r"[0-9]+", labels[-1]):
        raise Refusal(f"give --app-id (e.g. com.example.{id_segment(name)}): the default id of "
                      f"the AppStream component is the vendor's domain name reversed, and "
                      f"{where}, {host}, is no domain name")
    if labels[:1] == ["www"] and len(labels) > 2:
        labels = labels[1:]
    if len(labels) < 2:
        labels.append("vendor")
    return ".".join(id_segment(label) for label in reversed(labels)) + "." + id_segment(name)


def check_app_id(value):
    if not re.fullmatch(APP_ID_PATTERN, value) or len(value) > 255:
        raise Refusal(f"--app-id must be a reverse-DNS name of three or more parts, the first two "
                      f"of lower case letters, digits and '_', the others also of upper case "
                      f"letters, the last also of '-' (e.g. com.example.shop): {value}")


def check_summary_and_name(title, description):
    if len(title.encode()) > MOST_NAME_BYTES:
        raise Refusal(f"--title (without it, --name) must be at most {MOST_NAME_BYTES} bytes: "
                      f"software centres cut a longer name (AppStream: component-name-too-long): "
                      f"{title}")
    if len(description.encode()) > MOST_SUMMARY_BYTES:
        raise Refusal(f"--description must be at most {MOST_SUMMARY_BYTES} bytes: software "
                      f"centres show it as the summary, and cut a longer one (AppStream: "
                      f"summary-too-long): {description}")
    for option, text in (("description", description), ("title", title)):
        check_no_url(option, text)


def check_no_url(option, text, where=""):
    if URL_IN_TEXT.search(text):
        raise Refusal(f"--{option}{where} must not hold a web address: software centres show "
                      f"the text as it stands and take links only from --homepage (AppStream: "
                      f"description-has-plaintext-url)")


def check_screenshot(value):
    if not re.fullmatch(r"https://[^\s<>\"\x00-\x1f\x7f]+", value):
        raise Refusal(f"--screenshot must be an https URL of an image (software centres fetch "
                      f"it from the net): {value}")


def content_rating(value):
    """The (attribute, level) pairs of --content-rating ATTRIBUTE=LEVEL,…, each attribute once;
    an empty value names none."""
    pairs = [item.partition("=")[::2] for item in value.split(",") if item]
    for attribute, level in pairs:
        if attribute not in OARS_ATTRIBUTES or level not in OARS_LEVELS:
            raise Refusal(f"--content-rating must be OARS 1.1 attributes with their levels, "
                          f"ATTRIBUTE=LEVEL separated by commas (e.g. social-chat=intense,"
                          f"money-purchasing=mild; levels {', '.join(OARS_LEVELS)}; attributes "
                          f"at hughsie.github.io/oars): {attribute}={level}")
    named = [attribute for attribute, _ in pairs]
    if len(set(named)) < len(named):
        raise Refusal(f"--content-rating names an attribute twice: {value}")
    return pairs


def release_notes(path):
    """The notes of the release as AppStream's description markup: [("p", text) or ("ul",
    [items])], from a text whose blank lines part paragraphs and whose lines starting with
    "- " or "* " are list items (indented lines continue them)."""
    text = given_text("release-notes", path)
    blocks = []
    for number, line in enumerate(text.splitlines(), 1):
        if re.search(r"[\x00-\x08\x0b-\x1f\x7f]", line):
            raise Refusal(f"--release-notes: {path}: line {number} holds a control character")
        check_xml_text("release-notes", line, f": {path}: line {number}")
    for block in re.split(r"\n[ \t]*\n", text.strip()):
        lines = [line.strip() for line in block.splitlines() if line.strip()]
        if not lines:
            continue
        if re.match(r"[-*] ", lines[0]):
            items = []
            for line in lines:
                if re.match(r"[-*] ", line):
                    items.append(line[2:].strip())
                else:
                    items[-1] += " " + line
            blocks.append(("ul", items))
        else:
            blocks.append(("p", " ".join(lines)))
    if not blocks:
        raise Refusal(f"--release-notes: {path} is empty")
    check_no_url("release-notes", text, f" ({path})")
    return blocks


def summary(description):
    # Debian's synopsis starts in lower case and software centres show a sentence.
    text = description.rstrip(".").strip()
    return text[:1].upper() + text[1:]


def release_version(version):
    """The upstream version: software centres show it, and the epoch and Debian revision are
    the package's, not the application's."""
    upstream = version.split(":", 1)[-1]
    return upstream.rsplit("-", 1)[0] if "-" in upstream else upstream


def description_element(parent, blocks):
    description = ET.SubElement(parent, "description")
    for kind, content in blocks:
        if kind == "p":
            ET.SubElement(description, "p").text = content
        else:
            enum = ET.SubElement(description, "ul")
            for item in content:
                ET.SubElement(enum, "li").text = item
    return description


def metainfo(pkg, app_id, notes):
    """The metainfo document of the package, as text."""
    component = ET.Element("component", type="desktop-application")
    ET.SubElement(component, "id").text = app_id
    ET.SubElement(component, "metadata_license").text = METADATA_LICENSE
    holders = pkg.copyright_holders
    ET.SubElement(component, "project_license").text = spdx_license(vendor_licence(pkg, holders).name)
    ET.SubElement(component, "name").text = pkg.title
    ET.SubElement(component, "summary").text = summary(pkg.description)
    description_element(component, [("p", pkg.long_description)])
    # AppStream 1.0 reads <developer>, and 0.16 (Debian 12) <developer_name>: each takes the
    # other for an unknown or an old tag, which its validator only mentions.
    developer = ET.SubElement(component, "developer", id=".".join(app_id.split(".")[:2]))
    ET.SubElement(developer, "name").text = pkg.maintainer_name
    ET.SubElement(component, "developer_name").text = pkg.maintainer_name
    ET.SubElement(component, "update_contact").text = pkg.maintainer.rsplit("<", 1)[1].rstrip(">")
    if pkg.homepage:
        ET.SubElement(component, "url", type="homepage").text = pkg.homepage
    ET.SubElement(component, "launchable", type="desktop-id").text = f"{pkg.name}.desktop"
    if pkg.icon:
        ET.SubElement(component, "icon", type="stock").text = pkg.name
    categories = ET.SubElement(component, "categories")
    for category in pkg.categories.rstrip(";").split(";"):
        ET.SubElement(categories, "category").text = category
    # Without one, software centres show "age rating unknown", and some leave the application
    # out of what a child's account sees.
    rating = ET.SubElement(component, "content_rating", type="oars-1.1")
    for attribute, level in pkg.content_rating:
        ET.SubElement(rating, "content_attribute", id=attribute).text = level
    provides = ET.SubElement(component, "provides")
    ET.SubElement(provides, "binary").text = pkg.name
    releases = ET.SubElement(component, "releases")
    release = ET.SubElement(releases, "release", version=release_version(pkg.version),
                            date=f"{pkg.date:%Y-%m-%d}")
    if notes:
        description_element(release, notes)
    screenshots = pkg.screenshots
    if screenshots:
        element = ET.SubElement(component, "screenshots")
        for number, url in enumerate(screenshots):
            shot = ET.SubElement(element, "screenshot", **({"type": "default"} if number == 0 else {}))
            ET.SubElement(shot, "image").text = url
    ET.indent(component, "  ")
    return '<?xml version="1.0" encoding="UTF-8"?>\n' + ET.tostring(component, encoding="unicode") + "\n"


def app_id_of(pkg):
    return pkg.app_id or default_app_id(pkg.homepage, pkg.maintainer, pkg.name)


def install_metainfo(pkg, staging):
    app_id = app_id_of(pkg)
    if not pkg.homepage:
        warn("no --homepage: AppStream's validator (appstreamcli validate) warns of a metainfo "
             "file without one (url-homepage-missing), and software centres show no web site")
    staging.file(f"/usr/share/metainfo/{app_id}.metainfo.xml",
                 metainfo(pkg, app_id, pkg.release_notes))
