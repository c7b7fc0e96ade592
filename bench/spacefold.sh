#!/usr/bin/env bash
# Times spacefold against `unexpand -a -t 4` and against plain reading
# (`cat FILE >/dev/null`) on the same source-like text.
# Usage: bench/spacefold.sh [SIZE_MIB [ROUNDS]]   (defaults 256 and 7)
# SPACEFOLD names the binary (default build/spacefold/spacefold).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
size=${1:-256}
rounds=${2:-7}
bin=${SPACEFOLD:-$root/build/spacefold/spacefold}
mkdir -p "$here/out"
data=$here/out/source-$size.txt
[ -s "$data" ] || python3 "$here/gen_source.py" "$size" >"$data"

python3 "$here/run.py" --rounds "$rounds" --name spacefold \
    --vs "cat FILE" --vs "unexpand -a -t 4 FILE" \
    --title "spacefold, $size MiB of generated source-like text" \
    "spacefold -n 4 FILE" "$bin -n 4 $data" \
    "spacefold -n 8 FILE" "$bin -n 8 $data" \
    "spacefold -n 3 FILE" "$bin -n 3 $data" \
    "unexpand -a -t 4 FILE" "unexpand -a -t 4 $data" \
    "cat FILE" "cat $data"
