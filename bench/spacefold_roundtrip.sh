#!/usr/bin/env bash
# Checks the rule of kept tabs on real source text, with GNU expand as the
# judge: for every converter this processor runs, with -T and with -l -T,
# at spacings 2, 4 and 8, the converted text expanded with `expand -t N`
# must be the same bytes as the original expanded; and the default and -l
# must give it on the headers' text with its tabs expanded. The text is
# each C header in /usr/include itself (FILES, a glob of headers, names
# others) and the headers of bench/gen_headers.sh as one text. Through
# bench/variants, which calls the converter with the options. Prints the
# count of checks and fails at the first difference.
# Usage: bench/spacefold_roundtrip.sh [SIZE_MIB]   (default 64; FILES as
# above)
set -euo pipefail
. "$(dirname "$0")/common.sh"
size=${1:-64}
releaseBuild variants
bin=$PWD/build-bench/bench/variants
tabbed=bench/out/headers-$size.txt
[ -s "$tabbed" ] || bench/gen_headers.sh "$size" >"$tabbed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

checks=0
# check CONVERTER SPACING FILE OPTION...: one round trip.
check() {
    local converter=$1 spacing=$2 file=$3
    shift 3
    "$bin" spacefold "$converter" "$spacing" "$file" "$@" >"$work/converted"
    expand -t "$spacing" "$work/converted" >"$work/shown"
    expand -t "$spacing" "$file" >"$work/original"
    if ! cmp -s "$work/shown" "$work/original"; then
        echo "differs: $converter -n $spacing $* $file" >&2
        exit 1
    fi
    checks=$((checks + 1))
}

converters=$("$bin" spacefold)
for spacing in 2 4 8; do
    expand -t 8 "$tabbed" >"$work/expanded"
    for converter in $converters; do
        check "$converter" "$spacing" "$tabbed" -T
        check "$converter" "$spacing" "$tabbed" -l -T
        check "$converter" "$spacing" "$work/expanded"
        check "$converter" "$spacing" "$work/expanded" -l
    done
    fastest=$(tail -n 1 <<<"$converters")
    # shellcheck disable=SC2086 # the glob is meant
    for file in ${FILES:-/usr/include/*.h}; do
        check "$fastest" "$spacing" "$file" -T
        check "$fastest" "$spacing" "$file" -l -T
    done
done
echo "$checks round trips through expand, all the same"
