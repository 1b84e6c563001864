#!/usr/bin/env python3
"""Checks a macOS application bundle before it ships. Standard library
only: it runs on a Mac or on Linux.

    python3 scripts/macos/check_bundle.py [--release] build/macos/Vellquarn.app

One line per finding on standard output, "<file in the bundle>: <what>":

- a Mach-O file that is not x86-64 only (another architecture, or a
  universal file), or one under Contents/Resources (codesign seals that
  folder as data, not as code);
- a Mach-O file whose load commands ask for a newer macOS than the
  Info.plist's LSMinimumSystemVersion, or that was built with an SDK older
  than 10.9 (the notary service refuses it);
- a library linked from outside the bundle, other than the system's own
  (/usr/lib, /System/Library), or one the bundle lacks; a link inside the
  bundle counts where it leads: the hardened runtime's library validation
  refuses libraries not signed with the app;
- a Mach-O file without a code signature (LC_CODE_SIGNATURE), with a
  damaged one, signed ad hoc with the hardened runtime (library validation
  then refuses every library: an ad hoc signature has no Team ID), or with
  another Team ID than the executable's;
- with --release, what the notary service refuses: a signature that is not
  a Developer ID one (ad hoc, or without a Team ID), without the hardened
  runtime or a secure timestamp, or with the get-task-allow entitlement;
- no Cocoa platform plugin (Contents/PlugIns/platforms/libqcocoa.dylib) or
  no Contents/Resources/qt.conf: Qt opens no window without them;
- an Info.plist without CFBundleIdentifier, CFBundleVersion,
  CFBundleShortVersionString, CFBundleExecutable (naming a file in
  Contents/MacOS), NSHighResolutionCapable true, LSMinimumSystemVersion, or
  CFBundleLocalizations with en and ru;
- a bundle icon (.icns named by CFBundleIconFile) without 256, 512 and 1024
  pixel images, or whose images are not the size their type says.

Without --release an ad hoc signature is accepted, and a line on standard
error says so: it is enough to check the recipe on the Mac that built the
bundle, not to ship it.

Exit status: 0 the bundle is sound, 1 findings, 2 the bundle cannot be read
(one line on standard error naming the path) or the command line is wrong.
"""

import argparse
import os
import plistlib
import sys
from pathlib import Path

import codesign
import icns
import macho

PROGRAM = "check_bundle"
ARCHITECTURE = "x86_64"
SYSTEM_LIBRARY_FOLDERS = ("/usr/lib/", "/System/Library/")
REQUIRED_LOCALIZATIONS = ("en", "ru")
REQUIRED_ICON_SIZES = (256, 512, 1024)
OLDEST_SDK = (10, 9, 0)  # the notary service refuses binaries built with an older one
COCOA_PLUGIN = "Contents/PlugIns/platforms/libqcocoa.dylib"
QT_CONF = "Contents/Resources/qt.conf"
RESOURCES = "Contents/Resources"
AD_HOC_NOTE = (f"{PROGRAM}: signed ad hoc: enough to check the recipe on the Mac that built it; "
               "a release needs a Developer ID signature (--release)")


class Unreadable(Exception):
    """The bundle cannot be checked at all; the text names the path."""


def read_plist(bundle):
    path = bundle / "Contents" / "Info.plist"
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except FileNotFoundError:
        raise Unreadable(f"{path}: no Info.plist: not an application bundle") from None
    except OSError as error:
        raise Unreadable(f"{path}: unreadable Info.plist: {error.strerror}") from None
    try:
        info = plistlib.loads(data)
    except Exception as error:  # damaged XML or binary plists raise many kinds
        raise Unreadable(f"{path}: unreadable Info.plist: {' '.join(str(error).split())}") \
            from None
    if not isinstance(info, dict):
        raise Unreadable(f"{path}: the Info.plist is not a dictionary")
    return info


def nonempty_text(value):
    return isinstance(value, str) and value.strip() != ""


