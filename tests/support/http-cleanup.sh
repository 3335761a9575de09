#!/usr/bin/env bash
# Stops the tests' web server of a test run.
set -u
state=$1
pidfile="$state/http-server/server.pid"
[ -f "$pidfile" ] || exit 0
kill "$(cat "$pidfile")" 2>/dev/null || true
rm -f "$pidfile"
exit 0
