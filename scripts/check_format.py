#!/usr/bin/env python3
"""Checks that the C++ sources keep to .clang-format; lists those that do not.

  python3 scripts/check_format.py [--clang-format PATH] [--fix]

Exit status: 0 when every file is formatted, 1 when some are not (each is
named on standard error), 2 when clang-format cannot be run.
"""

import argparse
import subprocess
import sys

FOLDERS = ["src", "tests", "tools", "bench", "fuzz"]
SUFFIXES = (".cpp", ".h", ".mm")


def sources():
    listed = subprocess.run(["git", "ls-files", "--cached", "--others", "--exclude-standard",
                             "--", *FOLDERS], capture_output=True, text=True, check=True)
    return sorted(name for name in listed.stdout.splitlines() if name.endswith(SUFFIXES))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--clang-format", default="clang-format")
    parser.add_argument("--fix", action="store_true", help="format the files in place")
    args = parser.parse_args()
    files = sources()
    try:
        if args.fix:
            subprocess.run([args.clang_format, "-i", *files], check=True)
            return 0
        unformatted = [name for name in files if subprocess.run(
            [args.clang_format, "--dry-run", "-Werror", name], capture_output=True).returncode]
    except (OSError, subprocess.CalledProcessError) as error:
        print(f"check_format: {args.clang_format}: {error}", file=sys.stderr)
        return 2
    for name in unformatted:
        print(f"check_format: {name}: not formatted (python3 scripts/check_format.py --fix)",
              file=sys.stderr)
    print(f"check_format: {len(files) - len(unformatted)} of {len(files)} files formatted")
    return 1 if unformatted else 0


if __name__ == "__main__":
    sys.exit(main())
