#!/usr/bin/env bash
# Builds spacefold as it was at an earlier commit, for timing beside the
# current one, and prints the path of the program. The tree and the build
# stay in bench/out/commit-COMMIT, so a second call only prints the path.
# Usage: bench/build_commit.sh COMMIT
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
commit=$(git -C "$root" rev-parse --short "${1:?usage: bench/build_commit.sh COMMIT}^{commit}")
dir=$here/out/commit-$commit
if [ ! -x "$dir/build/spacefold/spacefold" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$root" archive "$commit" | tar -x -C "$dir/src"
    cmake -S "$dir/src" -B "$dir/build" -DBUILD_TESTING=OFF -DCMAKE_BUILD_TYPE=Release >&2
    cmake --build "$dir/build" -j2 --target spacefold >&2
fi
echo "$dir/build/spacefold/spacefold"
