#!/usr/bin/env bash
# floodout as a device measurer, side by side with its peers in one run of
# interleaved rounds (bench/interleave.py), as medians, ratios and GB/s:
#   1. reproducible pseudorandom bytes (-r --seed) against plain -r and
#      openssl rand, into /dev/null;
#   2. 1 GiB written to a file and flushed to the disk: floodout -t -s
#      against dd conv=fdatasync, both in 64 KiB writes.
#
# Usage: bench/floodout_device.sh [DIR]
#   DIR holds the 1 GiB file (default bench/out); put it on the device to
#   measure, not on tmpfs. RUNS sets the rounds (default 5). FLOODOUT names
#   the program (default: a Release build in build-bench/).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${RUNS:-5}
dir=${1:-bench/out}
mkdir -p "$dir"
if [ -z "${FLOODOUT:-}" ]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-bench -j2 --target floodout >/dev/null
    FLOODOUT=build-bench/floodout/floodout
fi
prog=$(realpath "$FLOODOUT")
file=$(realpath "$dir")/floodout-device.bin
trap 'rm -f "$file"' EXIT
bytes=1073741824

# with_rate BYTES: interleave.py's table with a GB/s column added.
with_rate() {
    awk -F' [|] ' -v bytes="$1" '
        NR == 1 { print $0 " GB/s |"; next }
        NR == 2 { print $0 "---:|"; next }
        { printf "%s %.2f |\n", $0, bytes / $2 / 1e9 }'
}

echo "Pseudorandom bytes into /dev/null, 1 GiB, $runs rounds (ratio to --seed)"
python3 bench/interleave.py "$runs" \
    "$prog -r --seed bench $bytes 2>/dev/null >/dev/null" \
    "$prog -r $bytes 2>/dev/null >/dev/null" \
    "openssl rand $bytes >/dev/null" | with_rate "$bytes"

echo
echo "1 GiB to $file, flushed to the device, $runs rounds (ratio to floodout)"
python3 bench/interleave.py "$runs" \
    "$prog -t -s $bytes $file 2>/dev/null" \
    "dd if=/dev/zero of=$file bs=64k count=16384 conv=fdatasync 2>/dev/null" | with_rate "$bytes"

echo
echo "floodout's own timing lines, one run each: without -s (the page cache), with -s"
"$prog" -t $bytes "$file" 2>&1 | tail -1
"$prog" -t -s $bytes "$file" 2>&1 | tail -1
