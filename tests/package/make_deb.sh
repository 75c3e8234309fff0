#!/usr/bin/env bash
# make_deb.sh CPACK BUILD OUT: the Debian package of the build tree BUILD, made
# by cpack into OUT (emptied first), as scripts/package makes it from a Release.
set -euo pipefail
cpack=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
    cat "$out/cpack.log"
    exit 1
fi
ls "$out"/*.deb
