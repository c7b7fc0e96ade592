#!/bin/bash
# Times spacefold -i on a 256 MiB source-like file against the stream
# conversion of the same file, and prints the medians and their ratios.
# Goal: in place costs at most about twice the stream conversion (it
# converts once and then copies the result back into the file once), plus
# what the disk takes to sync the temporary file and the rewritten file.
#
# usage: bench/spacefold_inplace.sh [path/to/spacefold [path/to/baseline]]
#   (default build/spacefold/spacefold; a baseline, e.g. a build of an
#   earlier commit, is timed in place beside it)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
prog=$(realpath "${1:-$here/build/spacefold/spacefold}")
baseline=()
if [ $# -ge 2 ]; then
    baseline=(-n "in place, baseline" "$(realpath "$2") -n 4 -i copy")
fi
runs=${RUNS:-3}
command -v hyperfine >/dev/null || { echo "hyperfine is needed (apt-get install hyperfine)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# Source-like text without tab characters: the project's own sources,
# repeated to 256 MiB.
cat "$here"/spacefold/*.cpp "$here"/replace/*.cpp "$here"/common/*.cpp | tr -d '\t' > seed
size=$((256 * 1024 * 1024))
while [ "$(stat -c %s seed)" -lt "$size" ]; do cat seed seed > seed2 && mv seed2 seed; done
head -c "$size" seed > source && rm seed
sync

hyperfine --runs "$runs" --export-json times.json \
    --prepare "cp source copy && sync" \
    -n "stream to /dev/null" "$prog -n 4 copy > /dev/null" \
    -n "stream to a file" "$prog -n 4 copy out" \
    -n "in place" "$prog -n 4 -i copy" \
    "${baseline[@]}"

python3 - times.json <<'PY'
import json, sys
r = {x["command"]: x["median"] for x in json.load(open(sys.argv[1]))["results"]}
inplace = r["in place"]
for name in ("stream to /dev/null", "stream to a file", "in place, baseline"):
    if name not in r:
        continue
    print(f"in place / {name}: {inplace:.3f} s / {r[name]:.3f} s = {inplace / r[name]:.2f}")
PY
