#!/usr/bin/env bash
# check_completion.sh BASH_COMPLETION SCRIPT SCRATCH: loads the completion for
# lumivo-cli into a bash with bash-completion and asks it for completions in a
# scratch folder with pictures, other files and the two port maps.
set -euo pipefail
framework=$1 script=$2 scratch=$3
rm -rf "$scratch"
mkdir -p "$scratch/work/pictures" "$scratch/runtime/lumivo/ports" "$scratch/config/lumivo/ports"
cd "$scratch/work"
touch logo.bmp photo.PNG scan.jpeg notes.txt front-panel.txt
# A simulated module registered beyond COM10, and a port pinned by the user.
ln -s /dev/pts/9 "$scratch/runtime/lumivo/ports/COM42"
ln -s /dev/ttyUSB3 "$scratch/config/lumivo/ports/COM77"

XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config \
    bash --norc --noprofile -s "$framework" "$script" <<'EOS'
set -u
source "$1"
source "$2"
failures=0
# complete LINE: the words bash would offer at the end of LINE.
complete_line() {
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    if [[ $COMP_LINE == *' ' ]]; then COMP_WORDS+=(''); fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _lumivo_cli lumivo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
    printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' '
}
# expect LINE WANTED...: each WANTED word is offered; a word starting with !
# must not be.
expect() {
    local line=$1 got word
    shift
    got=" $(complete_line "$line")"
    for word in "$@"; do
        if [[ $word == !* ]]; then
            [[ $got != *" ${word#!} "* ]] && continue
        else
            [[ $got == *" $word "* ]] && continue
        fi
        echo "FAIL: '$line' offered [$got], expected $word"
        failures=$((failures + 1))
    done
}
[[ $(complete -p lumivo-cli) == *_lumivo_cli* ]] || { echo "FAIL: not registered"; exit 1; }

expect 'lumivo-cli ' ports info show bright on off download encode program stop-wait doctor \
    udev-rule
expect 'lumivo-cli ud' udev-rule !doctor
expect 'lumivo-cli do' download !info
expect 'lumivo-cli --' --port --id --panel --help --version !-o
expect 'lumivo-cli encode logo.bmp -' -o --header-id --preview --panel !--folder !--record
expect 'lumivo-cli download --' --folder --first-slot --dry-run !--preview
expect 'lumivo-cli program m.txt --' --dry-run --record --station --watch !--folder
expect 'lumivo-cli program m.txt --station --watch ' pictures !logo.bmp
expect 'lumivo-cli encode logo.bmp --' --fit --rotate --background --dither
expect 'lumivo-cli download logo.bmp 3 --' --fit --dither !--preview
expect 'lumivo-cli show --' !--fit !--dither
expect 'lumivo-cli encode logo.bmp --fit ' stretch fit fill !logo.bmp
expect 'lumivo-cli download --rotate ' 0 90 180 270 !logo.bmp
expect 'lumivo-cli program --fit fill ' front-panel.txt
expect 'lumivo-cli --panel ' 96x64 96x96 128x128
expect 'lumivo-cli --panel 96x9' 96x96 !96x64
expect 'lumivo-cli bright ' 0 8 15 !16
expect 'lumivo-cli --port ' COM1 COM10 COM42 COM77 !COM11
expect 'lumivo-cli --port COM4' COM4 COM42 !COM1 !COM77
expect 'lumivo-cli --port COM3,COM7' COM3,COM7 COM3,COM77 !COM7
expect 'lumivo-cli --port /dev/pt' /dev/pts
# Readline puts in only what follows the word's last ':' or '='.
expect 'lumivo-cli --port COM3:id=2,COM4' 2,COM4 2,COM42 !COM3:id=2,COM4
expect 'lumivo-cli encode ' logo.bmp photo.PNG scan.jpeg pictures !notes.txt
expect 'lumivo-cli --port COM3 --id 2 download ' logo.bmp pictures !notes.txt
expect 'lumivo-cli download logo.bmp ' !logo.bmp
expect 'lumivo-cli download --folder ' pictures !logo.bmp
expect 'lumivo-cli encode logo.bmp -o ' notes.txt logo.bmp
expect 'lumivo-cli program ' front-panel.txt notes.txt
expect 'lumivo-cli --version ' !info
exit $((failures > 0))
EOS
