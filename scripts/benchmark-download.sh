#!/usr/bin/env bash
# Benchmark of HttpClient::DownloadToFile against curl: both fetch the same
# file (50 MiB unless BENCH_BYTES says otherwise) from the tests' loopback web
# server in one run, and the ratio of their times is printed, together with
# the peak working set of the download against an idle client. Runs in a
# Wine prefix of its own (BUILD/bench-download-run), removed afterwards.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bytes=${BENCH_BYTES:-52428800}
"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=ON >/dev/null
cmake --build "$build" --target DownloadBenchmark AddRootCertificate

state="$build/bench-download-run"
cleanup() {
    "$top/tests/support/http-cleanup.sh" "$state" || true
    "$top/tests/support/prefix-cleanup.sh" "$state" || true
    rm -rf "$state"
}
"$top/tests/support/prefix-setup.sh" "$state"
trap cleanup EXIT
"$top/tests/support/http-setup.sh" "$state" "$build/bin"
port=$(awk '$1 == "http" { print $2 }' "$state/http-server/ports.txt")
url="http://localhost:$port/size?n=$bytes"
run() { "$top/tests/support/run-in-prefix.sh" "$state" en_US.UTF-8 "$@" | tr -d '\r'; }

now_ms() { date +%s%3N; }
start=$(now_ms)
curl -s -o "$state/curl.bin" "$url"
curl_ms=$(( $(now_ms) - start ))
curl_bytes=$(stat -c %s "$state/curl.bin")

report=$(run "$build/bin/DownloadBenchmark.exe" download "$url" 'bench.bin')
idle=$(run "$build/bin/DownloadBenchmark.exe" idle)
ours_ms=$(echo "$report" | awk '$1 == "elapsed_ms" { print $2 }')
ours_bytes=$(echo "$report" | awk '$1 == "bytes" { print $2 }')
peak=$(echo "$report" | awk '$1 == "peak_working_set_bytes" { print $2 }')
idle_peak=$(echo "$idle" | awk '$1 == "peak_working_set_bytes" { print $2 }')
same=no
cmp -s "$state/curl.bin" "$state/bench.bin" && same=yes

echo "file bytes:              $bytes (curl got $curl_bytes, DownloadToFile got $ours_bytes, identical: $same)"
echo "curl:                    $curl_ms ms"
echo "DownloadToFile:          $ours_ms ms (inside the program, Wine start-up excluded)"
awk -v a="$ours_ms" -v b="$curl_ms" 'BEGIN { if (b < 1) b = 1; printf "time ratio ours/curl:    %.2f\n", a / b }'
echo "peak working set:        $peak bytes downloading, $idle_peak bytes idle"
awk -v a="$peak" -v b="$idle_peak" 'BEGIN { printf "working set ratio:       %.2f (difference %.1f MiB)\n", a / b, (a - b) / 1048576 }'
