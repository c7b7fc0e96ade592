#!/usr/bin/env bash
# popscan against plain reading of the same file in the page cache: dd with
# 32 KiB blocks, cat, and a bare loop of 32 KiB freads.
# Usage: bench/popscan.sh [SIZE_MIB [ROUNDS]]   (defaults 1024 and 5)
# Builds popscan in build-bench/ (Release) unless POPSCAN names a binary.
set -euo pipefail
cd "$(dirname "$0")/.."
size=${1:-1024}
rounds=${2:-5}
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

python3 bench/run.py --rounds "$rounds" --name popscan --bytes $((size * 1048576)) \
    --vs "dd bs=32k" --vs "32 KiB fread loop" \
    --title "popscan, $size MiB of random bytes in the page cache" \
    "popscan FILE" "$POPSCAN $file" \
    "32 KiB fread loop" "$out/readloop $file" \
    "dd bs=32k" "dd if=$file of=/dev/null bs=32k 2>/dev/null" \
    "cat FILE" "cat $file"
