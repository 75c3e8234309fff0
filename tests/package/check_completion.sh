#!/usr/bin/env bash
# check_completion.sh BASH_COMPLETION SCRIPT SCRATCH WORDS: loads the completion for
# lumivo-cli into a bash with bash-completion and asks it for completions in a
# scratch folder with pictures, other files, the two port maps and made-up
# devices. Names planted in the maps must neither run nor be offered, and a map
# folder that another user owns or may write to is not read: run as root, the
# other user's steps run as a user of their own. WORDS, written with SCRIPT
# from lumivo-cli's command table, has a line for no command ("-") and one a
# command, each with the options it takes: the completion offers exactly those.
set -euo pipefail
framework=$1 script=$(realpath "$2") scratch=$3 words=$(realpath "$4")
here=$(cd "$(dirname "$0")" && pwd)
rm -rf "$scratch"
mkdir -p "$scratch/work/pictures" "$scratch/home" "$scratch/runtime/lumivo/ports" \
    "$scratch/config/lumivo/ports" "$scratch/dev/serial/by-id"
chmod 0700 "$scratch/runtime/lumivo" "$scratch/runtime/lumivo/ports"
chmod 0755 "$scratch/config/lumivo" "$scratch/config/lumivo/ports"
cd "$scratch/work"
touch logo.bmp photo.PNG scan.jpeg anim.webp notes.txt front-panel.txt old.tiff
runtime=$scratch/runtime/lumivo/ports config=$scratch/config/lumivo/ports
# A simulated module registered beyond COM10, and a port pinned by the user.
ln -s /dev/pts/9 "$runtime/COM42"
ln -s /dev/ttyUSB3 "$config/COM77"
# Names that would run code if the shell expanded them, and names that are
# not COM1 to COM256.
# shellcheck disable=SC2016
ln -s /dev/null "$runtime/"'COM$(cd;touch PWNED-runtime)'
# shellcheck disable=SC2016
ln -s /dev/null "$config/"'COM`cd;touch PWNED-config`'
ln -s /dev/null "$runtime/COM007"
ln -s /dev/null "$runtime/COM300"
ln -s /dev/null "$config/COM5.new.123"
# The devices: made up, under the completion's test root.
dev=$scratch/dev
touch "$dev/ttyUSB0" "$dev/ttyUSB1" "$dev/ttyUSB2" "$dev/ttyUSB10" "$dev/ttyACM0" "$dev/ttyS0"
ln -s ../../ttyUSB0 "$dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
# shellcheck disable=SC2016
ln -s ../../ttyUSB1 "$dev/serial/by-id/"'usb-$(cd;touch PWNED-device)-if00'

status=0
export HOME=$scratch/home XDG_RUNTIME_DIR=$scratch/runtime XDG_CONFIG_HOME=$scratch/config
export scratch
# checks [-u VAR]... [VAR=VALUE]...: runs the checks on stdin in a bash that
# has loaded the completion, with those variables unset or set.
checks()
{
    # shellcheck disable=SC2016
    env "$@" bash --norc --noprofile -c 'set -u; source "$1"; source "$2"; source "$3"
            _lumivo_cli_root=$scratch
            source /dev/stdin
            exit $((failures > 0))' checks "$framework" "$script" "$here/completion_expect.sh" ||
        status=1
}

checks <<'EOS'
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

# The ports: COM names in number order, then the devices, by-id names first.
d=$scratch/dev
expect_exactly 'lumivo-cli --port ' COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 COM10 COM42 \
    COM77 "$d/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0" \
    "$d/ttyUSB0" "$d/ttyUSB1" "$d/ttyUSB2" "$d/ttyUSB10" "$d/ttyACM0"
expect_exactly 'lumivo-cli --port COM' COM1 COM2 COM3 COM4 COM5 COM6 COM7 COM8 COM9 COM10 \
    COM42 COM77
expect_exactly 'lumivo-cli --port COM4' COM4 COM42
expect_exactly 'lumivo-cli --port COM3,COM7' COM3,COM7 COM3,COM77
expect_exactly "lumivo-cli --port $d/ttyU" "$d/ttyUSB0" "$d/ttyUSB1" "$d/ttyUSB2" "$d/ttyUSB10"
# A typed path completes as a file does, devices first.
expect_exactly "lumivo-cli --port $d/tty" "$d/ttyUSB0" "$d/ttyUSB1" "$d/ttyUSB2" "$d/ttyUSB10" \
    "$d/ttyACM0" "$d/ttyS0"