def plist_findings(bundle, info):
    """(findings, the macOS version the plist asks for or None)."""
    where = "Contents/Info.plist"
    findings = []
    for key in ("CFBundleIdentifier", "CFBundleVersion", "CFBundleShortVersionString",
                "CFBundleExecutable"):
        if not nonempty_text(info.get(key)):
            findings.append(f"{where}: {key} is missing")
    executable = info.get("CFBundleExecutable")
    if nonempty_text(executable) and not (bundle / "Contents" / "MacOS" / executable).is_file():
        findings.append(f"{where}: CFBundleExecutable names Contents/MacOS/{executable}, "
                        "which is missing")
    if info.get("NSHighResolutionCapable") is not True:
        findings.append(f"{where}: NSHighResolutionCapable is not true "
                        "(the window would be drawn at half resolution on Retina screens)")
    minimum = None
    text = info.get("LSMinimumSystemVersion")
    if not nonempty_text(text):
        findings.append(f"{where}: LSMinimumSystemVersion is missing")
    else:
        try:
            minimum = macho.parse_version(text)
        except ValueError:
            findings.append(f"{where}: LSMinimumSystemVersion {text!r} is not a version")
    localizations = info.get("CFBundleLocalizations")
    if not isinstance(localizations, list):
        localizations = []
    for language in REQUIRED_LOCALIZATIONS:
        if language not in localizations:
            findings.append(f"{where}: CFBundleLocalizations lacks {language}")
    return findings, minimum


def icon_findings(bundle, info):
    name = info.get("CFBundleIconFile")
    if not nonempty_text(name):
        return ["Contents/Info.plist: CFBundleIconFile is missing"]
    if not name.endswith(".icns"):
        name += ".icns"
    where = f"Contents/Resources/{name}"
    try:
        entries = icns.read_icns((bundle / where).read_bytes())
    except FileNotFoundError:
        return [f"{where}: missing (named by CFBundleIconFile)"]
    except OSError as error:
        return [f"{where}: unreadable: {error.strerror}"]
    except icns.BadIcns as error:
        return [f"{where}: {error}"]
    findings = []
    sizes = set()
    for kind, size, payload in entries:
        shown = kind.decode("latin-1")
        actual = icns.png_size(payload)
        if actual is not None and size is not None and actual != (size, size):
            findings.append(f"{where}: {shown} holds a {actual[0]}x{actual[1]} image, "
                            f"not {size}x{size}")
            continue
        if size is not None:
            sizes.add(size)
    missing = [str(size) for size in REQUIRED_ICON_SIZES if size not in sizes]
    if missing:
        findings.append(f"{where}: no {', '.join(missing)} pixel image "
                        "(the icon is blurry on Retina screens)")
    return findings


def expand(path, executable_folder, loader_folder):
    """A load path with @executable_path and @loader_path put in, or None
    when it starts with another @ word."""
    if path.startswith("@executable_path/"):
        return executable_folder / path[len("@executable_path/"):]
    if path.startswith("@loader_path/"):
        return loader_folder / path[len("@loader_path/"):]
    if path.startswith("@"):
        return None
    return Path(path)


def inside(path, bundle):
    """Whether path lies in the bundle once every link on the way is
    followed (the bundle's own path is resolved)."""
    resolved = Path(os.path.realpath(path))
    return resolved == bundle or bundle in resolved.parents


def link_out(path, bundle):
    """" (X leads to Y)" when path stands in the bundle but a link on the
    way leads out of it; "" otherwise."""
    stands = Path(os.path.normpath(path))
    if (stands == bundle or bundle in stands.parents) and not inside(stands, bundle):
        return f" ({stands.relative_to(bundle)} leads to {os.path.realpath(stands)})"
    return ""


