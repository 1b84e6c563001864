"""Reads what the bundle checks need from Mach-O files: the architectures of
each slice, the oldest macOS each slice claims to run on and the SDK it was
built with, the libraries and search paths it names, and its code signature
(the bytes LC_CODE_SIGNATURE points at; codesign.py reads them). Standard
library only, so that it runs on a Mac as well as on Linux."""

import os
import struct
from dataclasses import dataclass, field
from pathlib import Path

MH_MAGIC_64 = 0xFEEDFACF
MH_MAGIC = 0xFEEDFACE
FAT_MAGIC = 0xCAFEBABE
FAT_MAGIC_64 = 0xCAFEBABF

CPU_NAMES = {
    7: "i386",
    0x01000007: "x86_64",
    12: "arm",
    0x0100000C: "arm64",
    0x0200000C: "arm64_32",
    18: "ppc",
    0x01000012: "ppc64",
}

FILE_TYPES = {1: "object", 2: "executable", 6: "dylib", 8: "bundle"}

LC_VERSION_MIN_MACOSX = 0x24
LC_BUILD_VERSION = 0x32
PLATFORM_MACOS = 1
LC_CODE_SIGNATURE = 0x1D
LC_REQ_DYLD = 0x80000000
LC_ID_DYLIB = 0x0D
LC_RPATH = 0x1C | LC_REQ_DYLD
# Commands that make the loader bring in another library.
LIBRARY_COMMANDS = {
    0x0C,  # LC_LOAD_DYLIB
    0x18 | LC_REQ_DYLD,  # LC_LOAD_WEAK_DYLIB
    0x1F | LC_REQ_DYLD,  # LC_REEXPORT_DYLIB
    0x20,  # LC_LAZY_LOAD_DYLIB
    0x23 | LC_REQ_DYLD,  # LC_LOAD_UPWARD_DYLIB
}

# A fat header's count of slices is small; a Java class file, which starts
# with the same four bytes, has its version (45 or more) there.
MAX_FAT_SLICES = 20


class NotMachO(Exception):
    pass


class BadMachO(Exception):
    pass


@dataclass
class Slice:
    arch: str
    file_type: str
    minimum_macos: tuple = None  # (major, minor, patch), or None when not stated
    sdk: tuple = None  # the SDK it was built with, the same way
    libraries: list = field(default_factory=list)  # paths as written
    rpaths: list = field(default_factory=list)
    install_name: str = None
    signature: bytes = None  # the embedded code signature, None when unsigned


def version_text(version):
    """(10, 15, 0) -> "10.15"; (11, 0, 1) -> "11.0.1"."""
    major, minor, patch = version
    return f"{major}.{minor}" + (f".{patch}" if patch else "")


def parse_version(text):
    """"10.15" -> (10, 15, 0); ValueError on anything else."""
    parts = text.split(".")
    if not 1 <= len(parts) <= 3 or not all(part.isdigit() for part in parts):
        raise ValueError(f"not a version: {text!r}")
    numbers = [int(part) for part in parts] + [0] * (3 - len(parts))
    return tuple(numbers)


def _packed_version(value):
    # xxxx.yy.zz in nibbles.
    return (value >> 16, (value >> 8) & 0xFF, value & 0xFF)


def _c_string(data, start, end):
    text = data[start:end]
    nul = text.find(b"\0")
    if nul >= 0:
        text = text[:nul]
    return text.decode("utf-8", "surrogateescape")


