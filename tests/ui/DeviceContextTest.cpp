/*
 * Checks who deletes a GDI handle: the tests copy raw handles out of DeviceContext and GdiObject,
 * let the owners go out of scope, and then ask GetObjectType, which gives 0 for a handle that is
 * gone. The second test asks DpiScale about a window that does not exist and expects a factor of
 * 1.0.
 */
#include <gtest/gtest.h>

#include "ui/DeviceContext.h"
#include "ui/GdiObject.h"

namespace
{
HWND MakeWindow(int width, int height)
{
    // AdjustWindowRect grows the client rectangle outwards, so left and top become negative and
    // the outer width is right minus left, not right alone.
    RECT frame = {0, 0, width, height};
    AdjustWindowRect(&frame, WS_OVERLAPPEDWINDOW, FALSE);
    return CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, frame.right - frame.left,
                           frame.bottom - frame.top, nullptr, nullptr, nullptr, nullptr);
}
}

TEST(DeviceContext, AWindowsContextCarriesItsClientSizeAndOwnersDeleteWhatTheyHold)
{
    HWND window = MakeWindow(123, 45);
    ASSERT_NE(nullptr, window);
    HBRUSH brush = nullptr;
    HDC memoryContext = nullptr;
    HFONT kept = nullptr;
    {
        DeviceContext context;
        ASSERT_EQ(1, context.FromWindow(window));
        EXPECT_EQ(DeviceContext::WindowContext, context.Kind());
        EXPECT_EQ(123, context.Width());
        EXPECT_EQ(45, context.Height());
        brush = CreateSolidBrush(RGB(1, 2, 3));
        context.object.Attach(brush);

        DeviceContext memory;
        ASSERT_EQ(1, memory.CreateMemory(context.Handle()));
        memoryContext = memory.Handle();
        EXPECT_EQ(static_cast<DWORD>(OBJ_MEMDC), GetObjectType(memoryContext));

        GdiObject font(CreateFontW(12, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Arial"));
        // Detach hands the font back to the test, so the end of this block must leave it alive.
        kept = static_cast<HFONT>(font.Detach());
        EXPECT_EQ(nullptr, font.Get());
        EXPECT_EQ(0, font.Delete());
    }
    // The owners deleted what they held, and nothing they had given up.
    EXPECT_EQ(0u, GetObjectType(brush));
    EXPECT_EQ(0u, GetObjectType(memoryContext));
    EXPECT_EQ(static_cast<DWORD>(OBJ_FONT), GetObjectType(kept));
    {
        // The font needs an owner again: this one deletes it at the closing brace, which also
        // keeps the test from leaking it.
        GdiObject owner;
        owner.Attach(kept);
    }
    EXPECT_EQ(0u, GetObjectType(kept));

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
