#!/usr/bin/env bash
# floodout as a device measurer, side by side with its peers in one run of
# interleaved rounds (bench/run.py), as medians, ratios and GB/s:
#   1. reproducible pseudorandom bytes (-r --seed) against plain -r and
#      openssl rand, into /dev/null;
#   2. 1 GiB written to a file and flushed to the disk: floodout -t -s
#      against dd conv=fdatasync, both in 64 KiB writes.
#
# Usage: bench/floodout_device.sh [DIR]
#   DIR holds the 1 GiB file (default bench/out); put it on the device to
#   measure, not on tmpfs. RUNS, FLOODOUT as in bench/common.sh.
set -euo pipefail
. "$(dirname "$0")/common.sh"
runs=$rounds
dir=${1:-bench/out}
mkdir -p "$dir"
prog=$(program floodout)
file=$(realpath "$dir")/floodout-device.bin
trap 'rm -f "$file"' EXIT
bytes=1073741824

python3 bench/run.py --rounds "$runs" --bytes "$bytes" --name floodout-seed \
    --title "floodout, 1 GiB of pseudorandom bytes into /dev/null" \
    "floodout -r --seed SEED COUNT" "$prog -r --seed bench $bytes 2>/dev/null >/dev/null" \
    "floodout -r COUNT" "$prog -r $bytes 2>/dev/null >/dev/null" \
    "openssl rand COUNT" "openssl rand $bytes >/dev/null"

python3 bench/run.py --rounds "$runs" --bytes "$bytes" --name floodout-device \
    --title "floodout, 1 GiB to a file flushed to the device" \
    "floodout -t -s COUNT FILE" "$prog -t -s $bytes $file 2>/dev/null" \
    "dd bs=64k conv=fdatasync" "dd if=/dev/zero of=$file bs=64k count=16384 conv=fdatasync 2>/dev/null"

echo "floodout's own timing lines, one run each: without -s (the page cache), with -s"
"$prog" -t $bytes "$file" 2>&1 | tail -1
"$prog" -t -s $bytes "$file" 2>&1 | tail -1
