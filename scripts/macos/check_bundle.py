#!/usr/bin/env python3
"""Checks a macOS application bundle before it ships. Standard library
only: it runs on a Mac or on Linux.

    python3 scripts/macos/check_bundle.py build/macos/Vellquarn.app

One line per finding on standard output, "<file in the bundle>: <what>":

- a Mach-O file that is not x86-64 only (another architecture, or a
  universal file);
- a Mach-O file whose load commands ask for a newer macOS than the
  Info.plist's LSMinimumSystemVersion;
- a library linked from outside the bundle, other than the system's own
  (/usr/lib, /System/Library), or one the bundle lacks: the hardened
  runtime's library validation refuses libraries not signed with the app;
- an Info.plist without CFBundleIdentifier, CFBundleVersion,
  CFBundleShortVersionString, CFBundleExecutable (naming a file in
  Contents/MacOS), NSHighResolutionCapable true, LSMinimumSystemVersion, or
  CFBundleLocalizations with en and ru;
- a bundle icon (.icns named by CFBundleIconFile) without 256, 512 and 1024
  pixel images, or whose images are not the size their type says.

Exit status: 0 the bundle is sound, 1 findings, 2 the bundle cannot be read
(one line on standard error naming the path) or the command line is wrong.
"""

import argparse
import os
import plistlib
import sys
from pathlib import Path

import icns
import macho

PROGRAM = "check_bundle"
ARCHITECTURE = "x86_64"
SYSTEM_LIBRARY_FOLDERS = ("/usr/lib/", "/System/Library/")
REQUIRED_LOCALIZATIONS = ("en", "ru")
REQUIRED_ICON_SIZES = (256, 512, 1024)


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
    resolved = Path(os.path.normpath(path))
    return resolved == bundle or bundle in resolved.parents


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
            outside = [str(c.parent) for c in candidates if not inside(c, bundle)]
            if outside:
                findings.append(f"{where}: links {library} from outside the bundle "
                                f"(search path {outside[0]})")
            else:
                findings.append(f"{where}: links {library}, which the bundle lacks")
            continue
        target = expand(library, executable_folder, loader_folder)
        if target is None or not inside(target, bundle):
            findings.append(f"{where}: links {library} from outside the bundle")
        elif not target.exists():
            findings.append(f"{where}: links {library}, which the bundle lacks")
    return findings


def macho_files(bundle):
    """(path, slices) of every Mach-O file in the bundle, in path order.
    Links are not followed: a framework's links name files counted anyway."""
    found = []
    for folder, folders, files in os.walk(bundle):
        folders.sort()
        for name in sorted(files):
            path = Path(folder) / name
            if path.is_symlink() or not path.is_file():
                continue
            try:
                with open(path, "rb") as stream:
                    head = stream.read(8)
                    if not macho.is_macho(head):
                        continue
                    data = head + stream.read()
            except OSError as error:
                raise Unreadable(f"{path}: unreadable: {error.strerror}") from None
            try:
                found.append((path, macho.read_slices(data)))
            except macho.BadMachO as error:
                found.append((path, error))
    return found


def binary_findings(bundle, info, minimum, show_progress):
    findings = []
    executable_folder = bundle / "Contents" / "MacOS"
    files = macho_files(bundle)
    executable = executable_folder / str(info.get("CFBundleExecutable", ""))
    executable_rpaths = []
    for path, slices in files:
        if path == executable and not isinstance(slices, Exception):
            executable_rpaths = [r for s in slices for r in s.rpaths]
    for count, (path, slices) in enumerate(files, 1):
        if show_progress:
            print(f"\r{PROGRAM}: {count}/{len(files)} Mach-O files", end="", file=sys.stderr,
                  flush=True)
        where = str(path.relative_to(bundle))
        if isinstance(slices, Exception):
            findings.append(f"{where}: damaged Mach-O file: {slices}")
            continue
        architectures = [s.arch for s in slices]
        if architectures != [ARCHITECTURE]:
            kind = "universal" if len(slices) > 1 else "Mach-O"
            findings.append(f"{where}: {kind} for {', '.join(architectures)}, "
                            f"not {ARCHITECTURE} only")
        for slice_ in slices:
            if minimum and slice_.minimum_macos and slice_.minimum_macos > minimum:
                findings.append(f"{where}: {slice_.arch} needs macOS "
                                f"{macho.version_text(slice_.minimum_macos)}, newer than "
                                f"LSMinimumSystemVersion {macho.version_text(minimum)}")
            findings += library_findings(where, path, slice_, bundle, executable_folder,
                                         executable_rpaths)
    if show_progress and files:
        print(file=sys.stderr)
    return findings


def check(bundle, show_progress=False):
    """Every finding about the bundle, in a stable order."""
    if not bundle.is_dir():
        raise Unreadable(f"{bundle}: not a folder (an application bundle is one)")
    info = read_plist(bundle)
    findings, minimum = plist_findings(bundle, info)
    findings += icon_findings(bundle, info)
    findings += binary_findings(bundle, info, minimum, show_progress)
    return findings


def main(arguments=None):
    parser = argparse.ArgumentParser(
        prog="check_bundle.py", description=__doc__.split("\n\n")[0],
        epilog="exit status: 0 sound, 1 findings (one line each on standard output), "
               "2 unreadable bundle or bad command line",
        formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("bundle", type=Path, help="the .app folder")
    options = parser.parse_args(arguments)
    bundle = Path(os.path.abspath(options.bundle))
    try:
        findings = check(bundle, show_progress=sys.stderr.isatty())
    except Unreadable as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    for finding in findings:
        print(finding)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())
