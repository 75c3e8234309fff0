#!/usr/bin/env bash
# check_man.sh MANDIR LUMIVO_CLI LUMIVO_SIM: the man pages lint clean (mandoc),
# and each program's page names every option of its --help, lumivo-cli's every
# command and exit code.
set -euo pipefail
mandir=$1 cli=$2 sim=$3
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

for page in "$mandir"/*.1; do
    if ! lint=$(mandoc -T lint -W warning "$page" 2>&1) || [[ -n $lint ]]; then
        fail "mandoc: $lint"
    fi
done

# The options of a usage text: --long ones and -o; roff writes - as \-.
options_of() { grep -oE -- '(^|[[ |])--?[a-z][a-z-]*' | sed 's/^[[ |]*//' | sort -u; }
has_option() { grep -qF -- "$(sed 's/-/\\-/g' <<<"$2")" "$1"; }
# The lines of one section of a page.
section() { sed -n "/^\.SH $2\$/,/^\.SH /p" "$1"; }

check_options() {
    local page=$1 help=$2 option
    for option in $(options_of <<<"$help"); do
        has_option "$page" "$option" || fail "${page##*/} does not name $option"
    done
}

cli_help=$("$cli" --help)
check_options "$mandir/lumivo-cli.1" "$cli_help"
check_options "$mandir/lumivo-sim.1" "$("$sim" --help)"

# lumivo-cli's commands: the first word of each two-space line of the usage.
commands=$(grep -oE '^  [a-z][a-z-]*' <<<"$cli_help" | sed 's/^ *//; s/-/\\-/g')
# The page's: the first word of each bold line in COMMANDS.
described=$(section "$mandir/lumivo-cli.1" COMMANDS | awk '/^\.B[IR]? / {print $2}' | tr -d '"')
for command in $commands; do
    grep -qxF -- "$command" <<<"$described" || fail "lumivo-cli.1 has no command $command"
done
# Its exit codes: "N word" after "Exit codes:".
codes=$(sed -n '/^Exit codes:/,$p' <<<"$cli_help" | grep -oE '(^|[:,] )[0-9]+ ' | grep -oE '[0-9]+')
[[ -n $codes ]] || fail "no exit codes in lumivo-cli --help"
for code in $codes; do
    section "$mandir/lumivo-cli.1" "EXIT STATUS" | grep -qx "\.B $code" ||
        fail "lumivo-cli.1 has no exit code $code"
done
exit $((failures > 0))
