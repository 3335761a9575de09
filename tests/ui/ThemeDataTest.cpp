#include <gtest/gtest.h>

#include "ui/ThemeData.h"

TEST(ThemeData, OpensTheToolbarThemeAndDrawsIt)
{
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    ThemeData theme;
    // No class: the library is ready, no theme is open.
    EXPECT_EQ(1, theme.Open(window, nullptr));
    EXPECT_FALSE(theme.IsOpen());

    typedef BOOL(WINAPI * IsThemeActiveFunction)();
    HMODULE uxtheme = LoadLibraryExW(L"uxtheme.dll", nullptr, 0x800);
    ASSERT_NE(nullptr, uxtheme);
    IsThemeActiveFunction isThemeActive =
        reinterpret_cast<IsThemeActiveFunction>(reinterpret_cast<void (*)()>(GetProcAddress(uxtheme, "IsThemeActive")));
    const bool active = isThemeActive && isThemeActive();

    EXPECT_EQ(active ? 1 : 0, theme.Open(window, L"Toolbar"));
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 50, 20);
    HGDIOBJ old = SelectObject(memory, bitmap);
    RECT area = {0, 0, 50, 20};
    // TP_BUTTON, TS_HOT
    EXPECT_EQ(active ? 1 : 0, theme.DrawBackground(memory, 1, 2, &area));

    // Closing forgets every address of the library it releases: drawing
    // afterwards fails instead of calling into an unloaded library.
    theme.Close();
    EXPECT_FALSE(theme.IsOpen());
    EXPECT_EQ(0, theme.DrawBackground(memory, 1, 2, &area));
    EXPECT_EQ(0, theme.IsPartiallyTransparent(1, 2));
    theme.DrawParentBackground(memory, &area);

    SelectObject(memory, old);
    DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    FreeLibrary(uxtheme);
    DestroyWindow(window);
}
