#!/usr/bin/env bash
# Times the conversion's options against the default conversion on real
# source text (bench/gen_headers.sh): the default, -l (indentation only),
# -T (tabs kept) and both, on the headers with their tabs expanded (the
# same text for all four), and -T and -l -T on the headers with their tabs
# kept. Through bench/variants, which calls the converter with the options,
# with the fastest converter this processor runs at spacings 4 and 8, and
# with the run converter (SSE2 compares) at 4. Ratios are against the
# default on the same converter and spacing. The fastest converter's tables
# also time the standard filter on the headers with their tabs kept:
# `unexpand -t N` (indentation only, as -l -T) and `unexpand -a -t N` (every
# run, as -T).
# Usage: bench/spacefold_modes.sh [SIZE_MIB]   (default 64; RUNS as in
# bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"
size=${1:-64}
out=bench/out
releaseBuild variants
bin=build-bench/bench/variants
tabbed=$out/headers-$size.txt
expanded=$out/headers-$size-expanded.txt
[ -s "$tabbed" ] || bench/gen_headers.sh "$size" >"$tabbed"
[ -s "$expanded" ] || expand -t 8 "$tabbed" >"$expanded"
fastest=$("$bin" spacefold | tail -n 1)

# modes NAME CONVERTER SPACING [unexpand]: one table, with the standard
# filter's rows when asked.
modes() {
    local name=$1 converter=$2 spacing=$3
    local run="$bin spacefold $converter $spacing"
    local filter=()
    if [ "${4:-}" = unexpand ]; then
        filter=("unexpand, tabs kept" "unexpand -t $spacing $tabbed"
            "unexpand -a, tabs kept" "unexpand -a -t $spacing $tabbed")
    fi
    python3 bench/run.py --rounds "$rounds" --name "$name" --vs default \
        --title "spacefold's options, $converter -n $spacing, $size MiB of C headers" \
        "default" "$run $expanded" \
        "leading (-l)" "$run $expanded -l" \
        "tabs (-T)" "$run $expanded -T" \
        "leading, tabs (-l -T)" "$run $expanded -l -T" \
        "tabs (-T), tabs kept" "$run $tabbed -T" \
        "leading, tabs (-l -T), tabs kept" "$run $tabbed -l -T" \
        "cat" "cat $expanded" \
        "cat, tabs kept" "cat $tabbed" \
        "${filter[@]}"
}
modes spacefold-modes-4 "$fastest" 4 unexpand
modes spacefold-modes-8 "$fastest" 8 unexpand
modes spacefold-modes-runs-4 runs-sse2 4
