#!/usr/bin/env bash
# Times spacefold -i on a 256 MiB source-like file against the stream
# conversion of the same file, to /dev/null and into a file. Every command
# starts from a fresh copy of the file. In place converts once, syncs the
# temporary file, copies it back into the file and syncs that.
# Usage: bench/spacefold_inplace.sh [BASELINE]
#   BASELINE, a spacefold built from an earlier commit (bench/build_commit.sh
#   makes one), is timed in place beside it. RUNS, SPACEFOLD as in
#   bench/common.sh.
set -euo pipefail
. "$(dirname "$0")/common.sh"
prog=$(program spacefold)
baseline=()
if [ $# -ge 1 ]; then
    baseline=("spacefold -n 4 -i FILE, baseline" "$(realpath "$1") -n 4 -i copy")
fi
size=256
data=$PWD/bench/out/source-$size.txt
[ -s "$data" ] || python3 bench/gen_source.py "$size" >"$data"
runner=$PWD/bench/run.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 "$runner" --rounds "$rounds" --name spacefold-inplace --vs "spacefold -n 4 -i FILE" \
    --prepare "cp $data copy && sync" \
    --title "spacefold in place, $size MiB file" \
    "spacefold -n 4 FILE > /dev/null" "$prog -n 4 copy > /dev/null" \
    "spacefold -n 4 FILE out" "$prog -n 4 copy out" \
    "spacefold -n 4 -i FILE" "$prog -n 4 -i copy" \
    "${baseline[@]}"
