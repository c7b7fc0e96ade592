# bash completion for spacefold
_spacefold()
{
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]} word optionsEnd=0
    COMPREPLY=()
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
        -h | -H | --help | -v | --version | --recover) return ;; # nothing follows these
        --)
            optionsEnd=1 # only file names after it
            break
            ;;
        esac
    done
    if ((!optionsEnd)); then
        case $prev in
        -n | --tab-size) return ;; # a number
        esac
    fi
    if [[ $cur == -* ]] && ((!optionsEnd)); then
        mapfile -t COMPREPLY < <(compgen -W '-n --tab-size -i --in-place -p --preserve-dates
            -V --verbose -h -H --help -v --version --recover -c --check -l --leading
            -T --tabs' -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _spacefold spacefold
