// ThemeData: the visual-style data of one window class, with the theme
// functions loaded at run time from uxtheme.dll, reopened by itself when the
// visual style changes under it.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include "foundation/DynamicLibrary.h"
#include "foundation/WideString.h"

class ThemeData
{
public:
    ThemeData();
    ~ThemeData();

    ThemeData(const ThemeData&) = delete;
    ThemeData& operator=(const ThemeData&) = delete;

    // Close, then load the theme functions and open the theme of `className`
    // for `window`. With no class name the library is made ready and 1 is
    // returned; otherwise 1 when a theme handle came back (not with visual
    // styles off).
    int Open(HWND window, const wchar_t* className);
    // Closes the theme and releases the library, forgetting every function
    // address looked up from it.
    void Close();

    // Draws a part's background; a theme that went stale through a change of
    // visual style is opened again once, when a style is active. 1 when the
    // (last) drawing answered S_OK.
    int DrawBackground(HDC dc, int part, int state, const RECT* rect);
    int IsPartiallyTransparent(int part, int state);
    void DrawParentBackground(HDC dc, const RECT* rect);

    int IsOpen() const { return theme != nullptr; }

private:
    typedef decltype(&::OpenThemeData) OpenThemeDataFunction;
    typedef decltype(&::CloseThemeData) CloseThemeDataFunction;
    typedef decltype(&::IsThemeActive) IsThemeActiveFunction;
    typedef decltype(&::DrawThemeBackground) DrawThemeBackgroundFunction;
    typedef decltype(&::IsThemeBackgroundPartiallyTransparent) IsPartiallyTransparentFunction;
    typedef decltype(&::DrawThemeParentBackground) DrawThemeParentBackgroundFunction;

    void ForgetFunctions();

    DynamicLibrary uxtheme;
    WideString className;
    HTHEME theme;
    HWND window;
    OpenThemeDataFunction openThemeData;
    CloseThemeDataFunction closeThemeData;
    IsThemeActiveFunction isThemeActive;
    DrawThemeBackgroundFunction drawThemeBackground;
    IsPartiallyTransparentFunction isPartiallyTransparent;
    DrawThemeParentBackgroundFunction drawThemeParentBackground;
};
