#!/usr/bin/env bash
# Runs a Windows test program in the test run's prefix under a given locale.
# Usage: run-in-prefix.sh STATE LOCALE PROGRAM [ARGUMENTS...]
set -eu
state=$1; locale=$2; shift 2
. "$state/env.sh"
cd "$state"
exec env LANG="$locale" LC_ALL="$locale" wine "$@"
