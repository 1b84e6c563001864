"""check_bundle.py on bundles made of real Mach-O files: a sound bundle, and
one bundle for each thing it must find. x86-64 files are signed ad hoc by
their linker; the Developer ID signatures are tests/macos/signatures.py's."""

import struct
import subprocess
import sys
import zlib
from pathlib import Path

import pytest

import check_bundle
import icns
import signatures
from bundles import COCOA_PLUGIN, Link, make_bundle, plist, qt_files, universal

SCRIPT = Path(check_bundle.__file__)
EXECUTABLE = "MacOS/vellquarn-bootstrapper"
FRAMEWORK = "Frameworks/libvq.dylib"
X86 = "x86_64-macos.11.0"
GET_TASK_ALLOW = "com.apple.security.get-task-allow"


@pytest.fixture(scope="session")
def binaries(linker, signer):
    """Executables and libraries by name, each linked once for the session."""
    rpath_library = linker.library(X86, "@rpath/libvq.dylib")
    outside_library = linker.library(X86, "/usr/local/opt/openssl@3/lib/libcrypto.3.dylib")
    beside_library = linker.library(X86, "@executable_path/../Frameworks/libvq.dylib")
    program = linker.program(X86, rpath_library, rpath="@executable_path/../Frameworks")
    plugin = linker.library(X86, "libqcocoa.dylib")
    found = {
        "library": rpath_library,
        "library for macOS 12": linker.library("x86_64-macos.12.0", "@rpath/libvq.dylib"),
        "program": program,
        "program linking beside itself": linker.program(X86, beside_library),
        "program alone": linker.program(X86),
        "program for macOS 12": linker.program("x86_64-macos.12.0"),
        "arm64 program": linker.program("aarch64-macos.11.0"),
        "program linking outside": linker.program(X86, outside_library),
        "program searching outside": linker.program(X86, rpath_library,
                                                    rpath="/opt/homebrew/lib"),
        "unsigned program": linker.program(X86, signed=False),
        "program built with the 10.8 SDK": linker.program(X86, sdk="10.8"),
        "program for 10.13 built with the 10.8 SDK": linker.program("x86_64-macos.10.13",
                                                                    sdk="10.8"),
        "plugin": plugin,
        "program signed ad hoc with the hardened runtime": signatures.sign(
            program, signer, ad_hoc=True, runtime=True),
        "damaged signature": damaged_signature(program),
        "cut signature": program[:signatures.signature_of(program)[1] + 20],
    }
    developer_id = {
        "program": program, "library": rpath_library, "plugin": plugin,
        "program of another team": program,
    }
    for name, data in developer_id.items():
        team = "OTHERTEAM9" if "another team" in name else signatures.TEAM
        found[f"{name}, Developer ID"] = signatures.sign(data, signer, team=team)
    found.update({
        "program, Developer ID without a Team ID": signatures.sign(program, signer, team=None),
        "program, Developer ID without the hardened runtime": signatures.sign(
            program, signer, runtime=False),
        "program, Developer ID without a timestamp": signatures.sign(
            program, signer, timestamp=False),
        "program, Developer ID with get-task-allow": signatures.sign(
            program, signer, entitlements={GET_TASK_ALLOW: True}),
        "program, Developer ID with get-task-allow in DER": signatures.sign(
            program, signer, der_entitlements=signatures.der_entitlements(GET_TASK_ALLOW, True)),
        "program, Developer ID with get-task-allow false": signatures.sign(
            program, signer, entitlements={GET_TASK_ALLOW: False},
            der_entitlements=signatures.der_entitlements(GET_TASK_ALLOW, False)),
    })
    return found


def damaged_signature(data):
    """The Mach-O data with its signature's magic number zeroed."""
    offset = signatures.signature_of(data)[1]
    return data[:offset] + b"\0" * 4 + data[offset + 4:]


def files_of(binaries, files):
    """{path under Contents: bytes} of {path: binary name, (names) for a
    universal file, a Link, or bytes}."""
    contents = {}
    for path, kind in files.items():
        if isinstance(kind, tuple):
            contents[path] = universal(*(binaries[part] for part in kind))
        elif isinstance(kind, (Link, bytes)):
            contents[path] = kind
        else:
            contents[path] = binaries[kind]
    return contents


def run_checker(bundle, *options):
    return subprocess.run([sys.executable, SCRIPT, *options, bundle], capture_output=True,
                          text=True, timeout=60)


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


