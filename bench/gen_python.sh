#!/usr/bin/env bash
# Writes SIZE MiB of real source text to standard output: the Python
# standard library's modules (every .py file of the Debian packages that
# hold the newest /usr/lib/python3.X's os.py and json/__init__.py, in byte
# order of their paths), repeated until SIZE MiB are written. The same
# packages give the same bytes; one pass is about 10 MiB. Fails, saying so,
# when the machine has no /usr/lib/python3.X.
# Usage: bench/gen_python.sh [SIZE_MIB]   (default 64)
set -euo pipefail
size=$((${1:-64} * 1048576))
lib=$(find /usr/lib -maxdepth 1 -name 'python3.[0-9]*' -type d | sort -V | tail -n 1)
if [ -z "$lib" ] || [ ! -f "$lib/os.py" ]; then
    echo "gen_python.sh: no /usr/lib/python3.X with os.py on this machine" >&2
    exit 1
fi
list=$(mktemp)
trap 'rm -f "$list"' EXIT
packages=$(dpkg -S "$lib/os.py" "$lib/json/__init__.py" | cut -d: -f1 | sort -u)
# shellcheck disable=SC2086 # one package name a word
dpkg -L $packages | grep '\.py$' | LC_ALL=C sort | while read -r file; do
    if [ -f "$file" ] && [ ! -L "$file" ]; then printf '%s\0' "$file"; fi
done >"$list"
# head ends the repeats at SIZE bytes (the cat it cuts short is no error).
set +o pipefail
while :; do xargs -0 cat <"$list" || exit 0; done 2>/dev/null | head -c "$size"
