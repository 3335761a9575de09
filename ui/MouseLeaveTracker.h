// MouseLeaveTracker: has a window told (WM_MOUSELEAVE) when the cursor leaves
// it, through TrackMouseEvent or, where the system lacks it, a 100 ms timer
// that watches the cursor.
#pragma once

#include <windows.h>

#include "foundation/DynamicLibrary.h"

class MouseLeaveTracker
{
public:
    MouseLeaveTracker();
    virtual ~MouseLeaveTracker();

    MouseLeaveTracker(const MouseLeaveTracker&) = delete;
    MouseLeaveTracker& operator=(const MouseLeaveTracker&) = delete;

    // Starts tracking `window`; it later receives one WM_MOUSELEAVE. Nonzero
    // when tracking started. One window at a time.
    int Start(HWND window);

    // The timer's work, also for a test without a message loop: 1 when the
    // cursor has left the tracked window and WM_MOUSELEAVE was posted.
    int CheckCursor();

protected:
    // Uses the timer even where TrackMouseEvent exists.
    void ForceFallback() { trackMouseEvent = nullptr; }

private:
    static void CALLBACK OnTimer(HWND window, UINT message, UINT_PTR id, DWORD time);
    void StopTimer();

    typedef decltype(&::TrackMouseEvent) TrackMouseEventFunction;

    DynamicLibrary user32;
    TrackMouseEventFunction trackMouseEvent;
    RECT trackedRect;     // screen rectangle of the tracked window
    HWND trackedWindow;   // null when nothing is tracked by the timer
};
