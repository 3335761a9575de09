#!/usr/bin/env bash
# Shows that run-gtest.sh reports what a test program's own output hides:
# runs the probe program in each of its modes and checks the verdict.
# Usage: check-harness.sh STATE PROBE
set -u
state=$1; probe=$2
here=$(cd "$(dirname "$0")" && pwd)
bad=0

# expect MODE EXIT(0 or 1) [fixed strings the wrapper's output must hold...]
expect() {
    local mode=$1 want=$2; shift 2
    local out code failed=0
    out=$(FOLVANE_PROBE=$mode "$here/run-gtest.sh" "$state" en_US.UTF-8 "probe-$mode" "$probe" 2>&1)
    code=$?
    if { [ "$want" = 0 ] && [ "$code" != 0 ]; } || { [ "$want" = 1 ] && [ "$code" = 0 ]; }; then
        echo "mode $mode: exit code $code, expected $([ "$want" = 0 ] && echo 0 || echo non-zero)"
        failed=1
    fi
    local text
    for text in "$@"; do
        if ! grep -qF -- "$text" <<<"$out"; then
            echo "mode $mode: output lacks: $text"
            failed=1
        fi
    done
    if [ "$failed" != 0 ]; then
        printf '%s\n' "--- output of mode $mode:" "$out" "---"
        bad=1
    fi
    last_output=$out
}

expect pass 0 "4 passed, 0 failed, 1 skipped"
if grep -q "^run-gtest:" <<<"$last_output"; then echo "mode pass: a problem reported"; bad=1; fi
expect fail 1 "Probe.Fails: " "probe failure message" "    second line" "3 passed, 1 failed, 1 skipped"
expect quiet 1 "Probe.Fails: " "probe failure message" "3 passed, 1 failed, 1 skipped"
# The probe's own lines after the closed output must really be gone, or the
# quiet mode shows nothing.
if grep -qF "[ RUN      ] Probe.Fails" <<<"$last_output"; then
    echo "mode quiet: the probe's standard output was not lost; the check proves nothing"
    bad=1
fi
expect exit 1 "run-gtest: no readable test report" "premature-exit file"
expect short 1 "1 passed, 0 failed, 0 skipped" "4 of 5 listed tests are missing from the report"

[ "$bad" = 0 ] && echo "harness verdicts as expected"
exit $bad
