#!/usr/bin/env bash
# spacefold -i over many files against `sed -i` on the same files, each
# command on a fresh copy of them: 2,000 files of 1 KiB, then 200 of 64 KiB.
# Both rewrite every file; spacefold also makes each one durable (its
# temporary file before the copy back, the file after it). It syncs a
# batch's files together; the row "one file per batch" is a build that
# syncs them one file at a time, for comparison.
# Usage: bench/spacefold_small.sh [BASELINE]
#   BASELINE, a spacefold built from an earlier commit (bench/build_commit.sh
#   makes one), is timed beside it in the same rounds, with the ratios
#   against it. RUNS, SPACEFOLD as in bench/common.sh; the
#   one-file-per-batch build goes to build-bench-batch1/.
set -euo pipefail
base=${1:+$(realpath "$1")}
. "$(dirname "$0")/common.sh"
here=$PWD/bench
bin=$(program spacefold)
cmake -S . -B build-bench-batch1 -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release \
      -DSPACEFOLD_BATCH_FILES=1 >/dev/null
cmake --build build-bench-batch1 --target spacefold -j2 >/dev/null
one=$PWD/build-bench-batch1/spacefold/spacefold
work=$(mktemp -d "$here/out/small.XXXXXX")
trap 'rm -rf "$work"' EXIT

# runs NAME FILES KIB: one table for FILES files of KIB KiB each.
runs() {
    local name=$1 files=$2 kib=$3 vs=() baseline=()
    if [ -n "$base" ]; then
        vs=(--vs "spacefold -i, baseline")
        baseline=("spacefold -i, baseline" "cd $work/w && $base -i -- * 2>/dev/null")
    fi
    rm -rf "$work/src" && mkdir "$work/src"
    python3 "$here/gen_source.py" $((files * kib / 1024 + 1)) | head -c $((files * kib * 1024)) \
        >"$work/blob"
    (cd "$work/src" && split -b $((kib * 1024)) -a 5 ../blob f)
    python3 "$here/run.py" --rounds "$rounds" --name "$name" --vs "sed -i" "${vs[@]}" \
        --prepare "rm -rf $work/w && cp -r $work/src $work/w && sync" \
        --title "$files files of $kib KiB converted in place" \
        "spacefold -i" "cd $work/w && $bin -i -- * 2>/dev/null" \
        "spacefold -i, one file per batch" "cd $work/w && $one -i -- * 2>/dev/null" \
        "sed -i" "cd $work/w && sed -i 's/    /\t/g' -- *" \
        "${baseline[@]}"
}
runs spacefold-small 2000 1
runs spacefold-small-64k 200 64
