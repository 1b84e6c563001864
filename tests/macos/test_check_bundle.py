"""check_bundle.py on bundles made of real Mach-O files: a sound bundle, and
one bundle for each thing it must find."""

import struct
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

import check_bundle
import icns
from bundles import make_bundle, plist, universal

SCRIPT = Path(check_bundle.__file__)
EXECUTABLE = "MacOS/vellquarn-bootstrapper"
FRAMEWORK = "Frameworks/libvq.dylib"
X86 = "x86_64-macos.11.0"


@pytest.fixture(scope="session")
def binaries(linker):
    """Executables and libraries by name, each linked once for the session."""
    rpath_library = linker.library(X86, "@rpath/libvq.dylib")
    outside_library = linker.library(X86, "/usr/local/opt/openssl@3/lib/libcrypto.3.dylib")
    beside_library = linker.library(X86, "@executable_path/../Frameworks/libvq.dylib")
    return {
        "library": rpath_library,
        "library for macOS 12": linker.library("x86_64-macos.12.0", "@rpath/libvq.dylib"),
        "program": linker.program(X86, rpath_library, rpath="@executable_path/../Frameworks"),
        "program linking beside itself": linker.program(X86, beside_library),
        "program alone": linker.program(X86),
        "program for macOS 12": linker.program("x86_64-macos.12.0"),
        "arm64 program": linker.program("aarch64-macos.11.0"),
        "program linking outside": linker.program(X86, outside_library),
        "program searching outside": linker.program(X86, rpath_library,
                                                    rpath="/opt/homebrew/lib"),
    }


def png_header(size):
    """Just enough of a PNG image for its size to be read."""
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    body = b"IHDR" + header
    return (icns.PNG_SIGNATURE + struct.pack(">I", len(header)) + body
            + struct.pack(">I", zlib.crc32(body)))


def icon(*entries):
    """An .icns of (type, pixel size of its PNG) entries."""
    body = b""
    for kind, size in entries:
        data = png_header(size)
        body += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


SOUND = [
    ("library found through the program's search path",
     {EXECUTABLE: "program", FRAMEWORK: "library"}),
    ("library named beside the program", {EXECUTABLE: "program linking beside itself",
                                          FRAMEWORK: "library"}),
    ("no library of its own", {EXECUTABLE: "program alone"}),
]


