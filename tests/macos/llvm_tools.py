"""LLVM's Mach-O tools from Debian (packages lld-14 and llvm, which
scripts/install-deps.sh installs): ld64.lld links and signs x86-64 Mach-O
ad hoc, and llvm-install-name-tool, llvm-lipo and llvm-otool do what
install_name_tool, lipo and otool do on a Mac. Debian names them with their
version (ld64.lld-14) and keeps the plain names in /usr/lib/llvm-14/bin."""

import glob
import re
import shutil

import pytest

INSTALL_HINT = "install Debian's lld-14 and llvm (scripts/install-deps.sh)"


def _version(path):
    found = re.search(r"(\d+)(?:/bin/[^/]*)?$", path)
    return int(found.group(1)) if found else 0


def tool(name):
    """The path of an LLVM tool by its plain name; fails the test when none
    is installed."""
    found = shutil.which(name)
    if found:
        return found
    candidates = glob.glob(f"/usr/bin/{name}-[0-9]*") + glob.glob(f"/usr/lib/llvm-*/bin/{name}")
    candidates.sort(key=_version, reverse=True)
    if not candidates:
        pytest.fail(f"{name}: not found: {INSTALL_HINT}")
    return candidates[0]
