#!/usr/bin/env bash
# floodout --verify against its peers, side by side in interleaved rounds
# (bench/run.py), on a 1 GiB file in the page cache (tmpfs, /dev/shm by
# default, where reading past the cache still reads memory):
#   1. letters: floodout --verify against cmp of the file with a copy;
#   2. seeded bytes: floodout --verify -r --seed against making the same
#      bytes alone (floodout -r --seed into /dev/null) plus reading the file.
#
# Usage: bench/floodout_verify.sh [DIR]
#   DIR holds the files (default /dev/shm). RUNS, FLOODOUT as in
#   bench/common.sh.
set -euo pipefail
. "$(dirname "$0")/common.sh"
dir=${1:-/dev/shm}
prog=$(program floodout)
letters=$(mktemp "$dir/verify-letters.XXXXXX")
copy=$(mktemp "$dir/verify-copy.XXXXXX")
seeded=$(mktemp "$dir/verify-seeded.XXXXXX")
trap 'rm -f "$letters" "$copy" "$seeded"' EXIT
bytes=1073741824
"$prog" $bytes "$letters" 2>/dev/null
cp "$letters" "$copy"
"$prog" -r --seed bench $bytes "$seeded" 2>/dev/null

python3 bench/run.py --rounds "$rounds" --bytes "$bytes" --name floodout-verify \
    --title "floodout --verify, 1 GiB of letters in the page cache" \
    "floodout --verify COUNT FILE" "$prog --verify $bytes $letters 2>/dev/null" \
    "cmp FILE COPY" "cmp $letters $copy"

python3 bench/run.py --rounds "$rounds" --bytes "$bytes" --name floodout-verify-seed \
    --title "floodout --verify, 1 GiB of seeded bytes in the page cache" \
    --vs "floodout -r --seed SEED COUNT; cat FILE" \
    "floodout --verify -r --seed SEED COUNT FILE" \
    "$prog --verify -r --seed bench $bytes $seeded 2>/dev/null" \
    "floodout -r --seed SEED COUNT; cat FILE" \
    "$prog -r --seed bench $bytes 2>/dev/null >/dev/null; cat $seeded >/dev/null" \
    "floodout -r --seed SEED COUNT" "$prog -r --seed bench $bytes 2>/dev/null >/dev/null" \
    "cat FILE" "cat $seeded >/dev/null"
