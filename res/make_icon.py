#!/usr/bin/env python3
"""Draws the application icon (resource 128) as icon/128_16.png and icon/128_32.png,
and icon/lumivo-48.png to lumivo-256.png for the desktop.

A small OLED button module: a dark rounded body, a glowing screen showing an "L",
and an orange push button below it. Standard library only; run it again after
changing the drawing and commit the pictures.
"""
import os
import struct
import zlib

BODY = (43, 52, 64)
EDGE = (120, 134, 150)
SCREEN = (8, 20, 36)
GLYPH = (70, 220, 255)
BUTTON = (250, 120, 30)


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def shade(u, v):
    """Colour at (u, v) in a unit square, or None for transparent."""
    if not inside_round_rect(u, v, 0.04, 0.04, 0.96, 0.96, 0.18):
        return None
    if not inside_round_rect(u, v, 0.09, 0.09, 0.91, 0.91, 0.14):
        return EDGE
    # The screen and its "L".
    if 0.2 <= u <= 0.8 and 0.18 <= v <= 0.66:
        in_stem = 0.34 <= u <= 0.46 and 0.26 <= v <= 0.58
        in_foot = 0.34 <= u <= 0.68 and 0.47 <= v <= 0.58
        return GLYPH if (in_stem or in_foot) else SCREEN
    # The push button.
    if (u - 0.5) ** 2 + (v - 0.8) ** 2 <= 0.085 ** 2:
        return BUTTON
    return BODY


def render(size, samples=4):
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / size
                    v = (y + (sy + 0.5) / samples) / size
                    c = shade(u, v)
                    if c is not None:
                        acc[0] += c[0]
                        acc[1] += c[1]
                        acc[2] += c[2]
                        acc[3] += 1
            n = samples * samples
            if acc[3]:
                row += bytes((acc[0] // acc[3], acc[1] // acc[3], acc[2] // acc[3],
                              255 * acc[3] // n))
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return rows


def write_png(path, size, rows):
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))

    raw = b"".join(b"\x00" + r for r in rows)
    png = (b"\x89PNG\r\n\x1a\n" +
           chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))
    with open(path, "wb") as f:
        f.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(here, "icon"), exist_ok=True)
    for size in (16, 32):
        write_png(os.path.join(here, "icon", "128_%d.png" % size), size, render(size))
    # The desktop's sizes, installed under share/icons/hicolor/<size>x<size>/apps.
    for size in (48, 64, 128, 256):
        write_png(os.path.join(here, "icon", "lumivo-%d.png" % size), size, render(size))


if __name__ == "__main__":
    main()
