#!/usr/bin/env python3
"""Writes the sample pictures of this folder (besides sample-128.bmp, see make_sample.py).

Three drawings, each in several sizes and in every depth the utility reads:

- pattern: colour bars (white, red, green, blue, and their mixes) over a grey
  ramp, with a white frame and a centre cross: colour order, orientation and
  the stretch are easy to check on the panel;
- gradient: hue from left to right, dark at the bottom, light at the top;
- text: "LUMIVO" and "OLED" in block letters on a dark blue field.

Sizes: one picture at each panel size (96x64, 96x96, 128x128) and a much larger
one (800x480) that shows the stretch. Depths: 8 bits with a colour table,
16 bits (5-5-5), 24 and 32 bits; one file is stored top-down. Plain Python, no
packages: run it again to rebuild the files, then commit them.
"""
import colorsys
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))

# 5x7 block letters, one string per row, "#" lit.
GLYPHS = {
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "U": ["#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "I": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"],
    "V": ["#...#", "#...#", "#...#", "#...#", ".#.#.", ".#.#.", "..#.."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "D": ["####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."],
}

BARS = [
    (255, 255, 255),
    (255, 255, 0),
    (0, 255, 255),
    (0, 255, 0),
    (255, 0, 255),
    (255, 0, 0),
    (0, 0, 255),
    (0, 0, 0),
]


def pattern(w, h):
    def pixel(x, y):
        border = max(1, min(w, h) // 48)
        if x < border or y < border or x >= w - border or y >= h - border:
            return (255, 255, 255)
        cx, cy = w // 2, h // 2
        if abs(x - cx) < border and abs(y - cy) < h // 6:
            return (255, 255, 255)
        if abs(y - cy) < border and abs(x - cx) < w // 6:
            return (255, 255, 255)
        if y < h * 2 // 3:
            return BARS[x * len(BARS) // w]
        level = x * 255 // (w - 1)
        return (level, level, level)

    return pixel


def gradient(w, h):
    def pixel(x, y):
        hue = x / w
        light = 0.15 + 0.7 * (1 - y / (h - 1))
        r, g, b = colorsys.hls_to_rgb(hue, light, 1.0)
        return (int(r * 255 + 0.5), int(g * 255 + 0.5), int(b * 255 + 0.5))

    return pixel


def text(w, h):
    lines = ["LUMIVO", "OLED"]
    # The largest whole-pixel letter size that fits both lines with margins.
    cell = max(1, min(w // (6 * 6 + 1), h // (2 * 8 + 3)))
    top = (h - (2 * 8 - 1) * cell) // 2
    colours = [(255, 200, 40), (70, 220, 255)]

    def pixel(x, y):
        for n, line in enumerate(lines):
            left = (w - (len(line) * 6 - 1) * cell) // 2
            gx, gy = (x - left) // cell, (y - top - n * 8 * cell) // cell
            if 0 <= gy < 7 and 0 <= gx < len(line) * 6:
                letter, col = line[gx // 6], gx % 6
                if col < 5 and GLYPHS[letter][gy][col] == "#":
                    return colours[n]
        return (10, 20, 60 + 60 * y // h)

    return pixel


def rows_of(draw, w, h):
    """Rows top first, each a list of (r, g, b)."""
    return [[draw(x, y) for x in range(w)] for y in range(h)]


def palette_of(rows):
    """Up to 256 colours; more are folded onto a 6x7x6 colour cube."""
    colours = sorted({c for row in rows for c in row})
    if len(colours) <= 256:
        return colours, {c: i for i, c in enumerate(colours)}
    cube = [(r * 51, g * 255 // 6, b * 51) for r in range(6) for g in range(7) for b in range(6)]
    index = {}
    for c in colours:
        r, g, b = c
        index[c] = (round(r / 51) * 7 + round(g * 6 / 255)) * 6 + round(b / 51)
    return cube, index


def encode_row(row, bits, index):
    out = bytearray()
    for r, g, b in row:
        if bits == 8:
            out.append(index[(r, g, b)])
        elif bits == 16:
            out += struct.pack("<H", ((r >> 3) << 10) | ((g >> 3) << 5) | (b >> 3))
        elif bits == 24:
            out += bytes((b, g, r))
        else:
            out += bytes((b, g, r, 0))
    out += bytes((-len(out)) % 4)
    return bytes(out)


def write_bmp(name, draw, w, h, bits, top_down=False):
    rows = rows_of(draw, w, h)
    table, index = b"", None
    if bits == 8:
        colours, index = palette_of(rows)
        table = b"".join(bytes((b, g, r, 0)) for r, g, b in colours)
    stored = rows if top_down else rows[::-1]
    pixels = b"".join(encode_row(row, bits, index) for row in stored)
    offset = 14 + 40 + len(table)
    header = struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset)
    colours_used = len(table) // 4
    info = struct.pack("<IiiHHIIiiII", 40, w, -h if top_down else h, 1, bits, 0, len(pixels),
                       2835, 2835, colours_used, 0)
    path = os.path.join(HERE, name)
    with open(path, "wb") as f:
        f.write(header + info + table + pixels)
    print(path)


SAMPLES = [
    # name, drawing, width, height, bits, top-down
    ("pattern-96x64.bmp", pattern, 96, 64, 24, False),
    ("pattern-128x128-32bit.bmp", pattern, 128, 128, 32, False),
    ("gradient-96x96-16bit.bmp", gradient, 96, 96, 16, False),
    ("gradient-128x128-8bit.bmp", gradient, 128, 128, 8, False),
    ("text-96x64-8bit.bmp", text, 96, 64, 8, False),
    ("text-128x128-topdown.bmp", text, 128, 128, 24, True),
    ("pattern-800x480-16bit.bmp", pattern, 800, 480, 16, False),
]


def main():
    for name, draw, w, h, bits, top_down in SAMPLES:
        write_bmp(name, draw(w, h), w, h, bits, top_down)


if __name__ == "__main__":
    main()
