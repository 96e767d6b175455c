# bash completion for quotewall(1) and quotewall-sim(1)  -*- shell-script -*-
#
# Installed once under each program's name, which is where bash-completion
# looks for it. It needs nothing from bash-completion itself, so it also works
# when sourced by hand.

# _quotewall_complete FLAGS VALUE_OPTION...
#   FLAGS: the options that take no value, in one word.
#   VALUE_OPTION: an option that takes a value, as NAME=VALUES where VALUES
#   lists the values to offer or is <file> for file names, or as NAME alone
#   when no value can be guessed.
_quotewall_complete() {
    local flags=$1 spec
    shift
    local -A values=()
    for spec in "$@"; do
        if [[ $spec == *=* ]]; then values[${spec%%=*}]=${spec#*=}; else values[$spec]=; fi
    done

    # The words up to the cursor, split at blanks only: bash also splits
    # them at "=" and ":", which would tear "--protocol=quic" and "::1".
    local line=${COMP_LINE:0:COMP_POINT} word option='' prefix='' value
    local -a words
    read -ra words <<<"$line"
    [[ -z $line || $line == *[[:space:]] ]] && words+=("")
    word=${words[-1]}
    ((${#words[@]} > 1)) && option=${words[-2]}
    value=$word

    local -a candidates=()
    if [[ $word == -*=* ]]; then
        option=${word%%=*} prefix=${word%%=*}= value=${word#*=}
    elif [[ $word == -* ]]; then
        # An option name: a value that starts with "-" must be joined with "=".
        mapfile -t candidates < <(compgen -W "$flags ${!values[*]}" -- "$word")
    fi
    if [[ $word != -* || -n $prefix ]] && [[ -n $option && -v values[$option] ]]; then
        case ${values[$option]} in
        '<file>')
            compopt -o filenames 2>/dev/null
            mapfile -t candidates < <(compgen -f -- "$value")
            ;;
        ?*) mapfile -t candidates < <(compgen -W "${values[$option]}" -- "$value") ;;
        esac
    fi

    # Readline replaces only what follows the word's last "=" or ":" when
    # these break words, so that part is cut from every candidate.
    local breaks='' tail=$word
    [[ $COMP_WORDBREAKS == *=* ]] && breaks+="="
    [[ $COMP_WORDBREAKS == *:* ]] && breaks+=":"
    [[ -n $breaks ]] && tail=${word##*["$breaks"]}
    local cut=$((${#word} - ${#tail})) candidate
    COMPREPLY=()
    for candidate in "${candidates[@]}"; do
        candidate=$prefix$candidate
        COMPREPLY+=("${candidate:cut}")
    done
}

_quotewall() {
    _quotewall_complete '-h --help -V --version --no-mouse --cursor --no-config --print-config' \
        --url --max-rows '--protocol=ws quic' --quic-url --api-key '--api-key-file=<file>' '--record=<file>' \
        '--alert=volume gainers losers gaps active hod vol/min all' --max-fps '--colors=auto truecolor 256 16 none' \
        '--theme=dark light colorblind red-up' --open-command \
        '--once=volume gainers losers gaps active hod vol/min all ah after-hours' '--format=table csv json' \
        --timeout --search '--config=<file>'
}

_quotewall_sim() {
    _quotewall_complete '-h --help --static --loop' \
        '--host=127.0.0.1 ::1 localhost' --port --seed --symbols --rate --ah-interval --ping-interval --max-queue --max-message '--replay=<file>' --speed
}

complete -F _quotewall quotewall
complete -F _quotewall_sim quotewall-sim
