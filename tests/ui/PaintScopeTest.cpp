#include <gtest/gtest.h>

#include "ui/PaintScope.h"

namespace
{
// What the window's paint handler saw and did.
struct PaintRecord
{
    int paints = 0;
    HDC painted = nullptr;
    HFONT font = nullptr;   // selected into the context during the paint
};

PaintRecord record;

LRESULT CALLBACK PaintingProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_PAINT)
        return DefWindowProcW(window, message, wParam, lParam);
    ++record.paints;
    PaintScope paint(window);
    record.painted = paint.Handle();
    if (paint.Handle())
    {
        // State a painter leaves behind: colours, mode, font, origin.
        SetTextColor(paint.Handle(), RGB(1, 2, 3));
        SetBkColor(paint.Handle(), RGB(4, 5, 6));
        SetBkMode(paint.Handle(), TRANSPARENT);
        SelectObject(paint.Handle(), record.font);
        SetViewportOrgEx(paint.Handle(), 7, 8, nullptr);
    }
    return 0;
}

// A window of a class with its own context, which keeps its state from one
// use to the next, so what a paint leaves in it can be seen afterwards.
HWND MakeOwnContextWindow()
{
    static ATOM atom = 0;
    if (!atom)
    {
        WNDCLASSW windowClass = {};
        windowClass.style = CS_OWNDC;
        windowClass.lpfnWndProc = PaintingProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"FolvanePaintScopeTest";
        atom = RegisterClassW(&windowClass);
    }
    return CreateWindowExW(WS_EX_TOPMOST, L"FolvanePaintScopeTest", L"", WS_POPUP | WS_VISIBLE, 0, 0, 120, 80, nullptr,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}
}

TEST(PaintScope, APaintLeavesTheContextAsItFoundItAndTheWindowValid)
{
    HWND window = MakeOwnContextWindow();
    ASSERT_NE(nullptr, window);
    record = PaintRecord();
    record.font = CreateFontW(-20, 0, 0, 0, FW_BOLD, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial");
    ASSERT_NE(nullptr, record.font);

    HDC own = GetDC(window);
    ASSERT_NE(nullptr, own);
    const COLORREF text = GetTextColor(own);
    const COLORREF back = GetBkColor(own);
    const int mode = GetBkMode(own);
    HGDIOBJ font = GetCurrentObject(own, OBJ_FONT);
    ReleaseDC(window, own);
    ASSERT_NE(RGB(1, 2, 3), text);
    ASSERT_NE(TRANSPARENT, mode);

    InvalidateRect(window, nullptr, TRUE);
    UpdateWindow(window);
    ASSERT_GE(record.paints, 1);
    ASSERT_NE(nullptr, record.painted);

    // The paint validated the window: nothing is left to paint.
    RECT update;
    EXPECT_FALSE(GetUpdateRect(window, &update, FALSE));

    own = GetDC(window);
    ASSERT_EQ(record.painted, own) << "a class with its own context hands out that one context";
    EXPECT_EQ(text, GetTextColor(own));
    EXPECT_EQ(back, GetBkColor(own));
    EXPECT_EQ(mode, GetBkMode(own));
    EXPECT_EQ(font, GetCurrentObject(own, OBJ_FONT));
    POINT origin = {-1, -1};
    GetViewportOrgEx(own, &origin);
    EXPECT_EQ(0, origin.x);
    EXPECT_EQ(0, origin.y);
    ReleaseDC(window, own);

    DestroyWindow(window);
    DeleteObject(record.font);
}

TEST(PaintScope, NoWindowGivesNoContextAndNothingToEnd)
{
    const HWND gone = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFFFFF0));
    PaintScope paint(gone);
    EXPECT_EQ(nullptr, paint.Handle());
}
