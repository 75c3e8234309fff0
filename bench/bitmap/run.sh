#!/usr/bin/env bash
# The bitmap pipeline benchmark with ImageMagick and libvips side by side:
# installs the two peers when missing, builds bitmap_bench and runs it. Extra
# arguments go to the benchmark (e.g. --benchmark_filter=4000).
set -euo pipefail
cd "$(dirname "$0")/../.."

need=()
[ -x /usr/bin/convert ] || need+=(imagemagick)
[ -x /usr/bin/vips ] || need+=(libvips-tools)
if [ ${#need[@]} -gt 0 ]; then
    sudo=""
    [ "$(id -u)" = 0 ] || sudo="sudo"
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi

build=${LUMIVO_BUILD_DIR:-build}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target bitmap_bench
exec "$build/bench/bitmap/bitmap_bench" "$@"
