#!/usr/bin/env bash
# Where converting on two threads starts to pay: the C and C++ headers
# with their tabs expanded (bench/gen_headers.sh), cut to 64 KiB, 128 KiB
# and so on up to 8 MiB, each converted in the page cache on one thread and
# on two, timed inside one process (bench/variants).
# spacefold takes the second thread from the size where it wins.
# Usage: bench/spacefold_threads.sh
set -euo pipefail
. "$(dirname "$0")/common.sh"
releaseBuild variants
bin=build-bench/bench/variants
text=bench/out/headers-8-untabbed.txt
if [ ! -s "$text" ]; then
    (set +o pipefail; bench/gen_headers.sh 8 | expand -t 8 | head -c $((8 * 1048576)) >"$text")
fi
fastest=$("$bin" spacefold | tail -n 1)
{
    echo "spacefold ($fastest, -n 4) on one thread and on two, medians of 41:"
    echo
    "$bin" spacefold-beside "$fastest" 4 "$text"
} | tee bench/out/spacefold-threads.md
