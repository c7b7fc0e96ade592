#!/usr/bin/env bash
# Throughput of floodout against the usual ways of making the same bytes,
# side by side in one run, as medians and ratios.
#
# Usage: bench/floodout.sh [DIVISOR]
#   DIVISOR scales every size down (default 1: 4 GiB letters and phrases,
#   1 GiB random). FLOODOUT names the program (default build/floodout/floodout),
#   RUNS the runs per command (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

div=${1:-1}
runs=${RUNS:-5}
prog=$(realpath "${FLOODOUT:-build/floodout/floodout}")
out=bench/out
mkdir -p "$out"
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }

letters=$((4294967296 / div))
random=$((1073741824 / div))
line=$(printf 'A%.0s' $(seq 4095)) # yes adds the newline: 4 KiB a line

# compare NAME BYTES CMD... : one hyperfine run; the first command is the base.
compare() {
    local name=$1 bytes=$2
    shift 2
    hyperfine --runs "$runs" --warmup 1 --style basic --export-json "$out/$name.json" "$@" \
        >"$out/$name.log" 2>&1
    python3 bench/summary.py "$name" "$bytes" "$out/$name.json"
}

echo "floodout throughput, $runs runs each (medians; ratio = median / first row's median)"
compare letters-null "$letters" \
    "$prog $letters 2>/dev/null >/dev/null" \
    "head -c $letters /dev/zero >/dev/null"
compare letters-pipe "$letters" \
    "$prog $letters 2>/dev/null | cat >/dev/null" \
    "yes $line | head -c $letters >/dev/null"
compare random "$random" \
    "$prog -r $random 2>/dev/null >/dev/null" \
    "head -c $random /dev/urandom >/dev/null" \
    "openssl rand $random >/dev/null"

# Phrases of several lengths, each writing (about) as many bytes as the letters.
rep() { head -c "$2" /dev/zero | tr '\0' "$1"; }
phrases=(a ab abc "$(rep p 1000)" "$(rep q 40000)" "$(rep r 65535)" "$(rep s 100000)")
cmds=("$prog $letters 2>/dev/null >/dev/null")
for p in "${phrases[@]}"; do
    cmds+=("$prog -p $p $((letters / ${#p})) 2>/dev/null >/dev/null")
done
compare phrase "$letters" "${cmds[@]}"
