"""Real Mach-O files for the bundle checks, linked at test time by the
project's Zig (scripts/macos/zig) for x86_64-macos and aarch64-macos, and
bundles put together from them."""

import os
import plistlib
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

import macho
import zig_toolchain

SOURCE_ROOT = Path(__file__).resolve().parents[2]
BUILT_ICON = SOURCE_ROOT / "resources" / "macos" / "vellquarn.icns"
LINK_TIME_LIMIT = 300  # seconds; Zig builds its own libc stubs on first use

MAIN = "int lib(void);\nint main(void) { return lib(); }\n"
ALONE = "int main(void) { return 0; }\n"
LIBRARY = "int lib(void) { return 0; }\n"


class Linker:
    """Compiles and links small C programs and libraries for macOS."""

    def __init__(self, folder):
        try:
            self.zig = zig_toolchain.zig_program()
        except zig_toolchain.ZigMissing as error:
            pytest.fail(str(error))
        self.folder = folder
        self.environment = zig_environment(folder)
        self.count = 0

    def link(self, source, target, *flags):
        """The bytes of source linked for target (e.g. x86_64-macos.11.0)."""
        self.count += 1
        work = self.folder / f"unit-{self.count}"
        work.mkdir()
        (work / "unit.c").write_text(source)
        output = work / "out"
        command = [self.zig, "cc", "-target", target, "unit.c", "-o", str(output), *flags]
        run = subprocess.run(command, cwd=work, env=self.environment, capture_output=True,
                             text=True, timeout=LINK_TIME_LIMIT)
        assert run.returncode == 0, f"{' '.join(command)}:\n{run.stderr}"
        return output.read_bytes()

    def library(self, target, install_name):
        """A dylib that says it lives at install_name."""
        return self.link(LIBRARY, target, "-shared", f"-Wl,-install_name,{install_name}")

    def program(self, target, library_bytes=None, rpath=None):
        """An executable, linking the given dylib (as -lvq) when there is one."""
        flags = []
        if library_bytes is not None:
            self.count += 1
            folder = self.folder / f"library-{self.count}"
            folder.mkdir()
            (folder / "libvq.dylib").write_bytes(library_bytes)
            flags += [f"-L{folder}", "-lvq"]
        if rpath:
            flags.append(f"-Wl,-rpath,{rpath}")
        return self.link(MAIN if library_bytes is not None else ALONE, target, *flags)


def zig_environment(folder):
    """Zig's environment, its caches in the build's folder when ctest names
    one (VQN_ZIG_CACHE: what Zig builds once, libc++ above all, stays for the
    next run), else in folder."""
    return zig_toolchain.zig_environment(os.environ.get("VQN_ZIG_CACHE") or folder / "zig-cache")


def universal(*slices):
    """A universal (fat) file of the thin Mach-O slices given."""
    align = 12  # 4 KiB
    header = struct.pack(">II", macho.FAT_MAGIC, len(slices))
    offset = 1 << align
    entries, body = b"", b""
    for data in slices:
        cpu, subtype = struct.unpack_from("<ii", data, 4)
        entries += struct.pack(">iiIII", cpu, subtype, offset + len(body), len(data), align)
        body += data
        body += b"\0" * (-len(body) % (1 << align))
    head = header + entries
    return head + b"\0" * (offset - len(head)) + body


def plist(**changes):
    """The bundle's Info.plist keys, as the build writes them, with changes
    (a value of None drops the key)."""
    info = {
        "CFBundleDevelopmentRegion": "en",
        "CFBundleLocalizations": ["en", "ru"],
        "CFBundleDisplayName": "Vellquarn",
        "CFBundleExecutable": "vellquarn-bootstrapper",
        "CFBundleIconFile": "vellquarn.icns",
        "CFBundleIdentifier": "com.vellquarn.bootstrapper",
        "CFBundleInfoDictionaryVersion": "6.0",
        "CFBundleName": "Vellquarn",
        "CFBundlePackageType": "APPL",
        "CFBundleShortVersionString": "1.0.0",
        "CFBundleVersion": "1.0.0",
        "LSMinimumSystemVersion": "11.0",
        "NSHighResolutionCapable": True,
        "NSPrincipalClass": "NSApplication",
    }
    for key, value in changes.items():
        if value is None:
            info.pop(key, None)
        else:
            info[key] = value
    return info


def make_bundle(folder, info, files, icon=None):
    """folder/Vellquarn.app with the Info.plist info (a dict, or bytes as
    written), files ({path under Contents: bytes}) and the icon (bytes;
    default: the project's own .icns)."""
    bundle = folder / "Vellquarn.app"
    contents = bundle / "Contents"
    contents.mkdir(parents=True)
    (contents / "Info.plist").write_bytes(info if isinstance(info, bytes) else plistlib.dumps(info))
    for relative, data in files.items():
        path = contents / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        path.write_bytes(data)
    resources = contents / "Resources"
    resources.mkdir(exist_ok=True)
    if icon is None:
        shutil.copyfile(BUILT_ICON, resources / "vellquarn.icns")
    else:
        (resources / "vellquarn.icns").write_bytes(icon)
    return bundle
