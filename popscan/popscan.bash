# bash completion for popscan
_popscan()
{
    local cur=${COMP_WORDS[COMP_CWORD]} word optionsEnd=0
    COMPREPLY=()
    for word in "${COMP_WORDS[@]:1:COMP_CWORD-1}"; do
        case $word in
        -- | [!-]*)
            optionsEnd=1 # at "--" or the first operand
            break
            ;;
        -*[hHv]*) return ;; # help and version end the run, grouped or not
        esac
    done
    if [[ $cur == -* ]] && ((!optionsEnd)); then
        mapfile -t COMPREPLY < <(compgen -W '-V -h -H -v --help --version --plain' -- "$cur")
        return
    fi
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
}
complete -F _popscan popscan
