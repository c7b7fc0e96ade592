#!/usr/bin/env bash
# Times spacefold against `unexpand -a -t 4` on the same source-like text,
# side by side in interleaved rounds, and prints medians and ratios.
# Usage: bench/spacefold.sh [SIZE_MIB [ROUNDS]]   (defaults 256 and 7)
# SPACEFOLD names the binary (default build/spacefold/spacefold).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
size=${1:-256}
rounds=${2:-7}
bin=${SPACEFOLD:-$root/build/spacefold/spacefold}
work=${BENCH_DIR:-$here/out}
mkdir -p "$work"
data=$work/source-$size.txt
[ -s "$data" ] || python3 "$here/gen_source.py" "$size" >"$data"

cd "$root"
python3 "$here/interleave.py" "$rounds" \
    "${bin#"$root"/} -n 4 ${data#"$root"/}" "unexpand -a -t 4 ${data#"$root"/}"
