#!/usr/bin/env python3
"""Draws the window icon: a dark rounded square with the white chevron mark.

Writes a 128 x 128 RGBA PNG using only the standard library, so the image can
be rebuilt anywhere:  python3 scripts/make_icon.py [output.png]
"""

import struct
import sys
import zlib
from pathlib import Path

SIZE = 128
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


def render():
    mark = mark_points()
    rows = []
    for py in range(SIZE):
        row = bytearray([0])  # filter type: none
        for px in range(SIZE):
            totals = [0, 0, 0]
            covered = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    colour = shade(px + (sx + 0.5) / SAMPLES, py + (sy + 0.5) / SAMPLES, mark)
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
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    default = Path(__file__).resolve().parent.parent / "resources" / "icons" / "icon.png"
    target = Path(sys.argv[1]) if len(sys.argv) > 1 else default
    target.write_bytes(png(render()))
    print(f"wrote {target}")


if __name__ == "__main__":
    main()
