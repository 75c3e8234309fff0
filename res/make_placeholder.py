#!/usr/bin/env python3
"""Draws the placeholder picture (bitmap resource 132) as bitmap/132.bmp.

The thumbnail list shows it for a file it cannot read: 199x151 pixels, 4 bits
per pixel with the 16-colour palette, a light grey field (192, 192, 192) with
"No preview" and "image" centred in two lines of dark grey (128, 128, 128)
letters. The letters come from a small pixel font drawn here, doubled.
Standard library only; run it again after changing the drawing and commit the
picture.
"""
import os
import struct

WIDTH, HEIGHT = 199, 151
SCALE = 2
LINES = ["No preview", "image"]

# The 16-colour palette (blue, green, red, 0 in the file).
PALETTE = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0),
    (0, 0, 128), (128, 0, 128), (0, 128, 128), (192, 192, 192),
    (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0),
    (0, 0, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255),
]
FIELD = PALETTE.index((192, 192, 192))
INK = PALETTE.index((128, 128, 128))

# Glyphs of 5x9 cells: seven rows down to the base line, two below it.
GLYPHS = {
    " ": [".....", ".....", ".....", ".....", ".....", ".....", ".....", ".....", "....."],
    "N": ["#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#", ".....", "....."],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###.", ".....", "....."],
    "p": [".....", ".....", "####.", "#...#", "#...#", "#...#", "####.", "#....", "#...."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#....", ".....", "....."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###.", ".....", "....."],
    "v": [".....", ".....", "#...#", "#...#", "#...#", ".#.#.", "..#..", ".....", "....."],
    "i": ["..#..", ".....", ".##..", "..#..", "..#..", "..#..", ".###.", ".....", "....."],
    "w": [".....", ".....", "#...#", "#...#", "#.#.#", "#.#.#", ".#.#.", ".....", "....."],
    "m": [".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#", "#.#.#", ".....", "....."],
    "a": [".....", ".....", ".###.", "....#", ".####", "#...#", ".####", ".....", "....."],
    "g": [".....", ".....", ".####", "#...#", "#...#", "#...#", ".####", "....#", ".###."],
}
CELL_W, CELL_H, GAP = 5, 9, 1
LINE_GAP = 4  # rows between the two lines, before doubling


def render():
    pixels = [[FIELD] * WIDTH for _ in range(HEIGHT)]
    block_h = (len(LINES) * CELL_H + (len(LINES) - 1) * LINE_GAP) * SCALE
    top = (HEIGHT - block_h) // 2
    for n, text in enumerate(LINES):
        line_w = (len(text) * (CELL_W + GAP) - GAP) * SCALE
        left = (WIDTH - line_w) // 2
        y0 = top + n * (CELL_H + LINE_GAP) * SCALE
        for k, ch in enumerate(text):
            x0 = left + k * (CELL_W + GAP) * SCALE
            for gy, row in enumerate(GLYPHS[ch]):
                for gx, cell in enumerate(row):
                    if cell != "#":
                        continue
                    for dy in range(SCALE):
                        for dx in range(SCALE):
                            pixels[y0 + gy * SCALE + dy][x0 + gx * SCALE + dx] = INK
    return pixels


def bmp_4bit(pixels):
    stride = ((WIDTH * 4 + 31) // 32) * 4
    body = bytearray()
    for row in reversed(pixels):  # bottom-up
        line = bytearray()
        for x in range(0, WIDTH, 2):
            hi = row[x]
            lo = row[x + 1] if x + 1 < WIDTH else 0
            line.append(hi << 4 | lo)
        line.extend(b"\0" * (stride - len(line)))
        body += line
    palette = b"".join(struct.pack("<BBBB", b, g, r, 0) for (r, g, b) in PALETTE)
    offset = 14 + 40 + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, WIDTH, HEIGHT, 1, 4, 0, len(body), 2835, 2835, 16, 16)
    header = struct.pack("<2sIHHI", b"BM", offset + len(body), 0, 0, offset)
    return header + info + palette + bytes(body)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    os.makedirs(os.path.join(here, "bitmap"), exist_ok=True)
    with open(os.path.join(here, "bitmap", "132.bmp"), "wb") as f:
        f.write(bmp_4bit(render()))


if __name__ == "__main__":
    main()