def library_findings(where, file, slice_, bundle, executable_folder, executable_rpaths):
    """Findings for the libraries one slice links."""
    findings = []
    loader_folder = file.parent
    rpaths = list(slice_.rpaths) + [r for r in executable_rpaths if r not in slice_.rpaths]
    for library in slice_.libraries:
        if library.startswith(SYSTEM_LIBRARY_FOLDERS):
            continue
        if library.startswith("@rpath/"):
            rest = library[len("@rpath/"):]
            candidates = [expand(r, executable_folder, loader_folder) for r in rpaths]
            candidates = [c / rest for c in candidates if c is not None]
            if any(inside(c, bundle) and c.exists() for c in candidates):
                continue
            outside = [c for c in candidates if not inside(c, bundle)]
            if outside:
                reason = link_out(outside[0], bundle) or f" (search path {outside[0].parent})"
                findings.append(f"{where}: links {library} from outside the bundle{reason}")
            else:
                findings.append(f"{where}: links {library}, which the bundle lacks")
            continue
        target = expand(library, executable_folder, loader_folder)
        if target is None or not inside(target, bundle):
            reason = link_out(target, bundle) if target is not None else ""
            findings.append(f"{where}: links {library} from outside the bundle{reason}")
        elif not target.exists():
            findings.append(f"{where}: links {library}, which the bundle lacks")
    return findings


def macho_files(bundle):
    """(path, slices) of every Mach-O file in the bundle, in path order."""
    found = []
    try:
        for path in macho.files_in(bundle):
            data = path.read_bytes()
            try:
                found.append((path, macho.read_slices(data)))
            except macho.BadMachO as error:
                found.append((path, error))
    except OSError as error:
        raise Unreadable(f"{error.filename}: unreadable: {error.strerror}") from None
    return found


def team_text(signature):
    return signature.team or ("none (ad hoc)" if signature.ad_hoc else "none")


def signature_findings(where, slice_, release):
    """(findings about one slice's code signature, its Signature or None)."""
    arch = slice_.arch
    if slice_.signature is None:
        return [f"{where}: {arch} is not signed (no LC_CODE_SIGNATURE)"], None
    try:
        signature = codesign.read_signature(slice_.signature)
    except codesign.BadSignature as error:
        return [f"{where}: {arch} has a damaged code signature: {error}"], None
    findings = []
    if signature.ad_hoc and signature.hardened_runtime:
        findings.append(f"{where}: {arch} is signed ad hoc with the hardened runtime, whose "
                        "library validation refuses every library: ad hoc has no Team ID")
    if release:
        if signature.ad_hoc:
            findings.append(f"{where}: {arch} is signed ad hoc, not with a Developer ID")
        else:
            if signature.team is None:
                findings.append(f"{where}: {arch}'s signature names no Team ID "
                                "(not a Developer ID signature)")
            if not signature.hardened_runtime:
                findings.append(f"{where}: {arch} is signed without the hardened runtime "
                                "(the notary service refuses it)")
            if not signature.timestamped:
                findings.append(f"{where}: {arch}'s signature has no secure timestamp "
                                "(the notary service refuses it)")
        if signature.get_task_allow:
            findings.append(f"{where}: {arch} has the {codesign.GET_TASK_ALLOW} entitlement "
                            "(the notary service refuses it)")
    return findings, signature


def slice_findings(where, path, slice_, context):
    """Findings about one slice but its signature."""
    findings = []
    minimum = context["minimum"]
    if minimum and slice_.minimum_macos and slice_.minimum_macos > minimum:
        findings.append(f"{where}: {slice_.arch} needs macOS "
                        f"{macho.version_text(slice_.minimum_macos)}, newer than "
                        f"LSMinimumSystemVersion {macho.version_text(minimum)}")
    if slice_.sdk is None or slice_.sdk < OLDEST_SDK:
        built = (f"was built with the macOS {macho.version_text(slice_.sdk)} SDK"
                 if slice_.sdk else "names no SDK")
        findings.append(f"{where}: {slice_.arch} {built}, older than "
                        f"{macho.version_text(OLDEST_SDK)} (the notary service refuses it)")
    findings += library_findings(where, path, slice_, context["bundle"],
                                 context["executable_folder"], context["executable_rpaths"])
    return findings