QT = {COCOA_PLUGIN: "plugin", "Resources/qt.conf": qt_files(b"")["Resources/qt.conf"]}
AD_HOC_NOTE = check_bundle.AD_HOC_NOTE + "\n"

SOUND = [
    ("library found through the program's search path",
     {EXECUTABLE: "program", FRAMEWORK: "library"}),
    ("library named beside the program", {EXECUTABLE: "program linking beside itself",
                                          FRAMEWORK: "library"}),
    ("no library of its own", {EXECUTABLE: "program alone"}),
    ("a framework's own links", {EXECUTABLE: "program", FRAMEWORK: Link("libvq.1.dylib"),
                                 "Frameworks/libvq.1.dylib": "library"}),
]


@pytest.mark.parametrize("name, files", SOUND, ids=[case[0] for case in SOUND])
def test_sound_bundle_signed_ad_hoc_passes_and_says_so(name, files, binaries, tmp_path):
    bundle = make_bundle(tmp_path, plist(), files_of(binaries, {**QT, **files}))
    run = run_checker(bundle)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", AD_HOC_NOTE)


DEVELOPER_ID = {EXECUTABLE: "program, Developer ID", FRAMEWORK: "library, Developer ID",
                COCOA_PLUGIN: "plugin, Developer ID"}


@pytest.mark.parametrize("options", [[], ["--release"]], ids=["default", "release"])
def test_release_bundle_signed_with_a_developer_id_passes(options, binaries, tmp_path):
    bundle = make_bundle(tmp_path, plist(), files_of(binaries, {**QT, **DEVELOPER_ID}))
    run = run_checker(bundle, *options)
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


def test_openssl_reads_the_timestamp_of_the_developer_id_fixture(binaries, signer):
    """The fixtures' CMS blobs as OpenSSL reads them: the timestamp token
    among the signer's unsigned attributes, in codesign's BER form."""
    stamped = signatures.with_timestamp(signer.cms(b"content"), ber=True)
    assert stamped[:2] == b"\x30\x80"
    assert "id-smime-aa-timeStampToken" in signatures.print_cms(stamped)
    assert "id-smime-aa-timeStampToken" not in signatures.print_cms(signer.cms(b"content"))


APP = "Contents/MacOS/vellquarn-bootstrapper"
PLIST = "Contents/Info.plist"
ICON = "Contents/Resources/vellquarn.icns"
LIBRARY = "Contents/Frameworks/libvq.dylib"
GOOD_FILES = {EXECUTABLE: "program", FRAMEWORK: "library"}
CUT_ICON = icon((b"ic08", 256), (b"ic09", 512), (b"ic10", 1024))
NOTARY = "(the notary service refuses it)"

