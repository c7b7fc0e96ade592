#!/usr/bin/env bash
# floodout --verify against its peers, side by side in interleaved rounds
# (bench/run.py), on a 1 GiB file in the page cache (tmpfs, /dev/shm by
# default, where reading past the cache still reads memory):
#   1. letters: floodout --verify against cmp of the file with a copy;
#   2. seeded bytes: floodout --verify -r --seed against making the same
#      bytes alone (floodout -r --seed into /dev/null) plus reading the file.
#
# Usage: bench/floodout_verify.sh [DIR [BASELINE]]
#   DIR holds the files (default /dev/shm). BASELINE, a floodout built from
#   an earlier commit (in a git worktree, Release), is timed beside it in
#   both tables, with the ratios against it. RUNS, FLOODOUT as in
#   bench/common.sh.
set -euo pipefail
base=${2:+$(realpath "$2")}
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

# The baseline's rows and the ratio columns against them, when one is given.
letterVs=() letterBase=() seededVs=() seededBase=()
if [ -n "$base" ]; then
    letters1="floodout --verify COUNT FILE" seeded1="floodout --verify -r --seed SEED COUNT FILE"
    letterVs=(--vs "$letters1" --vs "$letters1, baseline")
    letterBase=("$letters1, baseline" "$base --verify $bytes $letters 2>/dev/null")
    seededVs=(--vs "$seeded1" --vs "$seeded1, baseline")
    seededBase=("$seeded1, baseline" "$base --verify -r --seed bench $bytes $seeded 2>/dev/null")
fi

python3 bench/run.py --rounds "$rounds" --bytes "$bytes" --name floodout-verify "${letterVs[@]}" \
    --title "floodout --verify, 1 GiB of letters in the page cache" \
    "floodout --verify COUNT FILE" "$prog --verify $bytes $letters 2>/dev/null" \
    "cmp FILE COPY" "cmp $letters $copy" \
    "${letterBase[@]}"

python3 bench/run.py --rounds "$rounds" --bytes "$bytes" --name floodout-verify-seed \
    --title "floodout --verify, 1 GiB of seeded bytes in the page cache" \
    --vs "floodout -r --seed SEED COUNT; cat FILE" "${seededVs[@]}" \
    "floodout --verify -r --seed SEED COUNT FILE" \
    "$prog --verify -r --seed bench $bytes $seeded 2>/dev/null" \
    "floodout -r --seed SEED COUNT; cat FILE" \
    "$prog -r --seed bench $bytes 2>/dev/null >/dev/null; cat $seeded >/dev/null" \
    "floodout -r --seed SEED COUNT" "$prog -r --seed bench $bytes 2>/dev/null >/dev/null" \
    "cat FILE" "cat $seeded >/dev/null" \
    "${seededBase[@]}"
