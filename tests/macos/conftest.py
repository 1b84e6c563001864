"""The session's Mach-O linker and Developer ID signer (tests/macos/bundles.py,
tests/macos/signatures.py)."""

import pytest

from bundles import Linker
from signatures import Signer


@pytest.fixture(scope="session")
def linker(tmp_path_factory):
    return Linker(tmp_path_factory.mktemp("zig"))


@pytest.fixture(scope="session")
def signer(tmp_path_factory):
    return Signer(tmp_path_factory.mktemp("developer-id"))
