#!/usr/bin/env bash
# check_lintian.sh OUT VERSION: lintian on the package make_deb.sh left in OUT.
# No error and no warning passes; docs/packaging.md lists what was mended.
set -euo pipefail
out=$1 version=$2
deb=$out/lumivo_${version}_$(dpkg --print-architecture).deb
lintian --fail-on error,warning --display-info "$deb"
