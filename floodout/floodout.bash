# bash completion for floodout
_floodout()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} word
    local operands=0 i
    COMPREPLY=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        -h | -H | --help | -v | -V | --version) return ;; # nothing follows these
        -p | --phrase) ((i++)) ;;                         # skip the phrase
        -*) ;;
        *) ((operands++)) ;;
        esac
    done
    case $prev in
    -p | --phrase) return ;; # a phrase
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-p --phrase -r --random -t --time
            -h -H --help -v -V --version' -- "$cur")
        return
    fi
    # COUNT first, then the output file.
    if ((operands == 1)); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -F _floodout floodout
