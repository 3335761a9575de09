#!/usr/bin/env bash
# Ends the test run's wineserver and virtual display.
set -u
state=$1
[ -f "$state/env.sh" ] || exit 0
. "$state/env.sh"
wineserver -k >/dev/null 2>&1 || true
if [ -f "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
exit 0
