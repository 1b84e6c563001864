"""The fix-up steps of the bundle recipe (scripts/macos/fixups.py) run here
with LLVM's Mach-O tools in place of Apple's, on a bundle as a build and a
deployment that left work undone would give it, then the bundle checker on
the result."""

import os
import subprocess
import sys
from pathlib import Path

import pytest

import check_bundle
from bundles import make_bundle, plist, qt_files, universal
from llvm_tools import tool

SCRIPT = Path(check_bundle.__file__).with_name("fixups.py")
X86 = "x86_64-macos.11.0"
ARM = "aarch64-macos.11.0"
OPENSSL_LIKE = "/opt/vq/lib/libvq.dylib"  # an absolute name, as a self-built OpenSSL gives
BUILD_RPATH = "/opt/homebrew/lib"
APP = "Contents/MacOS/vellquarn-bootstrapper"
LIBRARY = "Contents/Frameworks/libvq.dylib"
PLUGIN = "Contents/PlugIns/platforms/libqcocoa.dylib"
FRAMEWORKS = "@executable_path/../Frameworks"


@pytest.fixture(scope="module")
def llvm():
    return {"INSTALL_NAME_TOOL": tool("llvm-install-name-tool"), "LIPO": tool("llvm-lipo"),
            "OTOOL": tool("llvm-otool")}


@pytest.fixture(scope="module")
def parts(linker):
    """The pieces of an undone bundle, linked once."""
    absolute = linker.library(X86, OPENSSL_LIKE)
    through_rpath = linker.library(X86, "@rpath/libvq.dylib")
    return {
        # The program links the library by its absolute name and searches
        # the build's folder, as a build tree's executable does.
        "program": linker.program(X86, absolute, rpath=BUILD_RPATH),
        # The library as it was copied: universal, still named where it was.
        "library": universal(absolute, linker.library(ARM, OPENSSL_LIKE)),
        # A plugin that finds the library through @rpath, as Qt's do.
        "plugin": linker.library(X86, "libqcocoa.dylib", library_bytes=through_rpath),
    }


def undone_bundle(folder, parts):
    return make_bundle(folder, plist(), {"MacOS/vellquarn-bootstrapper": parts["program"],
                                         "Frameworks/libvq.dylib": parts["library"],
                                         **qt_files(parts["plugin"])})


def fix_up(bundle, tools):
    return subprocess.run([sys.executable, SCRIPT, bundle], capture_output=True, text=True,
                          timeout=600, env={**os.environ, **tools})


def otool(tools, *arguments):
    return subprocess.run([tools["OTOOL"], *map(str, arguments)], capture_output=True,
                          text=True, timeout=60, check=True).stdout


def test_fix_ups_leave_a_bundle_the_checker_accepts(parts, llvm, tmp_path):
    bundle = undone_bundle(tmp_path, parts)
    assert check_bundle.check(bundle) == [
        f"{LIBRARY}: universal for x86_64, arm64, not x86_64 only",
        f"{APP}: links {OPENSSL_LIKE} from outside the bundle",
        f"{PLUGIN}: links @rpath/libvq.dylib from outside the bundle "
        f"(search path {BUILD_RPATH})",
    ]

    run = fix_up(bundle, llvm)
    assert (run.returncode, run.stderr) == (0, "")
    assert run.stdout.splitlines() == [
        f"{LIBRARY}: thinned to x86_64 (was x86_64, arm64)",
        f"{LIBRARY}: its name {OPENSSL_LIKE} made {FRAMEWORKS}/libvq.dylib",
        f"{APP}: search path {BUILD_RPATH} dropped",
        f"{APP}: {OPENSSL_LIKE} named {FRAMEWORKS}/libvq.dylib",
        f"{APP}: search path {FRAMEWORKS} added",
    ]
    assert check_bundle.check(bundle) == []

    # LLVM's own reader agrees, and the tools kept every file signed.
    program = bundle / APP
    assert f"{FRAMEWORKS}/libvq.dylib" in otool(llvm, "-L", program)
    commands = otool(llvm, "-l", program)
    assert BUILD_RPATH not in commands and f"path {FRAMEWORKS}" in commands
    assert "LC_CODE_SIGNATURE" in commands
    assert subprocess.run([llvm["LIPO"], "-archs", bundle / LIBRARY], capture_output=True,
                          text=True, timeout=60).stdout.split() == ["x86_64"]

    # A second run finds nothing left to do.
    again = fix_up(bundle, llvm)
    assert (again.returncode, again.stdout, again.stderr) == (0, "", "")


def test_a_failing_tool_is_status_1_naming_it(parts, llvm, tmp_path):
    bundle = undone_bundle(tmp_path, parts)
    run = fix_up(bundle, {**llvm, "LIPO": str(tmp_path / "no-lipo")})
    assert run.returncode == 1 and run.stdout == ""
    assert run.stderr.startswith(f"fixups: {tmp_path / 'no-lipo'}: cannot run")


@pytest.mark.parametrize("make, message", [
    (lambda folder: folder / "missing.app", "not a folder"),
    (lambda folder: make_bundle(folder, b"not a plist", {}), "not an application bundle"),
], ids=["no folder", "no Info.plist"])
def test_not_a_bundle_is_status_2(make, message, llvm, tmp_path):
    run = fix_up(make(tmp_path), llvm)
    assert run.returncode == 2 and run.stdout == "" and message in run.stderr
