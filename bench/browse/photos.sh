#!/usr/bin/env bash
# The thumbnail list over a folder of 100 large JPEG photos (4000x3000,
# quality 90; one photo-like picture copied 100 times), beside a Pillow loop of
# draft() + thumbnail() and vipsthumbnail over the folder, then the list's peak
# memory and the thumbnail dialog's first row on screen. Medians of the rounds;
# the peers' ratios are their time over ours. Not part of ctest.
#   bench/browse/photos.sh [rounds]   (LUMIVO_BUILD_DIR: the build folder, default build)
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-5}
build=${LUMIVO_BUILD_DIR:-build}
cmake --build "$build" --target thumbs_bench app_bench >/dev/null
thumbs="$PWD/$build/bench/browse/thumbs_bench"
app="$PWD/$build/bench/app/app_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

mkdir "$work/photos" "$work/out"
convert -size 4000x3000 -seed 7 plasma:fractal -blur 0x1 -depth 8 -quality 90 "$work/photo.jpg"
for i in $(seq -w 0 99); do cp "$work/photo.jpg" "$work/photos/p$i.jpg"; done

cat >"$work/pillow.py" <<'PY'
import os, sys, time
from PIL import Image
d = sys.argv[1]
t = time.perf_counter()
for name in os.listdir(d):
    im = Image.open(os.path.join(d, name))
    im.draft("RGB", (160, 124))
    im.thumbnail((80, 62))
print(f"{time.perf_counter() - t:.3f}")
PY

ours=() pil=() vips=()
have_pil=false
/usr/bin/python3 -c 'import PIL' 2>/dev/null && have_pil=true
have_vips=false
command -v vipsthumbnail >/dev/null && have_vips=true
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg); $(nproc) cores; $rounds rounds, medians"
for ((r = 0; r < rounds; r++)); do
    # Ours: LoadFolder to the last thumbnail shown, timed inside the program.
    ms=$(LUMIVO_BENCH_FOLDER="$work/photos" QT_QPA_PLATFORM=offscreen "$thumbs" \
        --benchmark_filter='BM_LoadFolder/' --benchmark_format=json 2>/dev/null |
        /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["benchmarks"][0]["real_time"])')
    ours+=("$(awk -v m="$ms" 'BEGIN {printf "%.3f", m / 1000}')")
    $have_pil && pil+=("$(/usr/bin/python3 "$work/pillow.py" "$work/photos")")
    if $have_vips; then
        t0=$(date +%s%N)
        vipsthumbnail "$work"/photos/*.jpg -s 80x62 -o "$work/out/%s.v"
        t1=$(date +%s%N)
        vips+=("$(awk -v n=$((t1 - t0)) 'BEGIN {printf "%.3f", n / 1e9}')")
    fi
done
median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
o=$(median "${ours[@]}")
echo
echo "| 100 JPEG photos, 4000x3000 | wall | peer / ours |"
echo "|---|---|---|"
echo "| ours, the thumbnail list | $o s | |"
$have_pil && echo "| Pillow draft() + thumbnail() loop | $(median "${pil[@]}") s | $(awk -v a="$(median "${pil[@]}")" -v b="$o" 'BEGIN {printf "%.2fx", a / b}') |"
$have_vips && echo "| vipsthumbnail -s 80x62 | $(median "${vips[@]}") s | $(awk -v a="$(median "${vips[@]}")" -v b="$o" 'BEGIN {printf "%.2fx", a / b}') |"
echo
read -r idle peak count < <(QT_QPA_PLATFORM=offscreen "$thumbs" --peak "$work/photos")
echo "peak while listing: $(awk -v p="$peak" -v i="$idle" 'BEGIN {printf "%.1f MB above the idle %.1f MB", p / 2^20, i / 2^20}') ($count pictures; limit 200 MB)"
"$app" --first-row "$work/photos" 2>/dev/null
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