@pytest.mark.parametrize("name, files", SOUND, ids=[case[0] for case in SOUND])
def test_sound_bundle_passes(name, files, binaries, tmp_path):
    bundle = make_bundle(tmp_path, plist(), {path: binaries[kind] for path, kind in files.items()})
    run = subprocess.run([sys.executable, SCRIPT, bundle], capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


APP = "Contents/MacOS/vellquarn-bootstrapper"
PLIST = "Contents/Info.plist"
ICON = "Contents/Resources/vellquarn.icns"
GOOD_FILES = {EXECUTABLE: "program", FRAMEWORK: "library"}
CUT_ICON = icon((b"ic08", 256), (b"ic09", 512), (b"ic10", 1024))

# name, Info.plist changes, files (None: the sound ones), icon (None: the
# project's), every line expected
FINDINGS = [
    ("arm64 program", {}, {EXECUTABLE: "arm64 program"}, None,
     [f"{APP}: Mach-O for arm64, not x86_64 only"]),
    ("universal program", {}, {EXECUTABLE: ("program alone", "arm64 program")}, None,
     [f"{APP}: universal for x86_64, arm64, not x86_64 only"]),
    ("program asks for a newer macOS", {}, {EXECUTABLE: "program for macOS 12"}, None,
     [f"{APP}: x86_64 needs macOS 12.0, newer than LSMinimumSystemVersion 11.0"]),
    ("library asks for a newer macOS", {}, {**GOOD_FILES, FRAMEWORK: "library for macOS 12"},
     None,
     ["Contents/Frameworks/libvq.dylib: x86_64 needs macOS 12.0, newer than "
      "LSMinimumSystemVersion 11.0"]),
    ("library linked from outside", {}, {EXECUTABLE: "program linking outside"}, None,
     [f"{APP}: links /usr/local/opt/openssl@3/lib/libcrypto.3.dylib from outside the bundle"]),
    ("library found only outside", {}, {EXECUTABLE: "program searching outside",
                                        FRAMEWORK: "library"}, None,
     [f"{APP}: links @rpath/libvq.dylib from outside the bundle "
      "(search path /opt/homebrew/lib)"]),
    ("library missing from the bundle", {}, {EXECUTABLE: "program"}, None,
     [f"{APP}: links @rpath/libvq.dylib, which the bundle lacks"]),
    ("library named beside the program missing", {},
     {EXECUTABLE: "program linking beside itself"}, None,
     [f"{APP}: links @executable_path/../Frameworks/libvq.dylib, which the bundle lacks"]),
    ("no identifier", {"CFBundleIdentifier": None}, None, None,
     [f"{PLIST}: CFBundleIdentifier is missing"]),
    ("no version", {"CFBundleVersion": None}, None, None,
     [f"{PLIST}: CFBundleVersion is missing"]),
    ("empty short version", {"CFBundleShortVersionString": ""}, None, None,
     [f"{PLIST}: CFBundleShortVersionString is missing"]),
    ("no executable named", {"CFBundleExecutable": None}, None, None,
     [f"{PLIST}: CFBundleExecutable is missing"]),
    ("executable named but missing", {"CFBundleExecutable": "Vellquarn"}, None, None,
     [f"{PLIST}: CFBundleExecutable names Contents/MacOS/Vellquarn, which is missing"]),
    ("no high resolution", {"NSHighResolutionCapable": None}, None, None,
     [f"{PLIST}: NSHighResolutionCapable is not true (the window would be drawn at half "
      "resolution on Retina screens)"]),
    ("high resolution off", {"NSHighResolutionCapable": False}, None, None,
     [f"{PLIST}: NSHighResolutionCapable is not true (the window would be drawn at half "
      "resolution on Retina screens)"]),
    ("no minimum macOS", {"LSMinimumSystemVersion": None}, None, None,
     [f"{PLIST}: LSMinimumSystemVersion is missing"]),
    ("minimum macOS not a version", {"LSMinimumSystemVersion": "Catalina"}, None, None,
     [f"{PLIST}: LSMinimumSystemVersion 'Catalina' is not a version"]),
    ("no Russian", {"CFBundleLocalizations": ["en"]}, None, None,
     [f"{PLIST}: CFBundleLocalizations lacks ru"]),
    ("no localizations", {"CFBundleLocalizations": None}, None, None,
     [f"{PLIST}: CFBundleLocalizations lacks en", f"{PLIST}: CFBundleLocalizations lacks ru"]),
    ("icon of small images only", {}, None,
     icon((b"icp4", 16), (b"icp5", 32), (b"ic07", 128)),
     [f"{ICON}: no 256, 512, 1024 pixel image (the icon is blurry on Retina screens)"]),
    ("icon without 1024", {}, None, icon((b"ic07", 128), (b"ic08", 256), (b"ic09", 512)),
     [f"{ICON}: no 1024 pixel image (the icon is blurry on Retina screens)"]),
    ("icon whose 1024 type holds 512", {}, None,
     icon((b"ic08", 256), (b"ic09", 512), (b"ic10", 512)),
     [f"{ICON}: ic10 holds a 512x512 image, not 1024x1024",
      f"{ICON}: no 1024 pixel image (the icon is blurry on Retina screens)"]),
    ("icon cut short", {}, None, CUT_ICON[:-5],
     [f"{ICON}: header says {len(CUT_ICON)} bytes, the file has {len(CUT_ICON) - 5}"]),
    ("icon not named", {"CFBundleIconFile": None}, None, None,
     [f"{PLIST}: CFBundleIconFile is missing"]),
    ("icon named but missing", {"CFBundleIconFile": "other"}, None, None,
     ["Contents/Resources/other.icns: missing (named by CFBundleIconFile)"]),
]


@pytest.mark.parametrize("name, changes, files, icon_bytes, expected", FINDINGS,
                         ids=[case[0] for case in FINDINGS])
def test_each_fault_is_one_finding(name, changes, files, icon_bytes, expected, binaries,
                                   tmp_path):
    contents = {}
    for path, kind in (files or GOOD_FILES).items():
        if isinstance(kind, tuple):
            contents[path] = universal(*(binaries[part] for part in kind))
        else:
            contents[path] = binaries[kind]
    bundle = make_bundle(tmp_path, plist(**changes), contents, icon_bytes)
    run = subprocess.run([sys.executable, SCRIPT, bundle], capture_output=True, text=True,
                         timeout=60)
    assert (run.returncode, run.stdout.splitlines(), run.stderr) == (1, expected, "")


def test_findings_of_several_faults_come_in_a_stable_order(binaries, tmp_path):
    bundle = make_bundle(tmp_path, plist(CFBundleLocalizations=["ru"]),
                         {EXECUTABLE: binaries["arm64 program"],
                          "MacOS/helper": binaries["program"]},
                         icon((b"ic10", 1024)))
    assert check_bundle.check(bundle) == [
        f"{PLIST}: CFBundleLocalizations lacks en",
        f"{ICON}: no 256, 512 pixel image (the icon is blurry on Retina screens)",
        "Contents/MacOS/helper: links @rpath/libvq.dylib, which the bundle lacks",
        f"{APP}: Mach-O for arm64, not x86_64 only",
    ]


UNREADABLE = [
    ("not a folder", lambda folder: folder / "missing.app", "not a folder"),
    ("no Info.plist", lambda folder: (folder / "Empty.app").mkdir() or folder / "Empty.app",
     "no Info.plist: not an application bundle"),
    ("Info.plist not a plist",
     lambda folder: make_bundle(folder, b"<plist><dict><key>", {}), "unreadable Info.plist"),
]


@pytest.mark.parametrize("name, make, reason", UNREADABLE, ids=[case[0] for case in UNREADABLE])
def test_unreadable_bundle_is_one_line_on_standard_error(name, make, reason, tmp_path):
    bundle = make(tmp_path)
    run = subprocess.run([sys.executable, SCRIPT, bundle], capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 2 and run.stdout == ""
    lines = run.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("check_bundle: ") and reason in lines[0]
    assert str(bundle) in lines[0]


def test_the_projects_icon_has_every_size_at_1x_and_2x():
    entries = icns.read_icns((Path(__file__).resolve().parents[2] / "resources" / "macos"
                              / "vellquarn.icns").read_bytes())
    found = {kind.decode(): icns.png_size(payload) for kind, size, payload in entries}
    assert found == {kind.decode(): (size, size) for kind, size in
                     ((k, icns.PNG_TYPES[k]) for k in icns.WRITTEN_TYPES)}
