#!/usr/bin/env bash
# Whole-process picture benchmark (not part of ctest): lumivo-cli encode of a
# 4000x3000 BMP, JPEG and PNG to a 128x128 block against ImageMagick's
# `convert -sample`, a Pillow script using draft() and `vipsthumbnail`, plus
# `lumivo-cli --help`. A peer that is not installed is skipped. Prints a
# Markdown table of medians with the machine's load average.
#   bench/pictures/run.sh [runs]   (LUMIVO_BUILD_DIR: the build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-11}
build=${LUMIVO_BUILD_DIR:-build}
cmake --build "$build" --target lumivo-cli >/dev/null
cli="$PWD/$build/tools/cli/lumivo-cli"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A photo-like picture (a fractal, no flat areas), in each format.
convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -depth 8 "$work/photo.ppm"
convert "$work/photo.ppm" -type TrueColor BMP3:"$work/photo.bmp"
convert "$work/photo.ppm" -quality 90 "$work/photo.jpg"
convert "$work/photo.ppm" -depth 8 "$work/photo.png"

have() { command -v "$1" >/dev/null 2>&1; }
# The first Python with Pillow.
py=""
for p in /usr/bin/python3 python3; do
    if have "$p" && "$p" -c 'import PIL' 2>/dev/null; then py=$p; break; fi
done
cat >"$work/pillow.py" <<'PY'
import sys
from PIL import Image
im = Image.open(sys.argv[1])
im.draft("RGB", (128, 128))
im = im.convert("RGB").resize((128, 128), Image.NEAREST)
open(sys.argv[2], "wb").write(im.tobytes())
PY

# Median wall time of a command, in milliseconds.
median() {
    local times=()
    for ((i = 0; i < runs; i++)); do
        local t0 t1
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        times+=($(((t1 - t0) / 1000)))
    done
    printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $runs runs, medians"
echo
echo "| Picture | lumivo-cli | convert -sample | Pillow draft() | vipsthumbnail |"
echo "|---|---|---|---|---|"
for f in bmp jpg png; do
    in="$work/photo.$f"
    ours=$(median "$cli" encode "$in" -o "$work/out.bin" --panel 128x128)
    im=$(median convert "$in" -sample '128x128!' -depth 8 "rgb:$work/out.raw")
    pil="-"
    [ -n "$py" ] && pil=$(median "$py" "$work/pillow.py" "$in" "$work/out.raw")
    vt="-"
    have vipsthumbnail && vt=$(median vipsthumbnail "$in" -s 128x128 -o "$work/out-thumb.v")
    ratio() { [ "$1" = "-" ] && echo "-" || awk -v a="$1" -v b="$ours" 'BEGIN {printf "%s ms (%.1fx)", a, a / b}'; }
    echo "| 4000x3000 $f ($(du -h "$in" | cut -f1)) | $ours ms | $(ratio "$im") | $(ratio "$pil") | $(ratio "$vt") |"
done
echo
echo "lumivo-cli --help: $(median "$cli" --help) ms (/bin/true, the cost of starting any process here: $(median /bin/true) ms)"
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
