#!/usr/bin/env bash
# Times spacefold -i on a 256 MiB source-like file against the stream
# conversion of the same file, to /dev/null and into a file. Every command
# starts from a fresh copy of the file. In place converts once, syncs the
# temporary file, copies it back into the file and syncs that.
# Usage: bench/spacefold_inplace.sh [path/to/spacefold [path/to/baseline]]
#   (default build/spacefold/spacefold; a baseline, e.g. a build of an
#   earlier commit, is timed in place beside it). RUNS sets the rounds
#   (default 5).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
prog=$(realpath "${1:-$here/../build/spacefold/spacefold}")
baseline=()
if [ $# -ge 2 ]; then
    baseline=("spacefold -n 4 -i FILE, baseline" "$(realpath "$2") -n 4 -i copy")
fi
rounds=${RUNS:-5}
size=256

mkdir -p "$here/out"
data=$here/out/source-$size.txt
[ -s "$data" ] || python3 "$here/gen_source.py" "$size" >"$data"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

python3 "$here/run.py" --rounds "$rounds" --name spacefold-inplace --vs "spacefold -n 4 -i FILE" \
    --prepare "cp $data copy && sync" \
    --title "spacefold in place, $size MiB file" \
    "spacefold -n 4 FILE > /dev/null" "$prog -n 4 copy > /dev/null" \
    "spacefold -n 4 FILE out" "$prog -n 4 copy out" \
    "spacefold -n 4 -i FILE" "$prog -n 4 -i copy" \
    "${baseline[@]}"
