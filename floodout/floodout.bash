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
        -p | --phrase | --seed | --offset | --rate-log | --region) ((i++)) ;; # skip its argument
        -*) ;;
        *) ((operands++)) ;;
        esac
    done
    case $prev in
    -p | --phrase | --seed | --offset | --region) return ;; # a phrase, a seed or a number
    --rate-log)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '-p --phrase -r --random -t --time
            -s --sync --progress --seed --verify --direct --offset --rate-log --region
            -h -H --help -v -V --version' -- "$cur")
        return
    fi
    # COUNT first: a number, with or without a size suffix; then the output
    # file, or with --verify the file to read back.
    local number=${cur%%[!0-9]*} suffix
    if ((operands == 0)) && [[ -n $number ]]; then
        local sizes=$number
        for suffix in k K KiB kB KB M MiB MB G GiB GB T TiB TB; do
            sizes+=" $number$suffix"
        done
        mapfile -t COMPREPLY < <(compgen -W "$sizes" -- "$cur")
    elif ((operands == 1)); then
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
    fi
}
complete -F _floodout floodout
