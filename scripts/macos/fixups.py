#!/usr/bin/env python3
"""Fixes up the Mach-O files of an application bundle after macdeployqt,
before signing: what macdeployqt leaves undone. Standard library only; the
changes are made by install_name_tool and lipo, or by the programs that
INSTALL_NAME_TOOL and LIPO name (LLVM's llvm-install-name-tool and
llvm-lipo do the same on Linux).

    python3 scripts/macos/fixups.py out/macos/Vellquarn.app

- a universal file is thinned to its x86_64 slice (Qt's own Qt 6 libraries
  are universal; macdeployqt copies them as they are);
- a search path (LC_RPATH) that is not relative to the bundle is dropped:
  the build's own, which macdeployqt keeps unless it found a Qt library
  through it, would let dyld load a library from outside the bundle;
- a library named by an absolute path outside the system's folders whose
  file name is in Contents/Frameworks is named there instead, and a dylib
  in Contents/Frameworks whose own name is such a path gets its place in the
  bundle as its name, as macdeployqt names what it copies;
- the executable gets @executable_path/../Frameworks as a search path when
  a file of the bundle names a library through @rpath and it has none.

macdeployqt already copies every library from outside /usr/lib and
/System/Library (OpenSSL's libcrypto among them) into Contents/Frameworks
and names it there; these steps change nothing where it did so. Each change
is one line on standard output, "<file in the bundle>: <what>".

Exit status: 0 done, 1 a tool failed (its message on standard error), 2 bad
command line or not an application bundle.
"""

import argparse
import os
import plistlib
import subprocess
import sys
from pathlib import Path

import macho

PROGRAM = "fixups"
ARCHITECTURE = "x86_64"
SYSTEM_LIBRARY_FOLDERS = ("/usr/lib/", "/System/Library/")
FRAMEWORKS_PATH = "@executable_path/../Frameworks"
TOOL_TIME_LIMIT = 300  # seconds for one tool run


class Failed(Exception):
    pass


class Usage(Exception):
    pass


def tool(variable, default):
    return os.environ.get(variable) or default


def run(command):
    try:
        result = subprocess.run([str(part) for part in command], capture_output=True, text=True,
                                timeout=TOOL_TIME_LIMIT)
    except OSError as error:
        raise Failed(f"{command[0]}: cannot run: {error.strerror}") from None
    except subprocess.TimeoutExpired:
        raise Failed(f"{command[0]}: no result within {TOOL_TIME_LIMIT} s") from None
    if result.returncode != 0:
        message = " ".join((result.stderr or result.stdout).split()) or \
            f"exit status {result.returncode}"
        raise Failed(f"{command[-1]}: {Path(command[0]).name} failed: {message}")


def read(path):
    try:
        return macho.read_slices(path.read_bytes())
    except (OSError, macho.BadMachO, macho.NotMachO) as error:
        raise Failed(f"{path}: unreadable Mach-O file: {error}") from None


def executable_of(bundle):
    try:
        info = plistlib.loads((bundle / "Contents" / "Info.plist").read_bytes())
        return bundle / "Contents" / "MacOS" / info["CFBundleExecutable"]
    except Exception:  # missing, damaged, or without the key: many kinds
        raise Usage(f"{bundle}: no readable Info.plist naming an executable: "
                    "not an application bundle") from None


def thin(bundle, files, lipo, changes):
    for path in files:
        architectures = [part.arch for part in read(path)]
        if len(architectures) > 1 and ARCHITECTURE in architectures:
            thinned = path.with_name(path.name + ".thin")
            run([lipo, path, "-thin", ARCHITECTURE, "-output", thinned])
            os.replace(thinned, path)
            changes.append(f"{path.relative_to(bundle)}: thinned to {ARCHITECTURE} "
                           f"(was {', '.join(architectures)})")


def relink(bundle, files, executable, install_name_tool, changes):
    frameworks = bundle / "Contents" / "Frameworks"
    in_frameworks = {path.name for path in frameworks.iterdir()} if frameworks.is_dir() else set()
    slices = {path: read(path) for path in files}
    uses_rpath = any(library.startswith("@rpath/")
                     for parts in slices.values() for part in parts for library in part.libraries)
    for path, parts in slices.items():
        # Thin by now, or a universal file without x86_64 code that the
        # checker refuses anyway: its first slice speaks for it.
        first = parts[0]
        where = path.relative_to(bundle)
        arguments, done = [], []
        for rpath in first.rpaths:
            if not rpath.startswith("@"):
                arguments += ["-delete_rpath", rpath]
                done.append(f"search path {rpath} dropped")
        for library in first.libraries:
            name = library.rsplit("/", 1)[-1]
            if library.startswith("/") and not library.startswith(SYSTEM_LIBRARY_FOLDERS) \
                    and name in in_frameworks:
                arguments += ["-change", library, f"{FRAMEWORKS_PATH}/{name}"]
                done.append(f"{library} named {FRAMEWORKS_PATH}/{name}")
        own = first.install_name
        if path.parent == frameworks and own and own.startswith("/"):
            arguments += ["-id", f"{FRAMEWORKS_PATH}/{path.name}"]
            done.append(f"its name {own} made {FRAMEWORKS_PATH}/{path.name}")
        if path == executable and uses_rpath and FRAMEWORKS_PATH not in first.rpaths:
            arguments += ["-add_rpath", FRAMEWORKS_PATH]
            done.append(f"search path {FRAMEWORKS_PATH} added")
        if arguments:
            run([install_name_tool, *arguments, path])
            changes += [f"{where}: {what}" for what in done]


def fix_up(bundle, install_name_tool, lipo):
    """The changes made, one line each."""
    executable = executable_of(bundle)
    if not executable.is_file():
        raise Usage(f"{executable}: missing (CFBundleExecutable): not an application bundle")
    changes = []
    files = list(macho.files_in(bundle))
    thin(bundle, files, lipo, changes)
    relink(bundle, files, executable, install_name_tool, changes)
    return changes


def main(arguments=None):
    parser = argparse.ArgumentParser(
        prog="fixups.py", description=__doc__.split("\n\n")[0],
        epilog="environment: INSTALL_NAME_TOOL, LIPO (default: install_name_tool, lipo); "
               "exit status: 0 done, 1 a tool failed, 2 bad command line or not a bundle")
    parser.add_argument("bundle", type=Path, help="the .app folder")
    options = parser.parse_args(arguments)
    bundle = Path(os.path.realpath(options.bundle))
    try:
        if not bundle.is_dir():
            raise Usage(f"{bundle}: not a folder (an application bundle is one)")
        changes = fix_up(bundle, tool("INSTALL_NAME_TOOL", "install_name_tool"),
                         tool("LIPO", "lipo"))
    except Usage as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 2
    except Failed as error:
        print(f"{PROGRAM}: {error}", file=sys.stderr)
        return 1
    for change in changes:
        print(change)
    return 0


if __name__ == "__main__":
    sys.exit(main())
