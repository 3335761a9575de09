/*
 * The tracker is forced onto its timer path and watched with the real cursor, first through direct
 * calls to CheckCursor and then through a message loop that lets the timer run. The test is
 * skipped where the cursor cannot be put over the window. Start is called again for the second
 * part, because a reported leave ends the tracking.
 */
#include <gtest/gtest.h>

#include "ui/MouseLeaveTracker.h"

namespace
{
// The timer fallback, as on a system without TrackMouseEvent.
class FallbackTracker : public MouseLeaveTracker
{
public:
    FallbackTracker() { ForceFallback(); }
};

// Counting also empties the queue of these messages, so the next count starts from zero. Other
// messages stay queued and are not dispatched.
int LeaveMessages(HWND window)
{
    int count = 0;
    MSG message;
    while (PeekMessageW(&message, window, WM_MOUSELEAVE, WM_MOUSELEAVE, PM_REMOVE))
        ++count;
    return count;
}
}

TEST(MouseLeaveTracker, TheFallbackPostsOneLeaveOnceTheCursorIsOutside)
{
    // A plain window class: a static control would answer HTTRANSPARENT and
    // never be the window under the cursor.
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"FolvaneTrackedWindow";
    RegisterClassW(&windowClass);
    HWND window = CreateWindowExW(WS_EX_TOPMOST, windowClass.lpszClassName, L"", WS_POPUP | WS_VISIBLE, 100, 100, 200,
                                  100, nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(nullptr, window);
    UpdateWindow(window);
    POINT inside = {150, 150};
    POINT outside = {600, 600};
    ASSERT_TRUE(SetCursorPos(inside.x, inside.y));
    POINT now;
    GetCursorPos(&now);
    if (now.x != inside.x || now.y != inside.y || WindowFromPoint(inside) != window)
        GTEST_SKIP() << "the cursor cannot be placed over the window here: cursor at " << now.x << "," << now.y
                     << ", window there " << WindowFromPoint(inside) << " instead of " << window;

    FallbackTracker tracker;
    ASSERT_NE(0, tracker.Start(window));
    // With the cursor still inside, the check returns 0 and posts nothing.
    EXPECT_EQ(0, tracker.CheckCursor());
    EXPECT_EQ(0, LeaveMessages(window));

    ASSERT_TRUE(SetCursorPos(outside.x, outside.y));
    EXPECT_EQ(1, tracker.CheckCursor());
    EXPECT_EQ(1, LeaveMessages(window));
    // Tracking ended with that message: no second one.
    EXPECT_EQ(0, tracker.CheckCursor());
    EXPECT_EQ(0, LeaveMessages(window));

    // The timer does the same by itself within its 100 ms.
    SetCursorPos(inside.x, inside.y);
    ASSERT_NE(0, tracker.Start(window));
    SetCursorPos(outside.x, outside.y);
    int seen = 0;
    // Unsigned subtraction keeps the 5000 ms limit right even when the tick count wraps to zero.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 5000 && !seen;)
    {
        MSG message;
        // No window filter, so timer messages that belong to no window are fetched too;
        // dispatching them is what runs the timer's check. The inner loop drains the queue, so a
        // second leave message waiting there would make the count 2.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            if (message.message == WM_MOUSELEAVE && message.hwnd == window)
                ++seen;
            DispatchMessageW(&message);
        }
        Sleep(10);
    }
    EXPECT_EQ(1, seen);
    DestroyWindow(window);
}
