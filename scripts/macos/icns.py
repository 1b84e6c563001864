"""Apple icon files (.icns): writes one from PNG images and reads the images
one holds, with the pixel size each type stands for. Standard library only,
so that it runs on a Mac as well as on Linux."""

import struct

# PNG-bearing types and the pixel size each holds (@2x types hold twice
# their point size). macOS 10.7 or later reads PNG in all of them; the
# bundle asks for 10.15 or later.
PNG_TYPES = {
    b"icp4": 16,
    b"icp5": 32,
    b"ic11": 32,  # 16 @2x
    b"icp6": 64,
    b"ic12": 64,  # 32 @2x
    b"ic07": 128,
    b"ic13": 256,  # 128 @2x
    b"ic08": 256,
    b"ic14": 512,  # 256 @2x
    b"ic09": 512,
    b"ic10": 1024,  # 512 @2x
    b"ic04": 16,
    b"ic05": 32,
}
# Older uncompressed or run-length types, by pixel size.
LEGACY_TYPES = {
    b"is32": 16, b"s8mk": 16, b"il32": 32, b"l8mk": 32, b"ih32": 48, b"h8mk": 48,
    b"it32": 128, b"t8mk": 128, b"ICN#": 32, b"icm#": 16, b"ics#": 16, b"ich#": 48,
}
# The set a Retina-sharp icon carries: every point size at 1x and 2x.
WRITTEN_TYPES = [b"icp4", b"icp5", b"ic11", b"ic12", b"ic07", b"ic13", b"ic08", b"ic14",
                 b"ic09", b"ic10"]

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class BadIcns(Exception):
    pass


def png_size(data):
    """(width, height) of PNG data, or None when it is not PNG."""
    if len(data) < 24 or not data.startswith(PNG_SIGNATURE) or data[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", data[16:24])


def write_icns(images):
    """The bytes of an .icns holding images, a {pixel size: PNG bytes} map
    with one entry per size in WRITTEN_TYPES."""
    body = b""
    for kind in WRITTEN_TYPES:
        data = images[PNG_TYPES[kind]]
        body += kind + struct.pack(">I", 8 + len(data)) + data
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def read_icns(data):
    """[(type, pixel size or None, payload)] in file order. BadIcns when the
    file is not an .icns or its entries do not add up."""
    if len(data) < 8 or data[:4] != b"icns":
        raise BadIcns("not an .icns file (no 'icns' header)")
    total = struct.unpack(">I", data[4:8])[0]
    if total != len(data):
        raise BadIcns(f"header says {total} bytes, the file has {len(data)}")
    entries = []
    position = 8
    while position < total:
        if position + 8 > total:
            raise BadIcns(f"entry header cut short at byte {position}")
        kind = data[position:position + 4]
        length = struct.unpack(">I", data[position + 4:position + 8])[0]
        if length < 8 or position + length > total:
            raise BadIcns(f"entry {kind!r} at byte {position} has a bad length {length}")
        size = PNG_TYPES.get(kind, LEGACY_TYPES.get(kind))
        entries.append((kind, size, data[position + 8:position + length]))
        position += length
    return entries
