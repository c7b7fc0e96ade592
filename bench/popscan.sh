#!/usr/bin/env bash
# popscan against plain reading of the same file in the page cache:
# dd with 32 KiB blocks, cat, and a bare loop of 32 KiB freads.
#
#   bench/popscan.sh [SIZE_MIB [RUNS]]      (default: 1024 MiB, 5 runs each)
#
# Builds popscan in build-bench/ (Release) unless POPSCAN names a binary.
# Prints the median of each command and its ratio to dd
# and to the bare read loop.
set -euo pipefail
cd "$(dirname "$0")/.."

size=${1:-1024}
runs=${2:-5}
out=bench/out
mkdir -p "$out"

if [ -z "${POPSCAN:-}" ]; then
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build build-bench -j2 --target popscan >/dev/null
    POPSCAN=build-bench/popscan/popscan
fi
g++ -std=c++20 -O2 -o "$out/readloop" bench/readloop.cpp

file=$out/data-$size.bin
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $((size * 1048576)) ]; then
    head -c $((size * 1048576)) /dev/urandom >"$file"
fi
cat "$file" >/dev/null # into the page cache

# Rounds of one run of each command, in turn, so that the load of a shared
# machine drifts over all of them alike; one warm-up round first.
names=(popscan readloop dd cat)
commands=("$POPSCAN $file >/dev/null" "$out/readloop $file >/dev/null"
    "dd if=$file of=/dev/null bs=32k 2>/dev/null" "cat $file >/dev/null")
: >"$out/times.txt"
for ((round = 0; round <= runs; round++)); do
    for i in "${!names[@]}"; do
        start=$(date +%s%N)
        eval "${commands[$i]}"
        end=$(date +%s%N)
        [ "$round" -gt 0 ] && echo "${names[$i]} $(((end - start) / 1000))" >>"$out/times.txt"
    done
done

# Medians in seconds, and each one's ratio to dd and to the bare read loop.
sort -k1,1 -k2,2n "$out/times.txt" | awk -v size="$size" -v runs="$runs" '
    { t[$1, ++count[$1]] = $2 / 1e6 }
    END {
        split("popscan readloop dd cat", order, " ")
        for (i = 1; i <= 4; i++) {
            c = order[i]; n = count[c]
            median[c] = n % 2 ? t[c, (n + 1) / 2] : (t[c, n / 2] + t[c, n / 2 + 1]) / 2
        }
        printf "%d MiB in the page cache, median of %d runs\n", size, runs
        printf "%-10s %10s %10s %14s\n", "command", "median s", "vs dd", "vs readloop"
        for (i = 1; i <= 4; i++) {
            c = order[i]
            printf "%-10s %10.3f %10.2f %14.2f\n", c, median[c], median[c] / median["dd"],
                   median[c] / median["readloop"]
        }
    }'
