"""The package's changelog."""

from .staging import gzip_bytes


def install_changelog(pkg, staging):
    # A native package (a version without a Debian revision) has changelog.gz, others
    # changelog.Debian.gz.
    name = "changelog.Debian.gz" if "-" in pkg.version else "changelog.gz"
    staging.file(f"/usr/share/doc/{pkg.name}/{name}", gzip_bytes(
        f"{pkg.name} ({pkg.version}) unstable; urgency=medium\n\n  * Release {pkg.version}.\n\n"
        f" -- {pkg.v['maintainer']}  {pkg.date:%a, %d %b %Y %H:%M:%S +0000}\n"))
