# Sourced by every bench script, from the tree's root: the programs to time
# come from one Release build in build-bench/, and the rounds from RUNS.
#   RUNS          timed rounds of bench/run.py (default 5)
#   SPACEFOLD, POPSCAN, FLOODOUT
#                 name a program to time instead of the Release build
cd "$(dirname "${BASH_SOURCE[0]}")/.."
rounds=${RUNS:-5}
mkdir -p bench/out

# releaseBuild TARGET...: builds the targets in build-bench/ (Release).
releaseBuild() {
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
    cmake --build build-bench -j2 --target "$@" >/dev/null
}

# program NAME: the absolute path of the program NAME to time.
program() {
    local variable=${1^^}
    if [ -n "${!variable:-}" ]; then
        realpath "${!variable}"
        return
    fi
    releaseBuild "$1"
    realpath "build-bench/$1/$1"
}

# randomData SIZE_MIB: the path of a file of SIZE_MIB MiB of random bytes,
# made once in bench/out and then reused.
randomData() {
    local file=bench/out/data-$1.bin
    if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne $(($1 * 1048576)) ]; then
        head -c $(($1 * 1048576)) /dev/urandom >"$file"
    fi
    echo "$file"
}
