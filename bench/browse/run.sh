#!/usr/bin/env bash
# Listing a folder of 200 BMP pictures (640x480) in the thumbnail list, beside
# Pillow, ImageMagick and libvips making 80x62 thumbnails of the same files:
# installs the three peers when missing, builds thumbs_bench and runs
# compare.py. Extra arguments go to compare.py (e.g. --rounds 9).
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
/usr/bin/python3 -c 'import PIL' 2>/dev/null || need+=(python3-pil)
[ -x /usr/bin/mogrify ] || need+=(imagemagick)
[ -x /usr/bin/vipsthumbnail ] || need+=(libvips-tools)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${need[@]}"
fi

build=${LUMIVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target thumbs_bench
# Debian's own Python, where python3-pil is.
exec /usr/bin/python3 bench/browse/compare.py "$build/bench/browse/thumbs_bench" "$@"
