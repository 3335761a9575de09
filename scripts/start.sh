#!/usr/bin/env bash
# Sets up the machine, builds Folvane.exe and starts it under Wine. Without a
# display it starts a virtual one, takes a screenshot of the dialog and says
# where it is; when the virtual display or the dialog does not come up, it
# says so and exits with 1 instead.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
"$top/scripts/build.sh" -DFOLVANE_TESTS=OFF
build=${BUILD_DIR:-$top/build}
exe="$build/bin/Folvane.exe"
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine-folvane} WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

fail() {
    echo "start: $*" >&2
    exit 1
}

# The prefix is made on the display that the program will use, so that Wine's
# desktop and graphics driver start there.
make_prefix() {
    if [ ! -d "$WINEPREFIX/drive_c" ]; then
        echo "start: making the Wine prefix $WINEPREFIX (once)"
        wineboot -i >/dev/null 2>&1 || fail "wineboot could not make the prefix $WINEPREFIX"
        wineserver -w
    fi
}

# The demo run never asks the maker's update service: the time of the last
# check is set to now, so the weekly check is not due.
no_update_check() {
    wine reg add 'HKCU\Software\Brindlecote\Folvane' /v LastCheck /t REG_QWORD /d "$(date +%s)" /f \
        >/dev/null 2>&1 || fail "could not preset LastCheck in $WINEPREFIX"
}

# Wine leaves a window's frame to the window manager unless the window is
# unmanaged; the virtual display runs none, so there Wine draws the frame
# itself (and closes dialogs without waiting for a manager's reply).
managed_windows() {
    if [ "$1" = N ]; then
        wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1 || true
    else
        wine reg delete 'HKCU\Software\Wine\X11 Driver' /v Managed /f >/dev/null 2>&1 || true
    fi
}

if [ -n "${DISPLAY:-}" ]; then
    make_prefix
    no_update_check
    managed_windows Y
    exec wine "$exe"
fi

# A virtual display on the first free number. A number can be taken by an X
# server whose lock files this machine does not show (another container, an
# abstract socket): then our Xvfb ends at once, or another server answers in
# its place. A number counts as ours only while our Xvfb lives and answers.
xvfb=
shot="$build/folvane-screenshot.png"
cleanup() {
    if [ -n "${app:-}" ]; then wineserver -k >/dev/null 2>&1 || true; fi
    if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null || true; fi
}
trap cleanup EXIT

display=
for n in $(seq 91 250); do
    if [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ]; then continue; fi
    Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
    pid=$!
    answered=
    for _ in $(seq 1 50); do
        kill -0 "$pid" 2>/dev/null || break
        if xdpyinfo -display ":$n" >/dev/null 2>&1; then answered=1; break; fi
        sleep 0.1
    done
    # Still ours a moment later: a server that lost the race for the number
    # ends within that time.
    if [ -n "$answered" ]; then sleep 0.5; fi
    if [ -n "$answered" ] && kill -0 "$pid" 2>/dev/null; then
        display=$n
        xvfb=$pid
        break
    fi
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
done
[ -n "$display" ] || fail "no virtual display could be started (Xvfb on :91 to :250)"
export DISPLAY=":$display"

make_prefix
no_update_check
managed_windows N
rm -f "$shot"
wine "$exe" &
app=$!

# The dialog's window, with a bound: a first start in a new prefix takes
# longer than later ones.
found=
for _ in $(seq 1 120); do
    if xwininfo -root -tree 2>/dev/null | grep -q '"Folvane Helper'; then found=1; break; fi
    kill -0 "$app" 2>/dev/null || break
    sleep 1
done
if [ -z "$found" ]; then
    if kill -0 "$app" 2>/dev/null; then
        fail "no window \"Folvane Helper\" appeared on the virtual display $DISPLAY within 120 s"
    fi
    wait "$app" 2>/dev/null && code=0 || code=$?
    fail "Folvane.exe ended (exit code $code) before its window \"Folvane Helper\" appeared"
fi
sleep 3   # let the dialog paint
import -window root "$shot" || fail "the screenshot could not be taken"
colours=$(identify -format '%k' "$shot" 2>/dev/null || echo 0)
if [ "$colours" -le 1 ]; then
    fail "the screenshot $shot shows one colour only, not the dialog"
fi
echo "Folvane started on the virtual display $DISPLAY; screenshot of its dialog: $shot"
