#!/usr/bin/env bash
# Times spacefold against `unexpand -a -t 4` and against plain reading
# (`cat FILE >/dev/null`) on the same source-like text.
# Usage: bench/spacefold.sh [SIZE_MIB]   (default 256; RUNS, SPACEFOLD as in
# bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"
size=${1:-256}
bin=$(program spacefold)
data=bench/out/source-$size.txt
[ -s "$data" ] || python3 bench/gen_source.py "$size" >"$data"

python3 bench/run.py --rounds "$rounds" --name spacefold \
    --vs "cat FILE" --vs "unexpand -a -t 4 FILE" \
    --title "spacefold, $size MiB of generated source-like text" \
    "spacefold -n 4 FILE" "$bin -n 4 $data" \
    "spacefold -n 8 FILE" "$bin -n 8 $data" \
    "spacefold -n 3 FILE" "$bin -n 3 $data" \
    "unexpand -a -t 4 FILE" "unexpand -a -t 4 $data" \
    "cat FILE" "cat $data"
