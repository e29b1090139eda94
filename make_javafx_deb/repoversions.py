"""Which packages a repository takes and which it keeps, of either kind: one content for each
name, version and architecture, and of each name and architecture the highest versions."""

from .errors import Refusal


def new_packages(given, published, content, conflict):
    """The GIVEN packages that PUBLISHED ({key: package}) lacks. One whose CONTENT (a function of
    a package) is that of another of its name and architecture is that other: a rebuild that
    changed nothing. With any other of its name and architecture, CONFLICT(other, package) says
    why both cannot stand, refused, or None."""
    new = {}
    for package in given:
        for other in list(new.values()) + list(published.values()):
            if (other.name, other.arch) != (package.name, package.arch):
                continue
            if content(other) == content(package):
                break
            refusal = conflict(other, package)
            if refusal:
                raise Refusal(refusal)
        else:
            new[package.key] = package
    return list(new.values())


def highest(packages, keep, version):
    """Of each name and architecture, the KEEP highest versions (all without KEEP); VERSION is
    the key that orders a package's version."""
    groups = {}
    for package in packages:
        groups.setdefault((package.name, package.arch), []).append(package)
    result = []
    for group in groups.values():
        group.sort(key=version, reverse=True)
        result += group[:keep] if keep else group
    return result
