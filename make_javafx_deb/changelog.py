"""The package's changelog: one entry, this version's, whose items are the release notes."""

import textwrap

from .staging import gzip_bytes


def changelog_items(pkg):
    """The entry's items: each paragraph and list item of the release notes, or one line."""
    if not pkg.release_notes:
        return [f"Release {pkg.version}."]
    return [text for kind, content in pkg.release_notes
            for text in ([content] if kind == "p" else content)]


def install_changelog(pkg, staging):
    # A native package (a version without a Debian revision) has changelog.gz, others
    # changelog.Debian.gz.
    name = "changelog.Debian.gz" if "-" in pkg.version else "changelog.gz"
    items = "".join(textwrap.fill(item, width=78, initial_indent="  * ", subsequent_indent="    ",
                                  break_long_words=False, break_on_hyphens=False) + "\n"
                    for item in changelog_items(pkg))
    staging.file(f"/usr/share/doc/{pkg.name}/{name}", gzip_bytes(
        f"{pkg.name} ({pkg.version}) unstable; urgency=medium\n\n{items}\n"
        f" -- {pkg.maintainer}  {pkg.date:%a, %d %b %Y %H:%M:%S +0000}\n"))
