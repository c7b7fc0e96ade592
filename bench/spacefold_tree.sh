#!/usr/bin/env bash
# Times spacefold over a tree of real text: the machine's own headers (every
# regular file under /usr/include, in its directories, symbolic links left
# out), each with its tabs expanded at 8, copied once into
# bench/out/include-tree/. --check and --diff with -l -T, the tree given as
# a directory (the walk), beside cat of the same files, in files per
# second; and the walk against `find DIR -type f -print0 | xargs -0 -r
# spacefold --check -l -T`, the same files named one by one, which the walk
# should be no slower than. Before the timing, the two are checked to end
# as they should (status 1; xargs 123) and to list the same files.
# Usage: bench/spacefold_tree.sh   (RUNS, SPACEFOLD as in bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"
bin=$(program spacefold)
unset SPACEFOLD_SPACING # the default spacing, 4
tree=bench/out/include-tree
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The tree, made once: the stamp holds its number of files.
if [ ! -s "$tree.files" ]; then
    rm -rf "$tree" && mkdir -p "$tree"
    (cd /usr/include && find . -type d -print0) | (cd "$tree" && xargs -0 mkdir -p)
    (cd /usr/include && find . -type f -print0) | while IFS= read -r -d '' file; do
        expand -t 8 "/usr/include/$file" >"$tree/$file"
    done
    find "$tree" -type f | wc -l >"$tree.files"
fi
files=$(cat "$tree.files")
mib=$(find "$tree" -type f -printf '%s\n' | awk '{ n += $1 } END { printf "%.0f", n / 1048576 }')

set +e
"$bin" --check -l -T "$tree" >"$work/walked"
walked=$?
find "$tree" -type f -print0 | xargs -0 -r "$bin" --check -l -T >"$work/found"
found=$?
set -e
if [ "$walked" -ne 1 ] || [ "$found" -ne 123 ]; then
    echo "spacefold_tree.sh: statuses $walked (the walk) and $found (find | xargs), not 1 and 123" >&2
    exit 1
fi
if ! cmp -s <(LC_ALL=C sort "$work/walked") <(LC_ALL=C sort "$work/found"); then
    echo "spacefold_tree.sh: the walk and find | xargs list different files" >&2
    exit 1
fi
changing=$(wc -l <"$work/walked")

find="find $tree -type f -print0 | xargs -0 -r"
python3 bench/run.py --rounds "$rounds" --name spacefold-tree --files "$files" \
    --vs "xargs cat" --vs "xargs spacefold --check -l -T" \
    --title "spacefold over a tree, the $files files of /usr/include ($mib MiB) with tabs expanded, $changing of them to change: DIR walked, or the files of find DIR -type f -print0 | xargs -0 -r" \
    "spacefold --check -l -T DIR" "$bin --check -l -T $tree || [ \$? -eq 1 ]" \
    "spacefold --diff -l -T DIR" "$bin --diff -l -T $tree || [ \$? -eq 1 ]" \
    "xargs spacefold --check -l -T" "$find $bin --check -l -T || [ \$? -eq 123 ]" \
    "xargs spacefold --diff -l -T" "$find $bin --diff -l -T || [ \$? -eq 123 ]" \
    "xargs cat" "$find cat"
