"""The session's Mach-O linker (tests/macos/bundles.py)."""

import pytest

from bundles import Linker


@pytest.fixture(scope="session")
def linker(tmp_path_factory):
    return Linker(tmp_path_factory.mktemp("zig"))
