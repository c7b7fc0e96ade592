#!/usr/bin/env bash
# Times every entry of spacefold's and popscan's variant tables that this
# processor runs, side by side, on the texts that bench/spacefold.sh and
# bench/popscan.sh use: the converters at spacing 4 (the window converter
# has a converter for it) and at 1 and 20 (it leaves them to the run
# converter), and the bit counters. Ratios are against the run converter
# with SSE2 compares and against the popcnt counter.
# Usage: bench/variants.sh [SIZE_MIB]   (default 256; RUNS as in
# bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"
size=${1:-256}
out=bench/out
releaseBuild variants
bin=build-bench/bench/variants
text=$out/source-$size.txt
[ -s "$text" ] || python3 bench/gen_source.py "$size" >"$text"
random=$(randomData "$size")

for spacing in 4 1 20; do
    pairs=()
    for name in $("$bin" spacefold); do
        pairs+=("$name -n $spacing" "$bin spacefold $name $spacing $text")
    done
    python3 bench/run.py --rounds "$rounds" --vs "runs-sse2 -n $spacing" \
        --title "spacefold's converters, spacing $spacing, $size MiB of generated source-like text" \
        "${pairs[@]}"
done

pairs=()
for name in $("$bin" popscan); do
    pairs+=("$name" "$bin popscan $name $random")
done
cat "$random" >/dev/null # into the page cache
python3 bench/run.py --rounds "$rounds" --bytes $((size * 1048576)) --vs popcnt \
    --title "popscan's counters, $size MiB of random bytes in the page cache" "${pairs[@]}"
