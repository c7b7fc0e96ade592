#!/usr/bin/env bash
# Throughput of floodout against the usual ways of making the same bytes.
# Usage: bench/floodout.sh [DIVISOR]
#   DIVISOR scales every size down (default 1: 4 GiB letters and phrases,
#   1 GiB random). RUNS, FLOODOUT as in bench/common.sh.
set -euo pipefail
. "$(dirname "$0")/common.sh"
div=${1:-1}
prog=$(program floodout)
letters=$((4294967296 / div))
random=$((1073741824 / div))
line=$(printf 'A%.0s' $(seq 4095)) # yes adds the newline: 4 KiB a line

run() { python3 bench/run.py --rounds "$rounds" "$@"; }

run --name floodout-letters --bytes "$letters" --title "floodout, $letters letters" \
    "floodout COUNT >/dev/null" "$prog $letters 2>/dev/null >/dev/null" \
    "head -c COUNT /dev/zero >/dev/null" "head -c $letters /dev/zero >/dev/null" \
    "floodout COUNT | cat" "$prog $letters 2>/dev/null | cat >/dev/null" \
    "yes AAAA…A | head -c COUNT" "yes $line | head -c $letters >/dev/null"
run --name floodout-random --bytes "$random" --title "floodout, $random pseudorandom bytes" \
    "floodout -r COUNT >/dev/null" "$prog -r $random 2>/dev/null >/dev/null" \
    "head -c COUNT /dev/urandom" "head -c $random /dev/urandom >/dev/null" \
    "openssl rand COUNT" "openssl rand $random >/dev/null"

# Phrases of several lengths, each writing (about) as many bytes as the letters.
rep() { head -c "$2" /dev/zero | tr '\0' "$1"; }
pairs=("letters" "$prog $letters 2>/dev/null >/dev/null")
for p in a ab abc "$(rep p 1000)" "$(rep q 40000)" "$(rep r 65535)" "$(rep s 100000)"; do
    label="-p <${#p}-byte phrase>"
    pairs+=("$label" "$prog -p $p $((letters / ${#p})) 2>/dev/null >/dev/null")
done
run --name floodout-phrase --bytes "$letters" --title "floodout phrases, about $letters bytes each" \
    "${pairs[@]}"
