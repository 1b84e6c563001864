#!/usr/bin/env python3
"""Compiles every product unit of a Linux build for x86_64-macos with the
project's Zig (scripts/macos/zig) and checks that each gives an x86-64
Mach-O object.

    python3 scripts/macos/cross_compile_check.py --build build/ci

The units and their flags come from the build's compile_commands.json: every
unit under src/, the moc and rcc output of the product's targets included,
and not the tests, the tools or the Linux-only sources; the macOS-only
sources (build-facts.json) take the flags of a unit from their own folder.
Qt's headers are the build's own with the macx-clang mkspec in place of the
Linux one, so Qt's macOS branches are compiled; its configuration stays that
of the Linux Qt. Zig's libc++ has no Apple availability markup: what it
cannot see (std::filesystem before macOS 10.15) the configure checks.

Exit status: 0 every unit compiles, 1 some do not (each is named with the
compiler's first lines on standard output), 2 the build or Zig is missing.
"""

import argparse
import concurrent.futures
import json
import os
import shlex
import subprocess
import sys
import tempfile
from pathlib import Path

import macho
import zig_toolchain

TARGET = "x86_64-macos"
PROGRAM = "cross_compile_check"
SOURCE_ROOT = Path(__file__).resolve().parent.parent.parent
SHOWN_LINES = 20
UNIT_TIME_LIMIT = 300  # seconds for one unit, generous for a loaded machine

# Flags of the Linux build that make no sense for the Mac target or for one
# object in a scratch folder (those that take a value take the next one).
DROPPED_WITH_VALUE = {"-o", "-MF", "-MT", "-MQ"}
DROPPED = {"-MD", "-MMD", "-c", "-fPIC"}
DROPPED_PREFIXES = ("-fsanitize", "-fno-sanitize")


def fail(message):
    print(f"{PROGRAM}: {message}", file=sys.stderr)
    sys.exit(2)


def product_units(build, facts):
    """[(source, arguments, the unit the arguments were written for)] of the
    units a macOS build of the product compiles."""
    commands = json.loads((build / "compile_commands.json").read_text(encoding="utf-8"))
    sources = SOURCE_ROOT / "src"
    generated = [build / "src", build / "resources"]
    linux_only = {Path(path).resolve() for path in facts.get("linux_only_sources", [])}
    units = {}
    for entry in commands:
        source = (Path(entry["directory"]) / entry["file"]).resolve()
        if source in linux_only:
            continue
        if source.is_relative_to(sources) or any(source.is_relative_to(g) for g in generated):
            arguments = entry.get("arguments") or shlex.split(entry["command"])
            units[source] = (arguments, source)
    for path in facts.get("macos_only_sources", []):
        source = Path(path).resolve()
        sibling = next((args for unit, args in units.items() if unit.parent == source.parent), None)
        if sibling is None:
            fail(f"{source}: no unit of its folder in compile_commands.json to take flags from")
        units[source] = sibling
    return sorted((source, arguments, written_for)
                  for source, (arguments, written_for) in units.items())


def macos_arguments(zig, arguments, written_for, includes, source, output):
    """The Linux build's command for one unit, made a Zig compile of source
    for the Mac, with the extra include folders."""
    result = [zig, "c++", "-target", TARGET]
    skip = False
    for argument in arguments[1:]:
        if skip:
            skip = False
            continue
        if argument in DROPPED_WITH_VALUE:
            skip = True
            continue
        if argument in DROPPED or argument.startswith(DROPPED_PREFIXES):
            continue
        if argument.startswith("-o") and len(argument) > 2:
            continue
        if Path(argument).resolve() == written_for:
            continue
        # Qt's platform definitions: the Mac's mkspec in place of Linux's.
        argument = argument.replace("/mkspecs/linux-g++", "/mkspecs/macx-clang")
        argument = argument.replace("/mkspecs/linux-clang", "/mkspecs/macx-clang")
        result.append(argument)
    for folder in includes:
        result += ["-isystem", str(folder)]
    return result + ["-c", str(source), "-o", str(output)]


