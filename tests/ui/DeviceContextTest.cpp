#include <gtest/gtest.h>

#include "ui/DeviceContext.h"
#include "ui/GdiObject.h"

namespace
{
DWORD GdiObjects()
{
    return GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS);
}

HWND MakeWindow(int width, int height)
{
    RECT frame = {0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    return CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, frame.right - frame.left,
                           frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
}
}

TEST(DeviceContext, AWindowsContextCarriesItsClientSizeAndOwnersLeaveNoObjectBehind)
{
    HWND window = MakeWindow(123, 45);
    ASSERT_NE(nullptr, window);
    const DWORD before = GdiObjects();
    for (int round = 0; round < 50; ++round)
    {
        DeviceContext context;
        ASSERT_EQ(1, context.FromWindow(window));
        EXPECT_EQ(DeviceContext::WindowContext, context.Kind());
        EXPECT_EQ(123, context.Width());
        EXPECT_EQ(45, context.Height());
        context.object.Attach(CreateSolidBrush(RGB(round, 0, 0)));

        DeviceContext memory;
        ASSERT_EQ(1, memory.CreateMemory(context.Handle()));
        memory.object.Attach(CreateCompatibleBitmap(context.Handle(), 10, 10));
        HGDIOBJ old = SelectObject(memory.Handle(), memory.object.Get());
        SelectObject(memory.Handle(), old);

        GdiObject font(CreateFontW(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial"));
        GdiObject kept;
        kept.Attach(font.Detach());
        EXPECT_EQ(nullptr, font.Get());
        EXPECT_EQ(0, font.Delete());
    }
    EXPECT_EQ(before, GdiObjects());

    DeviceContext released;
    released.FromWindow(window);
    released.Release();
    EXPECT_EQ(nullptr, released.Handle());
    EXPECT_EQ(0, released.Width());
    EXPECT_EQ(DeviceContext::NoContext, released.Kind());
    DestroyWindow(window);
}

TEST(DeviceContext, DpiScaleWithoutAContextIsNeutral)
{
    // A window that does not exist has no context.
    EXPECT_DOUBLE_EQ(1.0, DpiScale(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFFFFF0)), 1));
    EXPECT_DOUBLE_EQ(1.0, DpiScale(reinterpret_cast<HWND>(static_cast<INT_PTR>(0x7FFFFFF0)), 0));
}
