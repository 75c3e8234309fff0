#!/usr/bin/env bash
# check_install.sh OUT VERSION SOURCE GUI: the package make_deb.sh left in OUT,
# unpacked into a scratch root with dpkg -x (no root needed): its name and
# control fields, its exact file list, and the installed programs run from it.
set -euo pipefail
out=$1 version=$2 source=$3 gui=$4
fail() {
    echo "FAIL: $*" >&2
    exit 1
}

arch=$(dpkg --print-architecture)
deb=$out/lumivo_${version}_${arch}.deb
[[ -f $deb ]] || fail "no $deb (found: $(ls "$out"))"

# Depends is dpkg-shlibdeps' work: the C and C++ runtimes, and Qt with it.
field() { dpkg-deb -f "$deb" "$1"; }
[[ $(field Package) == lumivo ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ $(field Architecture) == "$arch" ]] || fail "Architecture: $(field Architecture)"
# Suggests: Qt's Wayland platform for the window; no Qt image plugin, the
# programs decode pictures themselves.
suggests=""
if [[ $gui == 1 ]]; then suggests=qt6-wayland; fi
[[ $(field Suggests) == "$suggests" ]] || fail "Suggests: $(field Suggests)"
depends=$(field Depends)
expected_libs=(libc6 libstdc++6)
if [[ $gui == 1 ]]; then expected_libs+=(libqt6core6 libqt6gui6 libqt6widgets6); fi
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/(.*//; s/[[:space:]]//g')
for lib in "${expected_libs[@]}"; do
    grep -qx "$lib" <<<"$names" || fail "Depends lacks $lib: $depends"
done

root=$out/root
rm -rf "$root"
dpkg -x "$deb" "$root"

# Every file, no more: a file added to the install shows up here to be named.
expected=(
    usr/bin/lumivo-cli
    usr/bin/lumivo-sim
    usr/share/bash-completion/completions/lumivo-cli
    usr/share/doc/lumivo/README.md
    usr/share/doc/lumivo/changelog.gz
    usr/share/doc/lumivo/copyright
    usr/share/man/man1/lumivo-cli.1.gz
    usr/share/man/man1/lumivo-sim.1.gz
)
if [[ $gui == 1 ]]; then
    expected+=(
        usr/bin/lumivo
        usr/share/applications/lumivo.desktop
        usr/share/man/man1/lumivo.1.gz
        usr/share/metainfo/org.lumivo.ImageUtility.metainfo.xml
    )
    for size in 16 32 48 64 128 256; do
        expected+=("usr/share/icons/hicolor/${size}x${size}/apps/lumivo.png")
    done
fi
actual=$(cd "$root" && find . ! -type d | sed 's|^\./||' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [[ $actual != "$wanted" ]]; then
    diff <(echo "$wanted") <(echo "$actual") >&2 || true
    fail "the package's files differ from the list (< expected, > packaged)"
fi

# The installed programs, with the system's libraries (no LD_LIBRARY_PATH).
bin=$root/usr/bin
unset LD_LIBRARY_PATH
[[ $("$bin/lumivo-cli" --version) == "lumivo-cli $version" ]] || fail "lumivo-cli --version"
[[ $("$bin/lumivo-sim" --version) == "lumivo-sim $version" ]] || fail "lumivo-sim --version"
if [[ $gui == 1 ]]; then
    # Answered before Qt starts: no display needed.
    v=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$bin/lumivo" --version)
    [[ $v == "lumivo $version" ]] || fail "lumivo --version: $v"
fi

work=$out/encode
mkdir -p "$work"
args=(encode "$source/res/samples/sample-128.bmp" -o "$work/block.bin" --header-id 1)
if [[ $gui == 1 ]]; then args+=(--preview "$work/preview.png"); fi
"$bin/lumivo-cli" "${args[@]}" || fail "lumivo-cli encode exited $?"
# A 128x128 block (32768 bytes) behind its header: 0x1B, id 1, 254, 'G', 0x80 0x00, 'S'.
[[ $(stat -c %s "$work/block.bin") == 32775 ]] || fail "block of $(stat -c %s "$work/block.bin") bytes"
[[ $(od -An -tx1 -N7 "$work/block.bin" | tr -d ' \n') == 1b01fe47800053 ]] ||
    fail "header $(od -An -tx1 -N7 "$work/block.bin")"
if [[ $gui == 1 ]]; then
    [[ $(od -An -tx1 -N8 "$work/preview.png" | tr -d ' \n') == 89504e470d0a1a0a ]] ||
        fail "the preview is not a PNG"
fi

# The installed man pages read without a warning.
for page in "$root"/usr/share/man/man1/*.1.gz; do
    warnings=$(man --warnings -l "$page" 2>&1 >/dev/null)
    [[ -z $warnings ]] || fail "$page: $warnings"
done
echo "package $deb: ${#expected[@]} files, programs run"
