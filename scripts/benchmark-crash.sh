#!/usr/bin/env bash
# Sets up the machine, builds the crash benchmark, the minimal crash program
# and the crash probe, and runs ROUNDS (default 15) interleaved rounds of
# both under Wine in a fresh prefix of its own (BUILD/bench-crash-run),
# pinned to two cores; then removes that prefix again. The figure is the
# time from the fault to both files written (their last-write times),
# as medians and their ratio. The report is kept in BUILD/bench-crash-report.txt.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
rounds=${1:-15}
"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=ON >/dev/null
cmake --build "$build" --target CrashBenchmark MinimalCrash CrashProbe

state="$build/bench-crash-run"
report="$build/bench-crash-report.txt"
cleanup() {
    "$top/tests/support/prefix-cleanup.sh" "$state" || true
    rm -rf "$state"
}
"$top/tests/support/prefix-setup.sh" "$state"
trap cleanup EXIT
. "$state/env.sh"
# Each program in a folder of its own in the prefix, so their files never meet.
for name in handler minimal; do mkdir -p "$WINEPREFIX/drive_c/bench/$name"; done
probe=$(find "$build" -name CrashProbe.exe -path '*bin*' | head -n 1)
cp "$probe" "$WINEPREFIX/drive_c/bench/handler/CrashProbe.exe"
cp "$build/bin/MinimalCrash.exe" "$WINEPREFIX/drive_c/bench/minimal/MinimalCrash.exe"
status=0
taskset -c 0,1 "$top/tests/support/run-in-prefix.sh" "$state" en_US.UTF-8 "$build/bin/CrashBenchmark.exe" \
    'C:\bench\handler\CrashProbe.exe' 'C:\bench\minimal\MinimalCrash.exe' "$rounds" \
    | tr -d '\r' | tee "$report" || status=$?
echo "full report: $report"
exit $status
