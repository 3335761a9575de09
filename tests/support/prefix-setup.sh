#!/usr/bin/env bash
# Creates the test run's own 64-bit Wine prefix and virtual display, and
# keeps one persistent wineserver for the run. Writes STATE/env.sh for the tests.
# Usage: prefix-setup.sh STATE [DESKTOP_HOLDER]   (DESKTOP_HOLDER: the program
# that holds the run's desktop, see tests/support/DesktopHolder.cpp)
set -eu
state=$1; holder=${2:-}
# Whatever an earlier run left here ends first (the cleanup does nothing
# where nothing was set up).
"$(dirname "$0")/prefix-cleanup.sh" "$state" || true
rm -rf "$state"
mkdir -p "$state"
# The run's files live in memory where the machine allows it: the prefix, the
# trees the tests remove and the logs written per file. On a disk every flush
# of the removal log waits for the device (about 0.4 ms a line here), and the
# 50,000-file removal took twice as long. Without the right to mount, the run
# stays on disk, only slower.
if mount -t tmpfs -o size=8g,mode=755 tmpfs "$state" 2>/dev/null; then
    echo "test run's files in memory: $state"
fi

# The display server picks a free display itself and names it once it
# listens, so that two test runs set up at once never take the same one. The
# file it names the display in is made here first: a background job's
# redirections happen in the job, which may not have run yet when the wait
# below first reads the file. The number counts once its line has ended.
: >"$state/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>>"$state/display" >"$state/xvfb.log" 2>&1 &
echo $! >"$state/xvfb.pid"
display=
for _ in $(seq 1 100); do
    display=$(sed -n '1{/^[0-9][0-9]*$/p;}' "$state/display")
    [ -n "$display" ] && [ "$(tail -c 1 "$state/display" | od -An -c | tr -d ' ')" = '\n' ] && break
    display=
    sleep 0.1
done
[ -n "$display" ] || { echo "the display server named no display" >&2; exit 1; }

cat >"$state/env.sh" <<ENV
export DISPLAY=:$display
export WINEPREFIX="$state/prefix"
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
ENV
. "$state/env.sh"
mkdir -p "$WINEPREFIX"
wineserver -p </dev/null >/dev/null 2>&1
wineboot -i >"$state/wineboot.log" 2>&1
# Wine links the user's Desktop, Documents and the like to the Unix home
# folder, which every prefix on the machine shares: a test run that writes the
# desktop log there would meet the lines of other runs. Each run gets real
# folders of its own instead.
for link in "$WINEPREFIX"/drive_c/users/*/*; do
    if [ -L "$link" ]; then rm -f "$link" && mkdir -p "$link"; fi
done
# Xvfb runs no window manager, and a managed Wine window then waits about
# 2 s between EndDialog and WM_DESTROY for a reply that never comes; every
# dialog and message-box close paid that. Unmanaged windows close at once.
wine reg add 'HKCU\Software\Wine\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
# Report Windows 10 to programs, as on the systems the tool is used on.
wine reg add 'HKCU\Software\Wine' /v Version /d win10 /f >/dev/null 2>&1
wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion' /v CurrentBuildNumber /d 19045 /f /reg:64 >/dev/null 2>&1 || true
# A crash that reaches the system would start winedbg, which never ends; an
# empty debugger lets such a crash end the process with its code, as on a
# Windows without a registered debugger.
for view in 64 32; do
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f /reg:$view >/dev/null 2>&1
done
if [ -n "$holder" ]; then
    setsid wine "$holder" </dev/null >/dev/null 2>&1 &
fi
echo "prefix ready: $WINEPREFIX on display :$display"
