// ThemeData: the visual-style data of one window class, with the theme
// functions loaded at run time from uxtheme.dll, reopened by itself when the
// visual style changes under it.
#pragma once

#include <windows.h>
#include <uxtheme.h>

#include "foundation/DynamicLibrary.h"
#include "foundation/WideString.h"

// The theme functions: one name a function. Each becomes a member pointer of
// the same name, typed from the function's own declaration. Open fails
// without any of the first list; a drawing function that is missing draws
// nothing.
#define FOLVANE_UXTHEME_FUNCTIONS(F)                                                                                   \
    F(OpenThemeData)                                                                                                   \
    F(CloseThemeData)                                                                                                  \
    F(IsThemeActive)
#define FOLVANE_UXTHEME_DRAWING_FUNCTIONS(F)                                                                           \
    F(DrawThemeBackground)                                                                                             \
    F(IsThemeBackgroundPartiallyTransparent)                                                                           \
    F(DrawThemeParentBackground)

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
    void ForgetFunctions();

    DynamicLibrary uxtheme;
    WideString className;
    HTHEME theme;
    HWND window;
#define FOLVANE_UXTHEME_POINTER(name) decltype(&::name) name = nullptr;
    FOLVANE_UXTHEME_FUNCTIONS(FOLVANE_UXTHEME_POINTER)
    FOLVANE_UXTHEME_DRAWING_FUNCTIONS(FOLVANE_UXTHEME_POINTER)
#undef FOLVANE_UXTHEME_POINTER
};
