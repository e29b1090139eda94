"""The fixtures of the tests of make-javafx-deb and publish-javafx-repo: a vendor's build tree, keys."""

import pytest

from make_javafx_deb.testing import Vendor, end_agents, make_keys


@pytest.fixture
def vendor(tmp_path):
    return Vendor(tmp_path)


@pytest.fixture(scope="session")
def gnupg(tmp_path_factory):
    """Keys made for the tests, as gpg makes them: see testing.make_keys. The agents that gpg
    starts end with the tests."""
    home, public_only = tmp_path_factory.mktemp("gnupg"), tmp_path_factory.mktemp("gnupg-public")
    home.chmod(0o700)
    public_only.chmod(0o700)
    try:
        yield make_keys(home, public_only)
    finally:
        end_agents(home, public_only)
