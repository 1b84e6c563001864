"""Where the project's Zig is: the npm package pinned in scripts/macos/zig
(package.json and package-lock.json, installed with `npm ci`). Zig 0.11's
clang carries Darwin's libc headers and libc++ and links Mach-O, so Linux can
compile and link for macOS with it."""

import os
from pathlib import Path

FOLDER = Path(__file__).resolve().parent / "zig"
PROGRAM = FOLDER / "node_modules" / "@ryoppippi" / "zig-linux-x64" / "zig"
INSTALL_HINT = f"npm ci --prefix {FOLDER} (scripts/install-deps.sh runs it)"


class ZigMissing(Exception):
    pass


def zig_program():
    """The zig executable; ZigMissing with what to run when it is not installed."""
    if not os.access(PROGRAM, os.X_OK):
        raise ZigMissing(f"{PROGRAM}: not installed: {INSTALL_HINT}")
    return str(PROGRAM)


def zig_environment(cache):
    """The environment for zig with its caches in the folder cache, not in $HOME."""
    environment = dict(os.environ)
    environment["ZIG_GLOBAL_CACHE_DIR"] = str(Path(cache) / "global")
    environment["ZIG_LOCAL_CACHE_DIR"] = str(Path(cache) / "local")
    return environment
