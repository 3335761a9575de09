#include <gtest/gtest.h>

#include "app/resource.h"
#include "ui/PictureControl.h"

namespace
{
// The colour of the control's pixel at (x, y) as it is on the screen.
COLORREF PixelAt(HWND control, int x, int y)
{
    HDC dc = GetDC(control);
    const COLORREF colour = GetPixel(dc, x, y);
    ReleaseDC(control, dc);
    return colour;
}
}

TEST(PictureControl, TheBitmapSitsAtTheLeftVerticallyCentredOnWhite)
{
    HWND parent = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE | SS_BLACKRECT, 0, 0, 400, 300,
                                  nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, parent);
    // Taller and wider than the 147 x 200 bitmap.
    HWND control = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_CENTERIMAGE, 10, 10, 200,
                                   240, parent, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, control);
    PictureControl picture;
    ASSERT_EQ(1, picture.Attach(control, GetModuleHandleW(nullptr), 0x30900080, IDB_PICTURE, 0xFF00FF, 150, 163));
    EXPECT_TRUE(picture.OptionBits() & PictureControl::NoFocusRectangle);
    BITMAP size;
    ASSERT_TRUE(GetObjectW(picture.Bitmap(), sizeof(size), &size));
    ASSERT_EQ(147, size.bmWidth);
    ASSERT_EQ(200, size.bmHeight);

    // The bitmap's own pixels, read from a copy of it.
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HGDIOBJ old = SelectObject(memory, picture.Bitmap());
    const COLORREF centre = GetPixel(memory, 73, 100);
    const COLORREF corner = GetPixel(memory, 0, 0);
    SelectObject(memory, old);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);

    InvalidateRect(control, nullptr, TRUE);
    UpdateWindow(parent);
    UpdateWindow(control);
    const int top = (240 - 200) / 2;
    EXPECT_EQ(centre, PixelAt(control, 73, top + 100));
    EXPECT_EQ(corner, PixelAt(control, 0, top));
    // White where the bitmap does not reach: above, below and right of it.
    EXPECT_EQ(RGB(255, 255, 255), PixelAt(control, 73, top - 5));
    EXPECT_EQ(RGB(255, 255, 255), PixelAt(control, 73, top + 205));
    EXPECT_EQ(RGB(255, 255, 255), PixelAt(control, 190, 120));
    // The bitmap itself is on white: its corners show no magenta.
    EXPECT_EQ(RGB(255, 255, 255), corner);

    // Attaching again deletes the bitmap of the attach before; detaching
    // deletes the last one.
    for (int round = 0; round < 3; ++round)
    {
        HBITMAP earlier = picture.Bitmap();
        ASSERT_EQ(1, picture.Attach(control, GetModuleHandleW(nullptr), 0x30900080, IDB_PICTURE, 0xFF00FF, 150, 163));
        UpdateWindow(control);
        EXPECT_EQ(0u, GetObjectType(earlier)) << "round " << round;
    }
    HBITMAP last = picture.Bitmap();
    picture.Detach();
    EXPECT_EQ(0u, GetObjectType(last));
    DestroyWindow(parent);
}
