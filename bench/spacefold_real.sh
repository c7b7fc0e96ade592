#!/usr/bin/env bash
# Times spacefold against plain reading (`cat FILE >/dev/null`) and against
# `unexpand -a -t N` on real source text, at spacings 4 and 8, also
# indentation only with tabs kept as stops (-l -T): the Python
# standard library's modules (bench/gen_python.sh) and the C and C++
# headers (bench/gen_headers.sh), each with its tabs expanded at 8 (the
# default conversion stops at a tab) and cut to SIZE MiB. A machine without
# the Python library skips that text, saying so. Each file is dropped from
# the page cache and read back once before it is timed: how fast the cache
# hands a file out depends on how it came there (here, a file just written
# a few KiB at a time, as through `expand | head`, read half as fast as the
# same file read back from the disk), and the timing should not.
# Usage: bench/spacefold_real.sh [SIZE_MIB [BASELINE]]   (default 64; RUNS,
# SPACEFOLD as in bench/common.sh)
#   BASELINE, a spacefold built from an earlier commit (bench/build_commit.sh
#   makes one), is timed beside it in the same rounds; its tables go to
#   bench/out/NAME-baseline.md, which the README does not take.
set -euo pipefail
base=${2:+$(realpath "$2")}
. "$(dirname "$0")/common.sh"
size=${1:-64}
bin=$(program spacefold)

# untabbed GENERATOR FILE: FILE made once from the generator's text, its
# tabs expanded, cut to SIZE MiB (head cuts expand short: no error).
untabbed() {
    [ -s "$2" ] && return 0
    local tabbed
    tabbed=$(mktemp)
    "$1" "$size" >"$tabbed" || { rm -f "$tabbed"; return 1; }
    (set +o pipefail; expand -t 8 "$tabbed" | head -c $((size * 1048576)) >"$2")
    rm -f "$tabbed"
}

# fromDisk FILE: FILE in the page cache as a read from the disk leaves it.
fromDisk() {
    sync "$1"
    dd if="$1" iflag=nocache count=0 status=none
    cat "$1" >/dev/null
}

# table NAME TITLE FILE: spacefold, unexpand -a and cat on FILE, with the
# CPU time (user and system) of each beside its wall time.
table() {
    local name=$1 baseline=()
    fromDisk "$3"
    if [ -n "$base" ]; then
        name=$1-baseline
        baseline=("baseline -n 4 FILE" "$base -n 4 $3" "baseline -n 8 FILE" "$base -n 8 $3"
                  "baseline -n 4 -l -T FILE" "$base -n 4 -l -T $3"
                  "baseline -n 8 -l -T FILE" "$base -n 8 -l -T $3")
    fi
    python3 bench/run.py --rounds "$rounds" --name "$name" --cpu \
        --vs "cat FILE" --vs "unexpand -a -t 4 FILE" \
        --title "spacefold, $size MiB of $2, tabs expanded" \
        "spacefold -n 4 FILE" "$bin -n 4 $3" \
        "spacefold -n 8 FILE" "$bin -n 8 $3" \
        "spacefold -n 4 -l -T FILE" "$bin -n 4 -l -T $3" \
        "spacefold -n 8 -l -T FILE" "$bin -n 8 -l -T $3" \
        "${baseline[@]}" \
        "unexpand -a -t 4 FILE" "unexpand -a -t 4 $3" \
        "unexpand -a -t 8 FILE" "unexpand -a -t 8 $3" \
        "cat FILE" "cat $3"
}

python=bench/out/python-$size-untabbed.txt
if untabbed bench/gen_python.sh "$python"; then
    table spacefold-python "the Python standard library" "$python"
else
    echo "spacefold_real.sh: skipping the Python text" >&2
fi
headers=bench/out/headers-$size-untabbed.txt
untabbed bench/gen_headers.sh "$headers"
table spacefold-headers "C and C++ headers" "$headers"
