#!/usr/bin/env bash
# Sets up the machine, builds Folvane.exe and starts it under Wine. Without a
# display it starts a virtual one, takes a screenshot of the dialog and says
# where it is.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" -DFOLVANE_TESTS=OFF
build=${BUILD_DIR:-$top/build}
exe="$build/bin/Folvane.exe"
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-folvane} WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
if [ ! -d "$WINEPREFIX/drive_c" ]; then wineboot -i >/dev/null 2>&1; fi
if [ -n "${DISPLAY:-}" ]; then
    exec wine "$exe"
fi
display=
for n in $(seq 91 250); do
    if [ ! -e "/tmp/.X$n-lock" ] && [ ! -e "/tmp/.X11-unix/X$n" ]; then display=$n; break; fi
done
Xvfb ":$display" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$display" ] && break; sleep 0.1; done
export DISPLAY=":$display"
wine "$exe" &
app=$!
shot="$build/folvane-screenshot.png"
for _ in $(seq 1 60); do
    sleep 1
    if xwininfo -root -tree 2>/dev/null | grep -q "Folvane Helper"; then sleep 3; break; fi
done
import -window root "$shot"
echo "Folvane started on the virtual display $DISPLAY; screenshot of its dialog: $shot"
wineserver -k >/dev/null 2>&1 || true
wait $app 2>/dev/null || true
