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
        # bash splits --option=value at the '=', a word of its own: the
        # option is the word before it, or before the value.
        local option=$prev
        if [[ $cur == = ]]; then
            cur=
        elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
            option=${COMP_WORDS[COMP_CWORD - 2]}
        fi
        case $option in
        -n | --tab-size | --exclude) return ;; # a number, a pattern
        --stdin-filename)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
            ;;
        esac
    fi
    if [[ $cur == -* ]] && ((!optionsEnd)); then
        mapfile -t COMPREPLY < <(compgen -W '-n --tab-size -i --in-place -p --preserve-dates
            -V --verbose -h -H --help -v --version --recover -c --check -l --leading
            -T --tabs --diff --exclude= --editorconfig --stdin-filename=' -- "$cur")
        [[ ${COMPREPLY[0]-} == *= ]] && compopt -o nospace 2>/dev/null # the value follows
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _spacefold spacefold
