#!/usr/bin/env bash
# Times spacefold against `unexpand -a -t 4` on the same source-like text,
# side by side, and prints medians and ratios.
# Usage: bench/spacefold.sh [SIZE_MIB]   (default 256; RUNS=n sets the runs)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
size=${1:-256}
runs=${RUNS:-7}
bin=${SPACEFOLD:-$root/build/spacefold/spacefold}
work=${BENCH_DIR:-$here/out}
mkdir -p "$work"
data=$work/source-$size.txt
[ -s "$data" ] || python3 "$here/gen_source.py" "$size" >"$data"


hyperfine -N --warmup 1 --runs "$runs" --export-json "$work/spacefold.json" \
    "$bin -n 4 $data" "unexpand -a -t 4 $data" >/dev/null
python3 "$here/median.py" "$work/spacefold.json" | sed "s#$root/##g; s#$work/##g"
