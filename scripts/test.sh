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
# Three at a time: the three prefixes' chains of Wine programs, each of which
# keeps at most about one processor busy (much of their time goes to waits),
# with the release builds, which take nearly everything from the compiler
# cache, among them.
ctest --output-on-failure --no-tests=error -j 3