def openssl_includes(scratch, facts):
    """Include folders that hold only OpenSSL's headers. On Linux they sit
    among the system's own headers, which must not stand in for the Mac's;
    Debian also keeps part of them in its multiarch folder."""
    top = Path(facts.get("openssl_include_dir") or "/usr/include")
    found = [top / "openssl"] + sorted(top.glob("*/openssl"))
    folders = []
    for index, headers in enumerate(path for path in found if path.is_dir()):
        folder = Path(scratch) / f"openssl-{index}"
        folder.mkdir()
        (folder / "openssl").symlink_to(headers, target_is_directory=True)
        folders.append(folder)
    return folders


def compile_unit(zig, environment, includes, output, unit):
    """(source, None) when the unit gives an x86-64 Mach-O object, else (source, why)."""
    source, arguments, written_for = unit
    command = macos_arguments(zig, arguments, written_for, includes, source, output)
    try:
        run = subprocess.run(command, cwd=SOURCE_ROOT, env=environment, capture_output=True,
                             text=True, timeout=UNIT_TIME_LIMIT)
    except subprocess.TimeoutExpired:
        return source, f"no result within {UNIT_TIME_LIMIT} s"
    if run.returncode != 0:
        lines = (run.stderr or run.stdout).splitlines()
        return source, "\n".join(lines[:SHOWN_LINES])
    try:
        slices = macho.read_slices(output.read_bytes())
    except (OSError, macho.NotMachO, macho.BadMachO) as error:
        return source, f"no Mach-O object: {error or 'unknown format'}"
    kinds = [(part.arch, part.file_type) for part in slices]
    if kinds != [("x86_64", "object")]:
        return source, f"gave {kinds}, not one x86_64 object"
    return source, None


def main():
    parser = argparse.ArgumentParser(
        description=__doc__.split("\n\n")[0],
        epilog="exit status: 0 every unit compiles, 1 some do not, 2 the build or Zig is missing")
    parser.add_argument("--build", type=Path, required=True,
                        help="a configured and built Linux build folder (compile_commands.json)")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1,
                        help="units compiled at once (default: one per processor)")
    arguments = parser.parse_args()

    build = arguments.build.resolve()
    for needed in ("compile_commands.json", "build-facts.json"):
        if not (build / needed).is_file():
            fail(f"{build / needed}: missing (configure with CMAKE_EXPORT_COMPILE_COMMANDS=ON "
                 "and build first)")
    try:
        zig = zig_toolchain.zig_program()
    except zig_toolchain.ZigMissing as error:
        fail(str(error))
    facts = json.loads((build / "build-facts.json").read_text(encoding="utf-8"))
    units = product_units(build, facts)
    if not units:
        fail(f"{build / 'compile_commands.json'}: no product units")

    # The same cache as the tests/macos tests of this build.
    environment = zig_toolchain.zig_environment(build / "zig-cache")
    failures = []
    progress = sys.stderr.isatty()
    with tempfile.TemporaryDirectory(prefix="vqn-macos-objects-") as scratch:
        includes = openssl_includes(scratch, facts)
        with concurrent.futures.ThreadPoolExecutor(max(1, arguments.jobs)) as pool:
            jobs = [pool.submit(compile_unit, zig, environment, includes,
                                Path(scratch) / f"{index}.o", unit)
                    for index, unit in enumerate(units)]
            for done, job in enumerate(concurrent.futures.as_completed(jobs), 1):
                source, why = job.result()
                if why:
                    failures.append((source, why))
                if progress:
                    print(f"\r{done}/{len(units)} units", end="", file=sys.stderr, flush=True)
    if progress:
        print(file=sys.stderr)

    for source, why in sorted(failures):
        print(f"{source}: does not compile for {TARGET}:\n{why}\n")
    print(f"{len(units) - len(failures)} of {len(units)} product units compile for {TARGET} "
          "to x86-64 Mach-O objects")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
