#!/usr/bin/env bash
# Runs a GoogleTest program in the test run's prefix and judges it by its XML
# report, not by what reached the standard output: prints every failing test
# with its message and a closing "N passed, N failed, N skipped" line, and
# fails when the program failed, ended early (no report, or GoogleTest's
# premature-exit file left behind) or ran fewer tests than it lists for the
# same arguments.
# Usage: run-gtest.sh STATE LOCALE NAME PROGRAM [ARGUMENTS...]
set -u
state=$1; locale=$2; name=$3; program=$4; shift 4
here=$(cd "$(dirname "$0")" && pwd)
reports="$state/reports"
mkdir -p "$reports"
report="$reports/$name.xml"
premature="$reports/$name.premature"
listing="$reports/$name.list"
rm -f "$report" "$premature" "$listing"

# The program runs with the state folder as its current folder, so names
# relative to it reach the same files from both sides.
"$here/run-in-prefix.sh" "$state" "$locale" "$program" "$@" --gtest_list_tests >"$listing" 2>&1
listed=$?

TEST_PREMATURE_EXIT_FILE="reports/$name.premature" \
    "$here/run-in-prefix.sh" "$state" "$locale" "$program" "$@" "--gtest_output=xml:reports/$name.xml"
code=$?

python3 "$here/gtest-report.py" --report "$report" --listing "$listing" --listing-code "$listed" \
    --premature "$premature" --exit-code "$code"
