#!/usr/bin/env python3
"""Writes the malformed-picture corpus of this folder and its table of outcomes.

Each file is a small BMP broken in one way (or a sound one for contrast).
outcomes.txt has one line a file: name, what the bitmap reader does with it,
and what the thumbnail list shows for it, separated by " | ":

  loads WxH           the picture is read at that size (missing pixels black)
  refused: <reason>   no picture; the reason is the reader's own text

  picture             the thumbnail is the picture (Qt's image reading)
  placeholder         the "No preview image" picture

A download takes the reader's outcome: a picture that loads is sent; a refused
one gets a message with the reason and nothing goes on the wire.

Two cases cannot live in git and are made by the tests themselves: a folder
named x.bmp and a file without read permission. Plain Python: run it again
after changing a case and commit the files.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def bmp(width=4, height=3, bits=24, compression=0, info_size=40, colours=None,
        masks=None, offset=None, signature=b"BM", planes=1, pixels=None, clr_used=None):
    """A BMP file; the pixel bytes are a repeating ramp unless given."""
    table = b""
    if bits <= 8:
        count = colours if colours is not None else (1 << bits)
        table = b"".join(bytes((i * 7 % 256, i * 13 % 256, i * 29 % 256, 0))
                         for i in range(min(count, 256)))
    mask_bytes = b"".join(struct.pack("<I", m) for m in masks) if masks else b""
    extra = bytes(max(0, info_size - 40))
    stride = ((abs(width) * bits + 31) // 32) * 4 if bits else 4
    if pixels is None:
        size = stride * min(abs(height), 64)
        pixels = bytes((i * 37 + 11) % 256 for i in range(size))
    start = 14 + min(info_size, 40) + len(extra) + len(mask_bytes) + len(table)
    if offset is None:
        offset = start
    if clr_used is None:
        clr_used = colours if colours is not None else 0
    info = struct.pack("<IiiHHIIiiII", info_size, width, height, planes, bits, compression,
                       len(pixels), 2835, 2835, clr_used & 0xFFFFFFFF, 0)
    head = struct.pack("<2sIHHI", signature, start + len(pixels), 0, 0, offset)
    return head + info[:min(info_size, 40)] + extra + mask_bytes + table + pixels


GOOD = bmp()
GOOD8 = bmp(bits=8, colours=256)

# name, bytes, reader outcome
CASES = [
    ("good-24bit.bmp", GOOD, "loads 4x3"),
    ("good-8bit.bmp", GOOD8, "loads 4x3"),
    ("empty.bmp", b"", "refused: not a BMP file"),
    ("cut-in-signature.bmp", GOOD[:1], "refused: not a BMP file"),
    ("cut-in-file-header.bmp", GOOD[:10], "refused: info header shorter than 40 bytes"),
    ("cut-after-file-header.bmp", GOOD[:14], "refused: info header shorter than 40 bytes"),
    ("cut-before-bit-count.bmp", GOOD[:28], "refused: bit count not read"),
    ("cut-after-bit-count.bmp", GOOD[:30], "loads 4x3"),
    ("cut-after-info-header.bmp", GOOD[:54], "loads 4x3"),
    ("cut-in-colour-table.bmp", GOOD8[:54 + 100], "loads 4x3"),
    ("cut-inside-pixels.bmp", GOOD[:54 + 20], "loads 4x3"),
    ("not-a-bmp.bmp", b"GIF89a" + bytes(60), "refused: not a BMP file"),
    ("png-named-bmp.bmp", b"\x89PNG\r\n\x1a\n" + bytes(60), "refused: not a BMP file"),
    ("core-header-12.bmp", bmp(info_size=12), "refused: info header shorter than 40 bytes"),
    ("width-zero.bmp", bmp(width=0), "refused: picture size out of range"),
    ("height-zero.bmp", bmp(height=0), "refused: picture size out of range"),
    ("width-negative.bmp", bmp(width=-4), "refused: picture size out of range"),
    ("height-negative.bmp", bmp(height=-3), "loads 4x3"),
    ("width-huge.bmp", bmp(width=0x7FFFFFFF, pixels=bytes(16)),
     "refused: picture size out of range"),
    ("height-huge-negative.bmp", bmp(height=-0x7FFFFFFF, pixels=bytes(16)),
     "refused: picture size out of range"),
    ("over-256-mib.bmp", bmp(width=10000, height=10000, bits=32, pixels=bytes(16)),
     "refused: picture size out of range"),
    ("colours-0.bmp", bmp(bits=8, colours=0), "loads 4x3"),
    ("colours-1.bmp", bmp(bits=8, colours=1), "loads 4x3"),
    ("colours-257.bmp", bmp(bits=8, colours=257), "loads 4x3"),
    ("colours-2-31.bmp", bmp(bits=8, colours=256, clr_used=1 << 31), "loads 4x3"),
    ("bits-0.bmp", bmp(bits=0), "refused: bit count not read"),
    ("bits-1.bmp", bmp(bits=1), "refused: bit count not read"),
    ("bits-2.bmp", bmp(bits=2), "refused: bit count not read"),
    ("bits-4.bmp", bmp(bits=4), "refused: bit count not read"),
    ("bits-7.bmp", bmp(bits=7), "refused: bit count not read"),
    ("bits-15.bmp", bmp(bits=15), "refused: bit count not read"),
    ("bits-64.bmp", bmp(bits=64), "refused: bit count not read"),
    ("rle8.bmp", bmp(bits=8, compression=1, pixels=bytes((2, 5, 0, 0, 0, 1))),
     "refused: compression not read"),
    ("rle4.bmp", bmp(bits=4, compression=2, pixels=bytes((2, 0x15, 0, 1))),
     "refused: bit count not read"),
    ("jpeg-inside.bmp", bmp(compression=4), "refused: compression not read"),
    ("bitfields-24bit.bmp", bmp(compression=3, masks=(0xFF0000, 0xFF00, 0xFF)),
     "refused: compression not read"),
    ("bitfields-16-444.bmp", bmp(bits=16, compression=3, masks=(0xF00, 0xF0, 0xF)),
     "refused: bit-field masks not read"),
    ("bitfields-32-bgr.bmp", bmp(bits=32, compression=3, masks=(0xFF, 0xFF00, 0xFF0000)),
     "refused: bit-field masks not read"),
    ("bitfields-16-565.bmp", bmp(bits=16, compression=3, masks=(0xF800, 0x07E0, 0x001F)),
     "loads 4x3"),
    ("offset-past-end.bmp", bmp(offset=0x7FFFFFF0), "loads 4x3"),
    ("offset-inside-headers.bmp", bmp(offset=4), "loads 4x3"),
    ("planes-0.bmp", bmp(planes=0), "loads 4x3"),
]


# The files Qt's image reading shows in the thumbnail list; every other one gets
# the placeholder. Qt reads more kinds of BMP than the download does (other bit
# counts, run lengths, other bit fields), and refuses files with rows missing.
PICTURE_THUMBNAILS = {
    "good-24bit.bmp", "good-8bit.bmp", "height-negative.bmp", "colours-1.bmp",
    "bits-1.bmp", "bits-2.bmp", "bits-4.bmp", "rle8.bmp", "rle4.bmp", "bitfields-16-444.bmp",
    "bitfields-32-bgr.bmp", "bitfields-16-565.bmp", "offset-inside-headers.bmp",
}


def main():
    for name in os.listdir(HERE):
        if name.endswith(".bmp"):
            os.remove(os.path.join(HERE, name))
    lines = []
    for name, data, outcome in CASES:
        with open(os.path.join(HERE, name), "wb") as f:
            f.write(data)
        thumbnail = "picture" if name in PICTURE_THUMBNAILS else "placeholder"
        lines.append("%s | %s | %s\n" % (name, outcome, thumbnail))
    with open(os.path.join(HERE, "outcomes.txt"), "w") as f:
        f.writelines(lines)
    print("%d files" % len(CASES))


if __name__ == "__main__":
    main()
