#!/usr/bin/env bash
# Writes SIZE MiB of real source text to standard output: the headers of
# the C library, the kernel's user-space headers and the compiler's C and
# C++ headers (every file under an include directory of the Debian packages
# that hold stdio.h, linux/fs.h, the compiler's stddef.h and the C++
# <vector>, in byte order of their paths), with their tabs as they are,
# repeated until SIZE MiB are written. The same packages give the same
# bytes; one pass is about 21 MiB.
# Usage: bench/gen_headers.sh [SIZE_MIB]   (default 64)
set -euo pipefail
size=$((${1:-64} * 1048576))
list=$(mktemp)
trap 'rm -f "$list"' EXIT
packages=$(dpkg -S /usr/include/stdio.h /usr/include/linux/fs.h \
    "$(gcc -print-file-name=include)/stddef.h" /usr/include/c++/*/vector | cut -d: -f1 | sort -u)
# shellcheck disable=SC2086 # one package name a word
dpkg -L $packages | grep '/include/' | LC_ALL=C sort | while read -r file; do
    if [ -f "$file" ] && [ ! -L "$file" ]; then printf '%s\0' "$file"; fi
done >"$list"
# head ends the repeats at SIZE bytes (the cat it cuts short is no error).
set +o pipefail
while :; do xargs -0 cat <"$list" || exit 0; done 2>/dev/null | head -c "$size"
