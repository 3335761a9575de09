#include "ui/MouseLeaveTracker.h"

#include "foundation/GuardedCall.h"

namespace
{
const UINT FallbackIntervalMs = 100;
}

MouseLeaveTracker::MouseLeaveTracker() : trackMouseEvent(nullptr), trackedRect(), trackedWindow(nullptr)
{
    if (user32.Load(L"user32.dll"))
        trackMouseEvent = user32.GetFunction<TrackMouseEventFunction>("TrackMouseEvent");
}

MouseLeaveTracker::~MouseLeaveTracker()
{
    // A live timer carries this object's address as its id.
    StopTimer();
}

int MouseLeaveTracker::Start(HWND window)
{
    if (trackMouseEvent)
    {
        TRACKMOUSEEVENT request;
        request.cbSize = sizeof(request);
        request.dwFlags = TME_LEAVE;
        request.hwndTrack = window;
        request.dwHoverTime = HOVER_DEFAULT;
        return trackMouseEvent(&request) ? 1 : 0;
    }
    StopTimer();
    // The timer's id is this tracker's address, so the routine finds it.
    if (!window || !SetTimer(window, reinterpret_cast<UINT_PTR>(this), FallbackIntervalMs, OnTimer))
        return 0;
    // Set before the rectangle is read: StopTimer does nothing while this is null, so the failure
    // path below could not kill the timer.
    trackedWindow = window;
    if (!GetWindowRect(window, &trackedRect))
    {
        StopTimer();
        return 0;
    }
    return 1;
}

int MouseLeaveTracker::CheckCursor()
{
    if (!trackedWindow)
        return 0;
    POINT cursor;
    if (GetCursorPos(&cursor) && PtInRect(&trackedRect, cursor) && WindowFromPoint(cursor) == trackedWindow)
        return 0;
    // StopTimer clears trackedWindow, so the handle is kept for the post.
    HWND window = trackedWindow;
    StopTimer();
    PostMessageW(window, WM_MOUSELEAVE, 0, 0);
    return 1;
}

namespace
{
LRESULT CheckTrackedCursor(HWND, UINT, WPARAM id, LPARAM)
{
    return reinterpret_cast<MouseLeaveTracker*>(id)->CheckCursor();
}
}   // namespace

void CALLBACK MouseLeaveTracker::OnTimer(HWND window, UINT message, UINT_PTR id, DWORD time)
{
    // The system swallows a fault in a timer callback; the guard hands it to
    // the crash handler.
    CallHandlerReporting(CheckTrackedCursor, window, message, id, static_cast<LPARAM>(time));
}

void MouseLeaveTracker::StopTimer()
{
    if (!trackedWindow)
        return;
    KillTimer(trackedWindow, reinterpret_cast<UINT_PTR>(this));
    trackedWindow = nullptr;
}