def _read_slice(data, offset, size):
    if size < 32 or offset + size > len(data):
        raise BadMachO("slice runs past the end of the file")
    magic = struct.unpack_from("<I", data, offset)[0]
    if magic == MH_MAGIC_64:
        header_size = 32
    elif magic == MH_MAGIC:
        header_size = 28
    else:
        raise BadMachO(f"slice has no Mach-O header (magic {magic:#x})")
    cpu, _subtype, file_type, count, commands_size = struct.unpack_from("<iiIII", data, offset + 4)
    result = Slice(arch=CPU_NAMES.get(cpu & 0xFFFFFFFF, f"cpu {cpu & 0xFFFFFFFF:#x}"),
                   file_type=FILE_TYPES.get(file_type, f"type {file_type}"))
    position = offset + header_size
    end = position + commands_size
    if end > offset + size:
        raise BadMachO("load commands run past the end of the slice")
    for _ in range(count):
        if position + 8 > end:
            raise BadMachO("load commands cut short")
        command, command_size = struct.unpack_from("<II", data, position)
        if command_size < 8 or position + command_size > end:
            raise BadMachO(f"load command {command:#x} has a bad size")
        body = data[position:position + command_size]
        if command == LC_BUILD_VERSION and command_size >= 20:
            platform, minos, sdk = struct.unpack_from("<III", body, 8)
            if platform == PLATFORM_MACOS:
                result.minimum_macos = _packed_version(minos)
                result.sdk = _packed_version(sdk)
        elif command == LC_VERSION_MIN_MACOSX and command_size >= 16:
            version, sdk = struct.unpack_from("<II", body, 8)
            result.minimum_macos = _packed_version(version)
            result.sdk = _packed_version(sdk)
        elif command == LC_CODE_SIGNATURE and command_size >= 16:
            start, length = struct.unpack_from("<II", body, 8)
            if start + length > size:
                raise BadMachO("the code signature runs past the end of the slice")
            result.signature = data[offset + start:offset + start + length]
        elif command in LIBRARY_COMMANDS or command == LC_ID_DYLIB:
            name_offset = struct.unpack_from("<I", body, 8)[0]
            if not 24 <= name_offset < command_size:
                raise BadMachO(f"load command {command:#x} names nothing")
            name = _c_string(body, name_offset, command_size)
            if command == LC_ID_DYLIB:
                result.install_name = name
            else:
                result.libraries.append(name)
        elif command == LC_RPATH:
            path_offset = struct.unpack_from("<I", body, 8)[0]
            if not 12 <= path_offset < command_size:
                raise BadMachO("LC_RPATH names nothing")
            result.rpaths.append(_c_string(body, path_offset, command_size))
        position += command_size
    return result


def is_macho(head):
    """True when the first bytes of a file (8 or more) start a Mach-O file."""
    if len(head) < 8:
        return False
    if struct.unpack_from("<I", head)[0] in (MH_MAGIC, MH_MAGIC_64):
        return True
    magic, count = struct.unpack_from(">II", head)
    return magic in (FAT_MAGIC, FAT_MAGIC_64) and 0 < count <= MAX_FAT_SLICES


def files_in(folder):
    """Every Mach-O file under folder, in path order. Links are not
    followed: a framework's links name files met anyway. An unreadable file
    raises OSError."""
    for parent, folders, files in os.walk(folder):
        folders.sort()
        for name in sorted(files):
            path = Path(parent) / name
            if path.is_symlink() or not path.is_file():
                continue
            with open(path, "rb") as stream:
                if is_macho(stream.read(8)):
                    yield path


def read_slices(data):
    """Every slice of a thin or universal (fat) Mach-O file, in file order.
    NotMachO when the bytes are not Mach-O; BadMachO when they are damaged."""
    if not is_macho(data[:8]):
        raise NotMachO()
    if struct.unpack_from("<I", data)[0] in (MH_MAGIC, MH_MAGIC_64):
        return [_read_slice(data, 0, len(data))]
    magic, count = struct.unpack_from(">II", data)
    entry_format = ">iiIII" if magic == FAT_MAGIC else ">iiQQII"
    entry_size = struct.calcsize(entry_format)
    slices = []
    for index in range(count):
        position = 8 + index * entry_size
        if position + entry_size > len(data):
            raise BadMachO("universal header cut short")
        fields = struct.unpack_from(entry_format, data, position)
        slices.append(_read_slice(data, fields[2], fields[3]))
    return slices