# name, Info.plist changes, files (None: the sound ones; a dict is laid over
# them, and a None in it drops the file), icon (None: the project's), every
# line expected
FINDINGS = [
    ("arm64 program", {}, {EXECUTABLE: "arm64 program"}, None,
     [f"{APP}: Mach-O for arm64, not x86_64 only"]),
    ("universal program", {}, {EXECUTABLE: ("program", "arm64 program")}, None,
     [f"{APP}: universal for x86_64, arm64, not x86_64 only"]),
    ("program asks for a newer macOS", {}, {EXECUTABLE: "program for macOS 12"}, None,
     [f"{APP}: x86_64 needs macOS 12.0, newer than LSMinimumSystemVersion 11.0"]),
    ("library asks for a newer macOS", {}, {FRAMEWORK: "library for macOS 12"}, None,
     [f"{LIBRARY}: x86_64 needs macOS 12.0, newer than LSMinimumSystemVersion 11.0"]),
    ("SDK older than 10.9 (LC_BUILD_VERSION)", {},
     {EXECUTABLE: "program built with the 10.8 SDK", FRAMEWORK: None}, None,
     [f"{APP}: x86_64 was built with the macOS 10.8 SDK, older than 10.9 {NOTARY}"]),
    ("SDK older than 10.9 (LC_VERSION_MIN_MACOSX)", {},
     {EXECUTABLE: "program for 10.13 built with the 10.8 SDK", FRAMEWORK: None}, None,
     [f"{APP}: x86_64 was built with the macOS 10.8 SDK, older than 10.9 {NOTARY}"]),
    ("library linked from outside", {}, {EXECUTABLE: "program linking outside", FRAMEWORK: None},
     None,
     [f"{APP}: links /usr/local/opt/openssl@3/lib/libcrypto.3.dylib from outside the bundle"]),
    ("library found only outside", {}, {EXECUTABLE: "program searching outside"}, None,
     [f"{APP}: links @rpath/libvq.dylib from outside the bundle "
      "(search path /opt/homebrew/lib)"]),
    ("library missing from the bundle", {}, {FRAMEWORK: None}, None,
     [f"{APP}: links @rpath/libvq.dylib, which the bundle lacks"]),
    ("library named beside the program missing", {},
     {EXECUTABLE: "program linking beside itself", FRAMEWORK: None}, None,
     [f"{APP}: links @executable_path/../Frameworks/libvq.dylib, which the bundle lacks"]),
    ("Mach-O file under Resources", {}, {"Resources/helper.dylib": "library"}, None,
     ["Contents/Resources/helper.dylib: Mach-O file under Contents/Resources, which codesign "
      "seals as data (code belongs in MacOS, Frameworks or PlugIns)"]),
    ("no Cocoa platform plugin", {}, {COCOA_PLUGIN: None}, None,
     [f"Contents/{COCOA_PLUGIN}: missing (Qt's Cocoa platform plugin: without it no window "
      "opens)"]),
    ("no qt.conf", {}, {"Resources/qt.conf": None}, None,
     ["Contents/Resources/qt.conf: missing (without it Qt looks for its plugins outside the "
      "bundle)"]),
    ("unsigned program", {}, {EXECUTABLE: "unsigned program", FRAMEWORK: None}, None,
     [f"{APP}: x86_64 is not signed (no LC_CODE_SIGNATURE)"]),
    ("damaged signature", {}, {EXECUTABLE: "damaged signature"}, None,
     [f"{APP}: x86_64 has a damaged code signature: not an embedded signature (magic 0x0)"]),
    ("signature past the end of the file", {}, {EXECUTABLE: "cut signature"},
     None, [f"{APP}: damaged Mach-O file: the code signature runs past the end of the slice"]),
    ("ad hoc with the hardened runtime", {},
     {EXECUTABLE: "program signed ad hoc with the hardened runtime"}, None,
     [f"{APP}: x86_64 is signed ad hoc with the hardened runtime, whose library validation "
      "refuses every library: ad hoc has no Team ID"]),
    ("Team IDs differ", {}, {**DEVELOPER_ID, FRAMEWORK: "library"}, None,
     [f"{LIBRARY}: x86_64 has Team ID none (ad hoc), the executable {signatures.TEAM}"]),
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


def bundle_with(tmp_path, binaries, changes=None, files=None, icon_bytes=None, base=None):
    """A bundle of the sound files (or base) with files laid over them."""
    laid = {**QT, **(base or GOOD_FILES), **(files or {})}
    laid = {path: kind for path, kind in laid.items() if kind is not None}
    return make_bundle(tmp_path, plist(**(changes or {})), files_of(binaries, laid), icon_bytes)


@pytest.mark.parametrize("name, changes, files, icon_bytes, expected", FINDINGS,
                         ids=[case[0] for case in FINDINGS])
def test_each_fault_is_one_finding(name, changes, files, icon_bytes, expected, binaries,
                                   tmp_path):
    bundle = bundle_with(tmp_path, binaries, changes, files, icon_bytes)
    run = run_checker(bundle)
    assert (run.returncode, run.stdout.splitlines()) == (1, expected)
    assert run.stderr in ("", AD_HOC_NOTE)


# What --release refuses and the default mode lets through, on a bundle
# otherwise signed with a Developer ID: name, the executable, every line.
RELEASE_FINDINGS = [
    ("signed ad hoc", "program",
     [f"{APP}: x86_64 is signed ad hoc, not with a Developer ID",
      f"{LIBRARY}: x86_64 has Team ID {signatures.TEAM}, the executable none (ad hoc)",
      f"Contents/{COCOA_PLUGIN}: x86_64 has Team ID {signatures.TEAM}, the executable "
      "none (ad hoc)"]),
    ("no Team ID", "program, Developer ID without a Team ID",
     [f"{APP}: x86_64's signature names no Team ID (not a Developer ID signature)",
      f"{LIBRARY}: x86_64 has Team ID {signatures.TEAM}, the executable none",
      f"Contents/{COCOA_PLUGIN}: x86_64 has Team ID {signatures.TEAM}, the executable none"]),
    ("no hardened runtime", "program, Developer ID without the hardened runtime",
     [f"{APP}: x86_64 is signed without the hardened runtime {NOTARY}"]),
    ("no secure timestamp", "program, Developer ID without a timestamp",
     [f"{APP}: x86_64's signature has no secure timestamp {NOTARY}"]),
    ("get-task-allow", "program, Developer ID with get-task-allow",
     [f"{APP}: x86_64 has the {GET_TASK_ALLOW} entitlement {NOTARY}"]),
    ("get-task-allow in DER only", "program, Developer ID with get-task-allow in DER",
     [f"{APP}: x86_64 has the {GET_TASK_ALLOW} entitlement {NOTARY}"]),
]


@pytest.mark.parametrize("name, executable, expected", RELEASE_FINDINGS,
                         ids=[case[0] for case in RELEASE_FINDINGS])
def test_release_refuses_what_the_notary_service_refuses(name, executable, expected, binaries,
                                                         tmp_path):
    bundle = bundle_with(tmp_path, binaries, files={EXECUTABLE: executable}, base=DEVELOPER_ID)
    release = run_checker(bundle, "--release")
    assert (release.returncode, release.stdout.splitlines()) == (1, expected)
    # Without --release only the Team IDs matter, which differ when the
    # executable has none.
    default = run_checker(bundle)
    assert default.stdout.splitlines() == [line for line in expected if "has Team ID" in line]


def test_get_task_allow_false_is_no_finding(binaries, tmp_path):
    bundle = bundle_with(tmp_path, binaries, base=DEVELOPER_ID,
                         files={EXECUTABLE: "program, Developer ID with get-task-allow false"})
    run = run_checker(bundle, "--release")
    assert (run.returncode, run.stdout, run.stderr) == (0, "", "")


def test_a_link_that_leads_out_of_the_bundle_counts_as_outside(binaries, tmp_path):
    """A library in Frameworks that is a link to one in /usr/local: it is
    there, and passes by its path, but dyld loads the file outside."""
    elsewhere = tmp_path / "usr" / "local" / "lib" / "libvq.dylib"
    elsewhere.parent.mkdir(parents=True)
    elsewhere.write_bytes(binaries["library"])
    bundle = bundle_with(tmp_path, binaries, files={FRAMEWORK: Link(elsewhere)})
    run = run_checker(bundle)
    assert (run.returncode, run.stdout.splitlines()) == (1, [
        f"{APP}: links @rpath/libvq.dylib from outside the bundle ({LIBRARY} leads to "
        f"{elsewhere})"])


def test_findings_of_several_faults_come_in_a_stable_order(binaries, tmp_path):
    bundle = bundle_with(tmp_path, binaries, {"CFBundleLocalizations": ["ru"]},
                         {EXECUTABLE: "arm64 program", FRAMEWORK: None,
                          "MacOS/helper": "program", "Resources/qt.conf": None},
                         icon((b"ic10", 1024)))
    assert check_bundle.check(bundle) == [
        f"{PLIST}: CFBundleLocalizations lacks en",
        f"{ICON}: no 256, 512 pixel image (the icon is blurry on Retina screens)",
        "Contents/Resources/qt.conf: missing (without it Qt looks for its plugins outside the "
        "bundle)",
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
    run = run_checker(bundle)
    assert run.returncode == 2 and run.stdout == ""
    lines = run.stderr.splitlines()
    assert len(lines) == 1 and lines[0].startswith("check_bundle: ") and reason in lines[0]
    assert str(bundle) in lines[0]


def test_a_bad_command_line_is_status_2(tmp_path):
    run = run_checker(tmp_path, "--frobnicate")
    assert run.returncode == 2 and run.stdout == "" and "--frobnicate" in run.stderr


def test_the_projects_icon_has_every_size_at_1x_and_2x():
    entries = icns.read_icns((Path(__file__).resolve().parents[2] / "resources" / "macos"
                              / "vellquarn.icns").read_bytes())
    found = {kind.decode(): icns.png_size(payload) for kind, size, payload in entries}
    assert found == {kind.decode(): (size, size) for kind, size in
                     ((k, icns.PNG_TYPES[k]) for k in icns.WRITTEN_TYPES)}
