#!/usr/bin/env bash
# Sets up the machine, builds the program and its tests, and runs every test.
# The tests are switched on explicitly: the start command builds into the same
# folder with them switched off.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" -DFOLVANE_TESTS=ON
build=${BUILD_DIR:-$top/build}
cd "$build"
# Three at a time: the two prefixes' chains of Wine programs, each of which
# keeps about one processor busy, and the release builds beside them.
ctest --output-on-failure --no-tests=error -j 3
