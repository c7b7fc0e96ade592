#!/usr/bin/env bash
# spacefold -i over many small files against `sed -i` on the same files,
# each command on a fresh copy of them. Both rewrite every file; spacefold
# also syncs each one to the disk before and after its copy back.
# Usage: bench/spacefold_small.sh [FILES [ROUNDS]]   (defaults 2000 and 5)
# SPACEFOLD names the binary (default build/spacefold/spacefold).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
files=${1:-2000}
rounds=${2:-5}
bin=$(realpath "${SPACEFOLD:-$root/build/spacefold/spacefold}")
work=$(mktemp -d "$here/out/small.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir "$work/src"
python3 "$here/gen_source.py" $((files / 1024 + 1)) | head -c $((files * 1024)) >"$work/blob"
(cd "$work/src" && split -b 1024 -a 5 ../blob f)

python3 "$here/run.py" --rounds "$rounds" --name spacefold-small --vs "sed -i" \
    --prepare "rm -rf $work/w && cp -r $work/src $work/w" \
    --title "$files files of 1 KiB converted in place" \
    "spacefold -i" "cd $work/w && $bin -i -- * 2>/dev/null" \
    "sed -i" "cd $work/w && sed -i 's/    /\t/g' -- *"
