# Sourced by check_completion.sh into a bash that has loaded bash-completion and
# the completion for lumivo-cli: asks it for completions as readline would.
failures=0

# complete_line LINE: sets COMPREPLY to what bash would offer at the end of LINE.
complete_line()
{
    COMP_LINE=$1
    COMP_POINT=${#COMP_LINE}
    read -ra COMP_WORDS <<<"$COMP_LINE"
    if [[ $COMP_LINE == *' ' ]]; then COMP_WORDS+=(''); fi
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _lumivo_cli lumivo-cli "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
}

# expect LINE WANTED...: each WANTED word is offered; a word starting with !
# must not be.
expect()
{
    local line=$1 got word
    shift
    complete_line "$line"
    got=" $(printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | tr '\n' ' ')"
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

# expect_exactly LINE WORDS...: the words offered are WORDS, in this order.
expect_exactly()
{
    local line=$1
    shift
    complete_line "$line"
    local got="${COMPREPLY[*]}" wanted="$*"
    if [[ $got != "$wanted" ]]; then
        echo "FAIL: '$line' offered [$got], expected [$wanted]"
        failures=$((failures + 1))
    fi
}
