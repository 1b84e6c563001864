#!/usr/bin/env python3
"""Draws the icon: a dark rounded square with the white chevron mark, at any
size from the same shapes, using only the standard library, so the images can
be rebuilt anywhere:

    python3 scripts/make_icon.py

writes the window icon resources/icons/icon.png (128 x 128) and the macOS
bundle's resources/macos/vellquarn.icns (16 to 1024 pixels, 1x and 2x, each
size drawn afresh rather than scaled). --png PATH or --icns PATH writes only
that one, elsewhere. Drawing the 1024 pixel image takes a minute or two.
"""

import argparse
import struct
import zlib
from pathlib import Path

from macos import icns  # scripts/macos/icns.py: the .icns format, one home

ROOT = Path(__file__).resolve().parent.parent
WINDOW_ICON = ROOT / "resources" / "icons" / "icon.png"
BUNDLE_ICON = ROOT / "resources" / "macos" / "vellquarn.icns"

SIZE = 128  # the design's units: the shapes below are laid out on 128 x 128
SAMPLES = 4  # per axis: 16 samples per pixel smooth the edges

PANEL_INSET = 4.0
PANEL_RADIUS = 26.0
PANEL_RGB = (20, 20, 22)
BORDER_WIDTH = 2.0
BORDER_RGB = (96, 96, 100)  # the window's faint white border over black
MARK_RGB = (255, 255, 255)

# The same mark as the window's built-in SVG, in its 33 x 22 view box.
MARK = [(0, 0), (7, 0), (16.5, 15.5), (26, 0), (33, 0), (19.5, 22), (13.5, 22)]
MARK_SCALE = 2.2


def inside_rounded_square(x, y, inset, radius):
    low, high = inset, SIZE - inset
    if not (low <= x <= high and low <= y <= high):
        return False
    cx = min(max(x, low + radius), high - radius)
    cy = min(max(y, low + radius), high - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_polygon(x, y, points):
    inside = False
    for (x1, y1), (x2, y2) in zip(points, points[1:] + points[:1]):
        if (y1 > y) != (y2 > y) and x < x1 + (y - y1) * (x2 - x1) / (y2 - y1):
            inside = not inside
    return inside


def mark_points():
    width, height = 33 * MARK_SCALE, 22 * MARK_SCALE
    left, top = (SIZE - width) / 2, (SIZE - height) / 2
    return [(left + x * MARK_SCALE, top + y * MARK_SCALE) for x, y in MARK]


def shade(x, y, mark):
    """Colour and coverage of one sample point."""
    if not inside_rounded_square(x, y, PANEL_INSET, PANEL_RADIUS):
        return None
    if inside_polygon(x, y, mark):
        return MARK_RGB
    inner = inside_rounded_square(x, y, PANEL_INSET + BORDER_WIDTH, PANEL_RADIUS - BORDER_WIDTH)
    return PANEL_RGB if inner else BORDER_RGB


def render(pixels):
    """RGBA rows of the icon drawn pixels x pixels."""
    mark = mark_points()
    unit = SIZE / pixels  # design units per pixel
    offsets = [(sample + 0.5) / SAMPLES for sample in range(SAMPLES)]
    rows = []
    for py in range(pixels):
        row = bytearray([0])  # filter type: none
        for px in range(pixels):
            totals = [0, 0, 0]
            covered = 0
            for oy in offsets:
                for ox in offsets:
                    colour = shade((px + ox) * unit, (py + oy) * unit, mark)
                    if colour is not None:
                        covered += 1
                        for i in range(3):
                            totals[i] += colour[i]
            if covered == 0:
                row += bytes(4)
            else:
                # Straight (not premultiplied) alpha, as PNG stores it.
                row += bytes(round(t / covered) for t in totals)
                row.append(round(255 * covered / SAMPLES ** 2))
        rows.append(bytes(row))
    return b"".join(rows)


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def png(pixels):
    """The icon as a PNG image of pixels x pixels."""
    header = struct.pack(">IIBBBBB", pixels, pixels, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (icns.PNG_SIGNATURE + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(render(pixels), 9)) + chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--png", type=Path, help="write only the 128 pixel PNG, here")
    parser.add_argument("--icns", type=Path, help="write only the .icns, here")
    arguments = parser.parse_args()
    both = arguments.png is None and arguments.icns is None
    if both or arguments.png:
        target = arguments.png or WINDOW_ICON
        target.write_bytes(png(SIZE))
        print(f"wrote {target}")
    if both or arguments.icns:
        target = arguments.icns or BUNDLE_ICON
        sizes = sorted(set(icns.PNG_TYPES[kind] for kind in icns.WRITTEN_TYPES))
        target.write_bytes(icns.write_icns({size: png(size) for size in sizes}))
        print(f"wrote {target} ({', '.join(str(size) for size in sizes)} pixels)")


if __name__ == "__main__":
    main()
