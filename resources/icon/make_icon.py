#!/usr/bin/env python3
"""Draws the application icon: a dark rounded tile with a light loop arrow around a record dot.

Writes icon.png (256 px) and icon-small.png (32 px) next to this script, using only the
standard library. Each pixel is supersampled so the edges come out smooth at both sizes.
"""

import math
import os
import struct
import zlib

TILE = (0x2b, 0x2b, 0x2b)
TILE_EDGE = (0x4d, 0x4d, 0x4d)
RING = (0xd9, 0xd9, 0xd9)
DOT = (0xe0, 0x3c, 0x31)


def inside_rounded_square(x, y, half, radius):
    dx = max(abs(x) - (half - radius), 0.0)
    dy = max(abs(y) - (half - radius), 0.0)
    return dx * dx + dy * dy <= radius * radius


def inside_arrow(x, y):
    # The arrowhead sits on the ring's end at the top right and points into the gap.
    angle = math.radians(-50.0)
    cx, cy = 0.66 * math.cos(angle), 0.66 * math.sin(angle)
    tx, ty = math.sin(angle), -math.cos(angle)   # along the ring, towards the gap
    nx, ny = math.cos(angle), math.sin(angle)    # outward normal
    px, py = x - cx, y - cy
    along = px * tx + py * ty
    across = px * nx + py * ny
    length, width = 0.24, 0.22
    return 0.0 <= along <= length and abs(across) <= width * (1.0 - along / length)


def shade(x, y):
    """Colour and coverage of one sample; x and y run from -1 to 1 across the icon."""
    if not inside_rounded_square(x, y, 0.94, 0.30):
        return None

    r = math.hypot(x, y)
    if r <= 0.26:
        return DOT

    if 0.54 <= r <= 0.78:
        angle = math.degrees(math.atan2(y, x))
        # Leave a gap just behind the arrowhead so the ring reads as a loop with a direction.
        if not (-92.0 <= angle <= -50.0):
            return RING

    if inside_arrow(x, y):
        return RING

    if not inside_rounded_square(x, y, 0.90, 0.27):
        return TILE_EDGE

    return TILE


def render(size, oversample):
    rows = []
    step = 2.0 / (size * oversample)
    for py in range(size):
        row = bytearray([0])  # filter type 0 for every scanline
        for px in range(size):
            acc = [0.0, 0.0, 0.0]
            hits = 0
            for sy in range(oversample):
                y = -1.0 + (py * oversample + sy + 0.5) * step
                for sx in range(oversample):
                    x = -1.0 + (px * oversample + sx + 0.5) * step
                    colour = shade(x, y)
                    if colour is not None:
                        hits += 1
                        for i in range(3):
                            acc[i] += colour[i]
            total = oversample * oversample
            if hits == 0:
                row += bytes(4)
            else:
                row += bytes(int(round(c / hits)) for c in acc)
                row.append(int(round(255 * hits / total)))
        rows.append(bytes(row))
    return b"".join(rows)


def write_png(path, size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xffffffff)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", header))
        f.write(chunk(b"IDAT", zlib.compress(pixels, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_png(os.path.join(here, "icon.png"), 256, render(256, 4))
    write_png(os.path.join(here, "icon-small.png"), 32, render(32, 8))


if __name__ == "__main__":
    main()
