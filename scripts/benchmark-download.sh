#!/usr/bin/env bash
# Benchmark of HttpClient::DownloadToFile against a bare WinINet loop
# (tests/bench/BareDownload.cpp: InternetOpenUrl, InternetReadFile into 64 KiB,
# WriteFile), and against curl for scale: each fetches the same file (50 MiB
# unless BENCH_BYTES says otherwise) from the tests' loopback web server over
# HTTP and over HTTPS, in BENCH_ROUNDS interleaved rounds (default 5; the
# order of the two programs alternates), pinned to two cores. Prints the
# median times, the ratio of medians, the median of the paired ratios and
# the peak working sets. Runs in a Wine prefix of its own
# (BUILD/bench-download-run), removed afterwards. A measuring tool: it asserts
# nothing about the times.
set -euo pipefail
if [ -z "${BENCH_PINNED:-}" ]; then
    BENCH_PINNED=1 exec taskset -c 0,1 "$0" "$@"
fi
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build}
bytes=${BENCH_BYTES:-52428800}
rounds=${BENCH_ROUNDS:-5}
"$top/scripts/setup.sh"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-i686.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DFOLVANE_TESTS=ON >/dev/null
cmake --build "$build" --target DownloadBenchmark BareDownload AddRootCertificate

state="$build/bench-download-run"
cleanup() {
    "$top/tests/support/http-cleanup.sh" "$state" || true
    "$top/tests/support/prefix-cleanup.sh" "$state" || true
    rm -rf "$state"
}
"$top/tests/support/prefix-setup.sh" "$state"
trap cleanup EXIT
"$top/tests/support/http-setup.sh" "$state" "$build/bin"
http_port=$(awk '$1 == "http" { print $2 }' "$state/http-server/ports.txt")
https_port=$(awk '$1 == "https" { print $2 }' "$state/http-server/ports.txt")
run() { "$top/tests/support/run-in-prefix.sh" "$state" en_US.UTF-8 "$@" | tr -d '\r'; }
field() { awk -v k="$1" '$1 == k { print $2 }'; }
results="$state/results.txt"
: >"$results"

for round in $(seq 1 "$rounds"); do
    for scheme in http https; do
        port=$http_port; [ "$scheme" = https ] && port=$https_port
        url="$scheme://localhost:$port/size?n=$bytes"
        order="bare ours"; [ $((round % 2)) -eq 0 ] && order="ours bare"
        for who in $order; do
            rm -f "$state/$who.bin"
            if [ "$who" = bare ]; then
                report=$(run "$build/bin/BareDownload.exe" "$url" "$who.bin")
            else
                report=$(run "$build/bin/DownloadBenchmark.exe" download "$url" "$who.bin")
            fi
            got=$(stat -c %s "$state/$who.bin" 2>/dev/null || echo 0)
            [ "$got" = "$bytes" ] || { echo "$who over $scheme got $got of $bytes bytes" >&2; exit 1; }
            echo "$round $scheme $who $(echo "$report" | field elapsed_ms) $(echo "$report" | field peak_working_set_bytes)" \
                >>"$results"
        done
    done
    if [ "$round" = 1 ]; then
        start=$(date +%s%3N); curl -s -o "$state/curl.bin" "http://localhost:$http_port/size?n=$bytes"
        curl_http=$(( $(date +%s%3N) - start ))
        start=$(date +%s%3N); curl -sk -o "$state/curl.bin" "https://localhost:$https_port/size?n=$bytes"
        curl_https=$(( $(date +%s%3N) - start ))
    fi
done
bare_idle=$(run "$build/bin/BareDownload.exe" idle | field peak_working_set_bytes)
ours_idle=$(run "$build/bin/DownloadBenchmark.exe" idle | field peak_working_set_bytes)
cmp -s "$state/curl.bin" "$state/ours.bin" && same=yes || same=no

echo "file: $bytes bytes, $rounds interleaved rounds pinned to cores 0,1 (DownloadToFile's file identical to curl's: $same)"
echo "curl (one run, Linux, for scale): http $curl_http ms, https $curl_https ms"
python3 - "$results" "$bare_idle" "$ours_idle" <<'PYTHON'
import statistics, sys
rows = [line.split() for line in open(sys.argv[1])]
bare_idle, ours_idle = int(sys.argv[2]), int(sys.argv[3])
print("idle peak working set (before WinINet is loaded): bare %.1f MiB, DownloadBenchmark %.1f MiB"
      % (bare_idle / 1048576, ours_idle / 1048576))
for scheme in ("http", "https"):
    times = {who: [int(r[3]) for r in rows if r[1] == scheme and r[2] == who] for who in ("bare", "ours")}
    peaks = {who: [int(r[4]) for r in rows if r[1] == scheme and r[2] == who] for who in ("bare", "ours")}
    paired = [o / max(b, 1) for b, o in zip(times["bare"], times["ours"])]
    mb, mo = statistics.median(times["bare"]), statistics.median(times["ours"])
    pb, po = max(peaks["bare"]), max(peaks["ours"])
    print("%-5s bare loop %7.0f ms  DownloadToFile %7.0f ms  ratio of medians %.3f  median paired ratio %.3f"
          % (scheme, mb, mo, mo / max(mb, 1), statistics.median(paired)))
    print("      peak working set: bare %.1f MiB, DownloadToFile %.1f MiB (difference %+.2f MiB);"
          % (pb / 1048576, po / 1048576, (po - pb) / 1048576))
    print("      over each program's idle: bare %+.2f MiB, DownloadToFile %+.2f MiB (difference %+.2f MiB)"
          % ((pb - bare_idle) / 1048576, (po - ours_idle) / 1048576, ((po - ours_idle) - (pb - bare_idle)) / 1048576))
PYTHON
