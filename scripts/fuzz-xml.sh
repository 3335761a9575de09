#!/usr/bin/env bash
# Mutation run over update answers through the XML document (tests/fuzz/XmlFuzz.cpp)
# under Wine, in a fresh prefix of its own (BUILD/fuzz-xml-run), in batches so that
# one crash does not end the count. Usage: scripts/fuzz-xml.sh [COUNT] [SEED] [LIMIT_MS]
# (defaults 100000, 20240611, 10000 ms per input). Prints the totals; exits 1 when any
# input crashed or ran past the limit. The report and any input that ended a batch are
# kept in BUILD/fuzz-xml-report/.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
count=${1:-100000}
seed=${2:-20240611}
limit=${3:-10000}
batch=25000

cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=ON >/dev/null
cmake --build "$build" --target XmlFuzz

state="$build/fuzz-xml-run"
reports="$build/fuzz-xml-report"
rm -rf "$reports"
mkdir -p "$reports"
cleanup() {
    "$top/tests/support/prefix-cleanup.sh" "$state" || true
    rm -rf "$state"
}
"$top/tests/support/prefix-setup.sh" "$state" >/dev/null
trap cleanup EXIT
. "$state/env.sh"

started=$(date +%s.%N)
done_inputs=0; loaded=0; crashes=0; hangs=0; slowest=0
start=0
while [ "$start" -lt "$count" ]; do
    n=$(( count - start < batch ? count - start : batch ))
    report="$reports/batch-$start.txt"
    "$top/tests/support/run-in-prefix.sh" "$state" en_US.UTF-8 "$build/bin/XmlFuzz.exe" \
        --count "$n" --start "$start" --seed "$seed" --limit-ms "$limit" \
        --report "$(winepath -w "$report" 2>/dev/null)" >/dev/null 2>&1 || true
    line=$(tr -d '\r' <"$report" 2>/dev/null || echo "lost")
    echo "batch $start: $line"
    set -- $line
    verdict=${1:-lost}
    if [ "$verdict" = lost ]; then
        crashes=$((crashes + 1)); start=$((start + n)); continue
    fi
    ran=$3; done_inputs=$((done_inputs + ran)); loaded=$((loaded + $5))
    [ "$7" -gt "$slowest" ] && slowest=$7
    case $verdict in
        ok) start=$((start + n)) ;;
        crash|hang)
            [ "$verdict" = crash ] && crashes=$((crashes + 1)) || hangs=$((hangs + 1))
            # Go on after the input that ended the batch.
            failed=${15}
            done_inputs=$((done_inputs + 1))
            start=$((failed + 1)) ;;
    esac
done
ended=$(date +%s.%N)
seconds=$(python3 -c "print(round($ended - $started, 1))")
echo "inputs $done_inputs, loaded $loaded, crashes $crashes, hangs $hangs, slowest input ${slowest} ms, ${seconds} s (seed $seed, limit ${limit} ms)"
[ "$crashes" -eq 0 ] && [ "$hangs" -eq 0 ]