expect 'lumivo-cli --port /dev/pt' /dev/pts
# Readline puts in only what follows the word's last ':' or '='.
expect_exactly 'lumivo-cli --port COM3:id=2,COM4' 2,COM4 2,COM42

expect 'lumivo-cli encode ' logo.bmp photo.PNG scan.jpeg anim.webp pictures !notes.txt !old.tiff
expect 'lumivo-cli --port COM3 --id 2 download ' logo.bmp pictures !notes.txt
expect 'lumivo-cli download logo.bmp ' !logo.bmp
expect 'lumivo-cli download --folder ' pictures !logo.bmp
expect 'lumivo-cli encode logo.bmp -o ' notes.txt logo.bmp
expect 'lumivo-cli program ' front-panel.txt notes.txt
expect 'lumivo-cli --version ' !info
EOS

# Exactly the table's commands, and each command's options, no more, no fewer.
table_checks()
{
    local name options commands=()
    while read -r name options; do
        if [[ $name == - ]]; then
            printf "expect_exactly 'lumivo-cli -' %s\n" "$options"
        else
            commands+=("$name")
            printf "expect_exactly 'lumivo-cli %s -' %s\n" "$name" "$options"
        fi
    done <"$words"
    printf "expect_exactly 'lumivo-cli ' %s\n" "${commands[*]}"
}
[[ $(wc -l <"$words") -gt 10 ]] || { echo "FAIL: $words lists too few commands"; status=1; }
checks < <(table_checks)

# /tmp/lumivo-EUID when XDG_RUNTIME_DIR is not set, as the programs do.
fallback=$scratch/tmp/lumivo-$EUID
mkdir -p "$fallback/ports"
chmod 0700 "$fallback" "$fallback/ports"
ln -s /dev/null "$fallback/ports/COM61"
checks -u XDG_RUNTIME_DIR <<'EOS'
expect 'lumivo-cli --port COM' COM61 !COM42
EOS

# A map folder that others may write to, or a link to a folder, is not read.
unsafe=$scratch/unsafe
mkdir -p "$unsafe/open/lumivo/ports" "$unsafe/group/lumivo/ports" "$unsafe/linked"
chmod 0777 "$unsafe/open/lumivo"
chmod 0700 "$unsafe/open/lumivo/ports" "$unsafe/group/lumivo"
chmod 0770 "$unsafe/group/lumivo/ports"
ln -s /dev/null "$unsafe/open/lumivo/ports/COM55"
ln -s /dev/null "$unsafe/group/lumivo/ports/COM56"
ln -s "$scratch/runtime/lumivo" "$unsafe/linked/lumivo"
checks XDG_RUNTIME_DIR="$unsafe/open" XDG_CONFIG_HOME="$unsafe/group" <<'EOS'
expect 'lumivo-cli --port COM' COM1 COM10 !COM55 !COM56
EOS
checks XDG_RUNTIME_DIR="$unsafe/linked" <<'EOS'
expect 'lumivo-cli --port COM' COM77 !COM42
EOS

# Another user's folders: the runtime folder of a user root switched from
# (su keeps XDG_RUNTIME_DIR), another HOME's configuration, and /tmp/lumivo-0
# made by another user first. Root must read none of them.
if [[ $EUID == 0 ]]; then
    shared=$(mktemp -d /tmp/lumivo-completion.XXXXXX)
    trap 'rm -rf "$shared"' EXIT
    chmod 1777 "$shared"
    # shellcheck disable=SC2016
    setpriv --reuid=65533 --regid=65533 --clear-groups -- bash -c '
        set -e
        umask 077
        for map in "$1/xdg/lumivo/ports" "$1/config/lumivo/ports" "$1/tmp/lumivo-0/ports"; do
            mkdir -p "$map"
            ln -s /dev/null "$map/COM66"
            ln -s /dev/null "$map/"'\''COM$(cd;touch PWNED-other)'\''
        done
        chmod 1777 "$1/tmp"' planter "$shared"
    checks XDG_RUNTIME_DIR="$shared/xdg" XDG_CONFIG_HOME="$shared/config" <<'EOS'
expect 'lumivo-cli --port COM' COM1 COM10 !COM66
EOS
    checks -u XDG_RUNTIME_DIR XDG_CONFIG_HOME="$shared/config" _root="$shared" <<'EOS'
_lumivo_cli_root=$_root
expect 'lumivo-cli --port COM' COM1 !COM61 !COM66
EOS
else
    echo "not root: the cases with another user's folders were not run"
fi

for pwned in "$scratch"/home/PWNED*; do
    [[ -e $pwned ]] || continue
    echo "FAIL: a planted name ran: $pwned"
    status=1
done
exit $status
