#!/usr/bin/env bash
# Ends the test run's web server, wineserver and virtual display, and gives
# back the memory of the run's files (its reports are kept on disk).
set -u
state=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -f "$state/env.sh" ]; then
    "$here/http-cleanup.sh" "$state"
    . "$state/env.sh"
    wineserver -k >/dev/null 2>&1 || true
    if [ -f "$state/xvfb.pid" ]; then kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true; fi
fi
if mountpoint -q "$state" 2>/dev/null; then
    kept=$(mktemp -d)
    cp -a "$state/reports" "$kept/" 2>/dev/null || true
    umount -l "$state" || true
    cp -a "$kept/." "$state/" 2>/dev/null || true
    rm -rf "$kept"
fi
exit 0
