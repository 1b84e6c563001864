"""Real Mach-O files for the bundle checks, and bundles put together from
them. x86-64 code is compiled by the project's Zig (scripts/macos/zig) and
linked by LLVM's ld64.lld against Zig's libSystem stub, which signs it ad
hoc as Apple's linker does (Zig's own linker leaves x86-64 output
unsigned); arm64 code is compiled and linked by Zig, which signs it."""

import os
import plistlib
import shutil
import struct
import subprocess
from pathlib import Path

import pytest

import macho
import zig_toolchain
from llvm_tools import tool

SOURCE_ROOT = Path(__file__).resolve().parents[2]
BUILT_ICON = SOURCE_ROOT / "resources" / "macos" / "vellquarn.icns"
LINK_TIME_LIMIT = 300  # seconds; Zig builds its own libc stubs on first use
LIBSYSTEM_STUB = "libSystem.11.tbd"  # in Zig's lib/libc/darwin

MAIN = "int lib(void);\nint main(void) { return lib(); }\n"
ALONE = "int main(void) { return 0; }\n"
LIBRARY = "int lib(void) { return 0; }\n"
PLUGIN = "int lib(void);\nint plugin(void) { return lib(); }\n"


class Linker:
    """Compiles and links small C programs and libraries for macOS."""

    def __init__(self, folder):
        try:
            self.zig = zig_toolchain.zig_program()
        except zig_toolchain.ZigMissing as error:
            pytest.fail(str(error))
        self.ld64 = tool("ld64.lld")
        self.folder = folder
        self.environment = zig_environment(folder)
        self.count = 0
        # ld64.lld's -syslibroot: Zig's libSystem stub as usr/lib/libSystem.tbd.
        self.system_root = folder / "system-root"
        (self.system_root / "usr" / "lib").mkdir(parents=True)
        stub = Path(self.zig).parent / "lib" / "libc" / "darwin" / LIBSYSTEM_STUB
        shutil.copyfile(stub, self.system_root / "usr" / "lib" / "libSystem.tbd")

    def _run(self, command, cwd):
        run = subprocess.run(command, cwd=cwd, env=self.environment, capture_output=True,
                             text=True, timeout=LINK_TIME_LIMIT)
        assert run.returncode == 0, f"{' '.join(map(str, command))}:\n{run.stderr}"

    def link(self, source, target, dylib=False, install_name=None, rpath=None, library=None,
             sdk=None, signed=True):
        """The bytes of source linked for target (e.g. x86_64-macos.11.0):
        a dylib that says it lives at install_name, or an executable, which
        links library (a folder holding libvq.dylib) when one is given. sdk:
        the SDK version to record (default: the minimum); signed=False: an
        x86-64 file linked by Zig, which leaves it unsigned."""
        self.count += 1
        work = self.folder / f"unit-{self.count}"
        work.mkdir()
        (work / "unit.c").write_text(source)
        output = work / "out"
        architecture, minimum = target.split("-macos.")
        if architecture == "aarch64" or not signed:
            assert sdk is None, "Zig records the minimum as the SDK"
            flags = ["-shared", f"-Wl,-install_name,{install_name}"] if dylib else []
            flags += [f"-Wl,-rpath,{rpath}"] if rpath else []
            flags += [f"-L{library}", "-lvq"] if library else []
            self._run([self.zig, "cc", "-target", target, "unit.c", "-o", output, *flags], work)
            return output.read_bytes()
        # The object's own minimum does not matter: ld64.lld writes the file's.
        self._run([self.zig, "cc", "-target", f"{architecture}-macos.11.0", "-c", "unit.c",
                   "-o", "unit.o"], work)
        command = [self.ld64, "-arch", architecture, "-platform_version", "macos", minimum,
                   sdk or minimum, "-syslibroot", self.system_root, "-adhoc_codesign",
                   "-headerpad_max_install_names", "-o", output, "unit.o"]
        if dylib:
            command += ["-dylib", "-install_name", install_name]
        if rpath:
            command += ["-rpath", rpath]
        if library:
            command += [f"-L{library}", "-lvq"]
        self._run(command + ["-lSystem"], work)
        return output.read_bytes()

    def library(self, target, install_name, sdk=None, library_bytes=None):
        """A dylib that says it lives at install_name, linking the given
        dylib (as -lvq) when there is one."""
        folder = self._library_folder(library_bytes)
        return self.link(PLUGIN if folder else LIBRARY, target, dylib=True,
                         install_name=install_name, library=folder, sdk=sdk)

    def program(self, target, library_bytes=None, rpath=None, sdk=None, signed=True):
        """An executable, linking the given dylib (as -lvq) when there is one."""
        folder = self._library_folder(library_bytes)
        return self.link(MAIN if folder else ALONE, target, rpath=rpath, library=folder, sdk=sdk,
                         signed=signed)

    def _library_folder(self, library_bytes):
        if library_bytes is None:
            return None
        self.count += 1
        folder = self.folder / f"library-{self.count}"
        folder.mkdir()
        (folder / "libvq.dylib").write_bytes(library_bytes)
        return folder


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


# What macdeployqt writes into Contents/Resources/qt.conf.
QT_CONF = "[Paths]\nPlugins = PlugIns\nImports = Resources/qml\nQml2Imports = Resources/qml\n"
COCOA_PLUGIN = "PlugIns/platforms/libqcocoa.dylib"


class Link(str):
    """A file of a bundle that is a symbolic link to this text."""


def qt_files(cocoa_plugin):
    """The files macdeployqt adds that a bundle needs: the Cocoa platform
    plugin (bytes of a dylib) and qt.conf."""
    return {COCOA_PLUGIN: cocoa_plugin, "Resources/qt.conf": QT_CONF.encode()}


def make_bundle(folder, info, files, icon=None):
    """folder/Vellquarn.app with the Info.plist info (a dict, or bytes as
    written), files ({path under Contents: bytes, or a Link}) and the icon
    (bytes; default: the project's own .icns)."""
    bundle = folder / "Vellquarn.app"
    contents = bundle / "Contents"
    contents.mkdir(parents=True)
    (contents / "Info.plist").write_bytes(info if isinstance(info, bytes) else plistlib.dumps(info))
    for relative, data in files.items():
        path = contents / relative
        path.parent.mkdir(parents=True, exist_ok=True)
        if isinstance(data, Link):
            path.symlink_to(data)
        else:
            path.write_bytes(data)
    resources = contents / "Resources"
    resources.mkdir(exist_ok=True)
    if icon is None:
        shutil.copyfile(BUILT_ICON, resources / "vellquarn.icns")
    else:
        (resources / "vellquarn.icns").write_bytes(icon)
    return bundle
