#!/usr/bin/env bash
# Benchmark of the removal of section 2: the real dialog (the tests' copy of
# Folvane.exe, update check off) removing FILES (default 20,000) matching
# files in 200 folders, click to box, against a bare loop that lists each
# folder and opens each file without following links, writes its line, marks
# it for deletion and closes it, in ROUNDS (default 7) interleaved rounds,
# pinned to two cores (FOLVANE_BENCH_CPUS, default 0,1). OTHER_EXE, a Windows
# path of another build's Folvane.exe, is measured in the same rounds. Runs in
# a Wine prefix of its own (BUILD/bench-removal-run), removed afterwards.
# Prints each round, the medians, their ratio and the cost per file; asserts
# nothing.
# Usage: benchmark-removal.sh [ROUNDS] [FILES] [OTHER_EXE]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${FOLVANE_PINNED:-}" ]; then
    FOLVANE_PINNED=1 exec taskset -c "${FOLVANE_BENCH_CPUS:-0,1}" "$0" "$@"
fi
build=${BUILD_DIR:-$top/build}
rounds=${1:-7}
files=${2:-20000}
other=${3:-}
"$top/scripts/setup.sh" >/dev/null
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=ON >/dev/null
cmake --build "$build" --target RemovalBenchmark FolvaneLoopback >/dev/null

state="$build/bench-removal-run"
cleanup() {
    "$top/tests/support/prefix-cleanup.sh" "$state" || true
    rm -rf "$state"
}
"$top/tests/support/prefix-setup.sh" "$state" >/dev/null
trap cleanup EXIT
"$top/tests/support/run-in-prefix.sh" "$state" en_US.UTF-8 "$build/bin/bench/RemovalBenchmark.exe" "$rounds" \
    "$build/loopback-test/Folvane.exe" "$files" ${other:+"$other"} | tr -d '\r'
