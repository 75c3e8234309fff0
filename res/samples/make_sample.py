#!/usr/bin/env python3
"""Writes sample-128.bmp: a 128x128 24-bit picture for demos and tests.

A sunset: a sky that runs from deep blue to orange, a yellow sun, dark hills
and a white frame, so colour order, orientation and edges are easy to check on
the panel. Plain Python, no packages: run it again to rebuild the file.
"""
import math
import os
import struct

W = H = 128


def pixel(x, y):
    """Colour (r, g, b) of the pixel at column x, row y (row 0 at the top)."""
    if x < 2 or y < 2 or x >= W - 2 or y >= H - 2:
        return (255, 255, 255)
    # Hills: two sine waves, dark green.
    hill = 96 + 8 * math.sin(x / 14.0) + 4 * math.sin(x / 5.0 + 1.0)
    if y > hill:
        shade = int(40 + (y - hill) * 1.5)
        return (10, min(shade, 120), 30)
    # Sun: a disc at the upper right.
    dx, dy = x - 88, y - 44
    if dx * dx + dy * dy <= 18 * 18:
        return (255, 220, 40)
    # Sky: blue at the top, orange at the horizon.
    t = y / 100.0
    r = int(20 + 235 * t)
    g = int(40 + 100 * t)
    b = int(140 - 110 * t)
    return (min(r, 255), min(g, 255), max(b, 0))


def main():
    stride = (3 * W + 3) & ~3
    rows = []
    for y in range(H - 1, -1, -1):  # bottom row first
        row = bytearray()
        for x in range(W):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        row += bytes(stride - len(row))
        rows.append(bytes(row))
    pixels = b"".join(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(pixels), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, W, H, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "sample-128.bmp")
    with open(path, "wb") as f:
        f.write(header + info + pixels)
    print(path)


if __name__ == "__main__":
    main()