def binary_findings(bundle, info, minimum, release, show_progress, notes):
    findings = []
    executable_folder = bundle / "Contents" / "MacOS"
    files = macho_files(bundle)
    executable = executable_folder / str(info.get("CFBundleExecutable", ""))
    executable_rpaths = []
    for path, slices in files:
        if path == executable and not isinstance(slices, Exception):
            executable_rpaths = [r for s in slices for r in s.rpaths]
    context = dict(bundle=bundle, minimum=minimum, executable_folder=executable_folder,
                   executable_rpaths=executable_rpaths)
    signatures = []  # (where, arch, Signature) of every readable signature
    for count, (path, slices) in enumerate(files, 1):
        if show_progress:
            print(f"\r{PROGRAM}: {count}/{len(files)} Mach-O files", end="", file=sys.stderr,
                  flush=True)
        where = str(path.relative_to(bundle))
        if isinstance(slices, Exception):
            findings.append(f"{where}: damaged Mach-O file: {slices}")
            continue
        if where.startswith(RESOURCES + "/"):
            findings.append(f"{where}: Mach-O file under {RESOURCES}, which codesign seals as "
                            "data (code belongs in MacOS, Frameworks or PlugIns)")
        architectures = [s.arch for s in slices]
        if architectures != [ARCHITECTURE]:
            kind = "universal" if len(slices) > 1 else "Mach-O"
            findings.append(f"{where}: {kind} for {', '.join(architectures)}, "
                            f"not {ARCHITECTURE} only")
        for slice_ in slices:
            findings += slice_findings(where, path, slice_, context)
            found, signature = signature_findings(where, slice_, release)
            findings += found
            if signature is not None:
                signatures.append((path, where, slice_.arch, signature))
    if show_progress and files:
        print(file=sys.stderr)

    # Library validation compares each library's Team ID with the process's.
    own = next((s for path, _, _, s in signatures if path == executable), None)
    if own is not None:
        for path, where, arch, signature in signatures:
            if path != executable and signature.team != own.team:
                findings.append(f"{where}: {arch} has Team ID {team_text(signature)}, the "
                                f"executable {team_text(own)}")
    if not release and any(s.ad_hoc for _, _, _, s in signatures):
        notes.append(AD_HOC_NOTE)
    return findings


def qt_findings(bundle):
    """The pieces a shared Qt needs at run time, which macdeployqt puts in."""
    findings = []
    if not (bundle / COCOA_PLUGIN).is_file():
        findings.append(f"{COCOA_PLUGIN}: missing (Qt's Cocoa platform plugin: without it no "
                        "window opens)")
    if not (bundle / QT_CONF).is_file():
        findings.append(f"{QT_CONF}: missing (without it Qt looks for its plugins outside the "
                        "bundle)")
    return findings


def check(bundle, release=False, show_progress=False, notes=None):
    """Every finding about the bundle, in a stable order. Notes for standard
    error (ad hoc accepted) go to the list notes when one is given."""
    bundle = Path(os.path.realpath(bundle))
    if not bundle.is_dir():
        raise Unreadable(f"{bundle}: not a folder (an application bundle is one)")
    info = read_plist(bundle)
    findings, minimum = plist_findings(bundle, info)
    findings += icon_findings(bundle, info)
    findings += qt_findings(bundle)
    findings += binary_findings(bundle, info, minimum, release, show_progress,
                                notes if notes is not None else [])
    return findings


def main(arguments=None):
    parser = argparse.ArgumentParser(
        prog="check_bundle.py", description=__doc__.split("\n\n")[0],
        epilog="exit status: 0 sound, 1 findings (one line each on standard output), "
               "2 unreadable bundle or bad command line",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--release", action="store_true",
                        help="require a Developer ID signature the notary service accepts")
    parser.add_argument("bundle", type=Path, help="the .app folder")
    options = parser.parse_args(arguments)
    notes = []
    try:
        findings = check(options.bundle, release=options.release,
                         show_progress=sys.stderr.isatty(), notes=notes)
    except Unreadable as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    for finding in findings:
        print(finding)
    for note in notes:
        print(note, file=sys.stderr)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
