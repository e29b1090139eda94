"""The fixture of every test of make-javafx-deb: a vendor's build tree."""

import pytest

from make_javafx_deb.testing import Vendor


@pytest.fixture
def vendor(tmp_path):
    return Vendor(tmp_path)
