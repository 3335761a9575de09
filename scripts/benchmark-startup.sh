#!/usr/bin/env bash
# Benchmark of the start-up to the dialog shown and idle: Folvane.exe (the
# tests' copy, whose update check goes to the tests' loopback web server)
# with AutoUpdate off and with a check due, against a minimal static dialog
# program, in interleaved rounds (ROUNDS, default 15), pinned to two cores.
# OTHER_EXE, a Windows path to another build's Folvane.exe (such as the
# landed one), is started with the check off in the same rounds.
# Usage: benchmark-startup.sh [ROUNDS] [OTHER_EXE]
# Runs in a Wine prefix of its own (BUILD/bench-startup-run), removed
# afterwards. Prints each start and the ratios; asserts nothing. The two
# cores are FOLVANE_BENCH_CPUS (default 0,1).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ -z "${FOLVANE_PINNED:-}" ]; then
    FOLVANE_PINNED=1 exec taskset -c "${FOLVANE_BENCH_CPUS:-0,1}" "$0" "$@"
fi
build=${BUILD_DIR:-$top/build}
rounds=${1:-15}
"$top/scripts/setup.sh" >/dev/null
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=ON >/dev/null
cmake --build "$build" --target MinimalDialog StartupBenchmark FolvaneLoopback AddRootCertificate >/dev/null
site_port=$(sed -n 's/^FOLVANE_TEST_SITE_PORT:INTERNAL=//p' "$build/CMakeCache.txt")

state="$build/bench-startup-run"
cleanup() {
    "$top/tests/support/http-cleanup.sh" "$state" || true
    "$top/tests/support/prefix-cleanup.sh" "$state" || true
    rm -rf "$state"
}
"$top/tests/support/prefix-setup.sh" "$state" >/dev/null
trap cleanup EXIT
"$top/tests/support/http-setup.sh" "$state" "$build/bin" "$site_port" >/dev/null
"$top/tests/support/run-in-prefix.sh" "$state" en_US.UTF-8 "$build/bin/bench/StartupBenchmark.exe" "$rounds" \
    "$build/bin/bench/MinimalDialog.exe" "$build/loopback-test/Folvane.exe" ${2:+"$2"} | tr -d '\r'
