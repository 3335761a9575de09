#!/usr/bin/env bash
# Sets up the machine, builds the counting-pass benchmark and runs it under
# Wine in a fresh prefix of its own (BUILD/bench-run), then removes that
# prefix again. Arguments go to the benchmark (see tests/bench/CountBenchmark.cpp);
# the full report is kept in BUILD/bench-report.txt. BENCH_KEEP=1 keeps the
# prefix with its generated trees.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=ON >/dev/null
cmake --build "$build" --target CountBenchmark

state="$build/bench-run"
report="$build/bench-report.txt"
cleanup() {
    "$top/tests/support/prefix-cleanup.sh" "$state" || true
    if [ "${BENCH_KEEP:-0}" != 1 ]; then rm -rf "$state"; fi
}
"$top/tests/support/prefix-setup.sh" "$state"
trap cleanup EXIT
status=0
"$top/tests/support/run-in-prefix.sh" "$state" en_US.UTF-8 "$build/bin/CountBenchmark.exe" "$@" \
    | tr -d '\r' | tee "$report" || status=$?
echo "full report: $report"
exit $status
