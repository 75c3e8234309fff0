#!/usr/bin/env bash
# Files made to cost (not part of ctest): lumivo-cli encode of each, its user
# CPU time and peak memory (GNU time). A 1x1 PNG behind 60 zTXt chunks that each
# inflate to 15 MiB; a greyscale 8000x6000 progressive JPEG of 255 scans, each a
# few bytes of end-of-band runs over every block; a 16 MB 1-pixel 8-bit
# run-length BMP whose runs of 255 all run past the right edge.
#   bench/pictures/hostile.sh [runs]   (LUMIVO_BUILD_DIR: the build folder, default build;
#                                      LUMIVO_CLI: another lumivo-cli to time instead)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-3}
build=${LUMIVO_BUILD_DIR:-build}
if [ -n "${LUMIVO_CLI:-}" ]; then
    cli=$LUMIVO_CLI # another build's, to compare
else
    cmake --build "$build" --target lumivo-cli >/dev/null
    cli="$PWD/$build/tools/cli/lumivo-cli"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]

def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

text = b"Comment\0\0" + zlib.compress(b"A" * (15 << 20), 9)
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 1, 1, 8, 2, 0, 0, 0))
png += chunk(b"zTXt", text) * 60
png += chunk(b"IDAT", zlib.compress(b"\0\x33\x66\x99")) + chunk(b"IEND", b"")
open(f"{work}/text-bomb.png", "wb").write(png)

def marker(code, body):
    return bytes([0xFF, code]) + struct.pack(">H", len(body) + 2) + body

width, height = 8000, 6000
jpeg = b"\xff\xd8" + marker(0xDB, b"\0" + b"\1" * 64)
jpeg += marker(0xC2, struct.pack(">BHHB", 8, height, width, 1) + b"\1\x11\0")
# AC table 0: EOB0..EOB14, 4-bit codes, run r has code r.
jpeg += marker(0xC4, b"\x10" + bytes([0, 0, 0, 15] + [0] * 12) + bytes(r << 4 for r in range(15)))
blocks = (width // 8) * (height // 8)
for _ in range(255):
    jpeg += marker(0xDA, b"\1\1\0\1\x3f\0")
    bits = ""
    left = blocks
    while left:
        r = 0
        while r < 14 and (2 << r) <= left:
            r += 1
        run = min(left, (2 << r) - 1)
        bits += format(r, "04b") + (format(run - (1 << r), f"0{r}b") if r else "")
        left -= run
    bits += "1" * (-len(bits) % 8)
    for i in range(0, len(bits), 8):
        by = int(bits[i:i + 8], 2)
        jpeg += bytes([by]) + (b"\0" if by == 0xFF else b"")
open(f"{work}/scans.jpg", "wb").write(jpeg + b"\xff\xd9")

codes = bytes([255, 1]) * (8 << 20)
header = struct.pack("<IiiHHIIiiII", 40, 1, 1, 1, 8, 1, len(codes), 0, 0, 2, 0)
palette = b"\0\0\0\0\0\0\xff\0"
offset = 14 + 40 + len(palette)
bmp = b"BM" + struct.pack("<IHHI", offset + len(codes), 0, 0, offset) + header + palette + codes
open(f"{work}/runs.bmp", "wb").write(bmp)
PY

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $runs runs, medians"
echo
echo "| File | size | outcome | CPU time (user) | peak memory |"
echo "|---|---|---|---|---|"
for f in text-bomb.png scans.jpg runs.bmp; do
    in="$work/$f"
    times=() mems=()
    for ((i = 0; i < runs; i++)); do
        /usr/bin/time -f "%U %M" -o "$work/time.txt" "$cli" encode "$in" -o "$work/out.bin" \
            --panel 128x128 >"$work/out.txt" 2>&1 || true
        read -r t m < <(tail -1 "$work/time.txt")
        times+=("$t") mems+=("$m")
    done
    t=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
    m=$(printf '%s\n' "${mems[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.0f", a[int((NR+1)/2)]/1024}')
    outcome=$(tr '\n' ' ' <"$work/out.txt" | cut -c1-60)
    echo "| $f | $(du -h --apparent-size "$in" | cut -f1) | ${outcome:-encoded} | $t s | $m MB |"
done
echo
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
