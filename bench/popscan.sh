#!/usr/bin/env bash
# popscan against plain reading of the same file in the page cache: dd with
# 32 KiB blocks, cat, and a bare loop of 32 KiB freads.
# Usage: bench/popscan.sh [SIZE_MIB]   (default 1024; RUNS, POPSCAN as in
# bench/common.sh)
set -euo pipefail
. "$(dirname "$0")/common.sh"
size=${1:-1024}
POPSCAN=$(program popscan)
releaseBuild readloop
readloop=build-bench/bench/readloop
file=$(randomData "$size")
cat "$file" >/dev/null # into the page cache

python3 bench/run.py --rounds "$rounds" --name popscan --bytes $((size * 1048576)) \
    --vs "dd bs=32k" --vs "32 KiB fread loop" \
    --title "popscan, $size MiB of random bytes in the page cache" \
    "popscan FILE" "$POPSCAN $file" \
    "32 KiB fread loop" "$readloop $file" \
    "dd bs=32k" "dd if=$file of=/dev/null bs=32k 2>/dev/null" \
    "cat FILE" "cat $file"
