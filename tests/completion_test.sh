#!/usr/bin/env bash
# The bash completion scripts: each is loaded into bash and asked to complete
# command lines, as bash does at a Tab key press.
# Usage: tests/completion_test.sh SOURCE_DIR
set -u
export LC_ALL=C
source_dir=$(cd "$1" && pwd) || exit 1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" && touch notes.txt main.c && mkdir src

passed=0 failed=0

# complete PROGRAM WORD... : what the program's completion offers for the
# last word, sorted, on one line.
complete_line()
{
    local program=$1
    shift
    COMP_WORDS=("$program" "$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMP_LINE="${COMP_WORDS[*]}"
    COMPREPLY=()
    "_$program"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}

check()
{
    local want=$1 got
    shift
    got=$(complete_line "$@")
    if [[ $got == "$want" ]]; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAIL: $* -> [$got], want [$want]"
    fi
}

for program in floodout spacefold popscan; do
    # shellcheck source=/dev/null
    source "$source_dir/$program/$program.bash" || exit 1
done

files='main.c notes.txt src'
# want | program and words, the last one being completed
check '--phrase'                          floodout --ph
check '--time'                            floodout -t --t
check '--direct --help --offset --phrase --progress --random --rate-log --region --seed --sync --time --verify --version -H -V -h -p -r -s -t -v' floodout -
check '--verify --version'                floodout --ve
check '--direct'                          floodout -r --seed x --d
check "$files"                            floodout --verify -p ab 64M ''
check '--seed --sync'                     floodout --s
check '--progress'                        floodout -r --pr
check ''                                  floodout -r --seed ''
check ''                                  floodout --offset ''
check "$files"                            floodout --rate-log ''
check '--random --rate-log --region'      floodout --r
check "$files"                            floodout -r --seed 'my seed' 100 ''
check ''                                  floodout -s --seed=abc -r 100 out ''
check ''                                  floodout ''
check "$files"                            floodout 100 ''
check '1 1G 1GB 1GiB 1K 1KB 1KiB 1M 1MB 1MiB 1T 1TB 1TiB 1k 1kB' floodout 1
check '64M 64MB 64MiB'                    floodout -t 64M
check ''                                  floodout 64X
check ''                                  floodout 5 6
check 'notes.txt'                         floodout -p 'a b' 5 no
check ''                                  floodout -p ''
check ''                                  floodout 5 out.txt ''
check ''                                  floodout -h ''
check '--tab-size --tabs'                 spacefold --tab
check '--in-place'                        spacefold --in
check '--recover'                         spacefold --rec
check ''                                  spacefold --recover ''
check '--check'                           spacefold --ch
check "--leading"                         spacefold -l --lea
check "$files"                            spacefold ''
check ''                                  spacefold -n ''
check "$files"                            spacefold -n 8 ''
check 'main.c'                            spacefold -i -p ma
check ''                                  spacefold --version ''
check ''                                  spacefold -- --in
check ''                                  spacefold -i -- -
check "$files"                            spacefold -i -- -n ''
check "$files"                            spacefold -- -v ''
check '--diff'                            spacefold --di
check '--editorconfig --exclude='         spacefold -c --e
check '--stdin-filename='                 spacefold --std
check ''                                  spacefold -c --exclude =
check ''                                  spacefold -c --exclude = ma
check ''                                  spacefold -c --exclude ''
check "$files"                            spacefold -c --exclude '*.yml' ''
check "$files"                            spacefold --stdin-filename =
check 'main.c'                            spacefold --stdin-filename = ma
check "$files"                            spacefold --stdin-filename ''
check "$files"                            spacefold --diff --editorconfig ''
check '--help --plain --version -H -V -h -v' popscan -
check '--plain'                           popscan -V --p
check "$files"                            popscan --plain ''
check '--version'                         popscan -V --v
check ''                                  popscan --version ''
check "$files"                            popscan -V ''
check ''                                  popscan -Vh ''
check ''                                  popscan abc -
check ''                                  popscan -- -

echo "$passed passed, $failed failed"
((failed == 0))
