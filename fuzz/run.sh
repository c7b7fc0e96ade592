#!/usr/bin/env bash
# Runs every fuzz target of a FUZZ build for about SECONDS seconds each, on a
# copy of its seed corpus in fuzz/corpus/<target>/, and prints one line per
# target with its executions per second. Fails when a target finds a crash,
# a sanitizer report or a disagreement with its model (the targets abort),
# or when a target is missing. Logs and failing inputs stay in
# BUILD_DIR/fuzz/out/.
#
#   fuzz/run.sh BUILD_DIR SECONDS
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 BUILD_DIR SECONDS" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
out=$build/fuzz/out
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

failed=0
for seeds in "$here"/corpus/*/; do
    target=$(basename "$seeds")
    binary=$build/fuzz/$target
    if [ ! -x "$binary" ]; then
        echo "$target: not built in $build" >&2
        failed=1
        continue
    fi
    # Inputs longer than this add run time, not new paths: the spacefold
    # long target repeats its text itself where long input matters.
    case $target in
    options_fuzz | joinPath_fuzz) maxLen=512 ;;
    *) maxLen=4096 ;;
    esac
    cp -r "$seeds" "$work/$target"
    log=$out/$target.log
    if "$binary" -max_total_time="$seconds" -max_len="$maxLen" -timeout=30 \
        -print_final_stats=1 -artifact_prefix="$out/$target-" "$work/$target" >"$log" 2>&1 &&
        ! grep -q -e '^SUMMARY: ' -e 'runtime error:' "$log"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
        rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
        printf '%-20s %8s exec/s  %10s runs\n' "$target" "$rate" "$runs"
    else
        printf '%-20s FAILED, see %s\n' "$target" "$log"
        tail -n 30 "$log" >&2
        failed=1
    fi
done
exit $failed
