#!/usr/bin/env bash
# popscan against plain reading of the same file in the page cache:
# dd with 32 KiB blocks, cat, and a bare loop of 32 KiB freads.
#
#   bench/popscan.sh [SIZE_MIB [RUNS]]      (default: 1024 MiB, 5 runs each)
#
# Builds popscan in build-bench/ (Release) unless POPSCAN names a binary.
# Needs hyperfine. Prints the median of each command and its ratio to dd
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

hyperfine --style basic --warmup 1 --runs "$runs" --export-csv "$out/popscan.csv" \
    -n popscan "$POPSCAN $file" \
    -n readloop "$out/readloop $file" \
    -n dd "dd if=$file of=/dev/null bs=32k" \
    -n cat "cat $file >/dev/null" >/dev/null 2>&1

# The CSV holds command,mean,stddev,median,... in seconds.
awk -F, -v size="$size" -v runs="$runs" '
    NR > 1 { median[$1] = $4; order[++n] = $1 }
    END {
        printf "%d MiB in the page cache, median of %d runs\n", size, runs
        printf "%-10s %10s %10s %14s\n", "command", "median s", "vs dd", "vs readloop"
        for (i = 1; i <= n; i++) {
            c = order[i]
            printf "%-10s %10.3f %10.2f %14.2f\n", c, median[c], median[c] / median["dd"],
                   median[c] / median["readloop"]
        }
    }' "$out/popscan.csv"
