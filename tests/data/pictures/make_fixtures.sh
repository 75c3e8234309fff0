#!/bin/sh
# Draws the format fixtures with ImageMagick (not a build dependency: the files
# are checked in). The picture: 16 x 8, four bands of 4 columns, red, green,
# blue, white, left to right; the bottom two rows black.
set -eu
cd "$(dirname "$0")"
ppm=$(mktemp --suffix=.ppm)
trap 'rm -f "$ppm"' EXIT
python3 - "$ppm" <<'PY'
import sys
w, h = 16, 8
bands = [(255, 0, 0), (0, 255, 0), (0, 0, 255), (255, 255, 255)]
px = bytearray()
for y in range(h):
    for x in range(w):
        px += bytes((0, 0, 0) if y >= h - 2 else bands[x // 4])
open(sys.argv[1], "wb").write(b"P6 %d %d 255\n" % (w, h) + px)
PY
convert "$ppm" PNG24:band.png
convert "$ppm" PNG8:band-palette.png
convert "$ppm" PNG48:band-16bit.png
convert "$ppm" -interlace PNG PNG24:band-interlaced.png
convert "$ppm" -alpha set -fill none -draw 'color 0,0 point' PNG32:band-clear.png
convert "$ppm" -colorspace Gray PNG:band-grey.png
convert "$ppm" -quality 95 -sampling-factor 1x1 band.jpg
convert "$ppm" -quality 95 -sampling-factor 1x1 -interlace JPEG band-progressive.jpg
convert "$ppm" -quality 95 -colorspace Gray band-grey.jpg
convert "$ppm" -quality 95 -colorspace CMYK band-cmyk.jpg
convert "$ppm" band.gif
convert "$ppm" -define webp:lossless=true band.webp
convert "$ppm" -quality 90 band-lossy.webp
# A photo-like JPEG large enough to be reduced in the decoder (to 200 x 150).
convert -size 400x300 -seed 3 plasma:fractal -quality 60 photo-400.jpg
