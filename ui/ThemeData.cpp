#include "ui/ThemeData.h"

ThemeData::ThemeData() : theme(nullptr), window(nullptr) {}

ThemeData::~ThemeData()
{
    Close();
}

void ThemeData::ForgetFunctions()
{
#define FOLVANE_UXTHEME_FORGET(name) name = nullptr;
    FOLVANE_UXTHEME_FUNCTIONS(FOLVANE_UXTHEME_FORGET)
    FOLVANE_UXTHEME_DRAWING_FUNCTIONS(FOLVANE_UXTHEME_FORGET)
#undef FOLVANE_UXTHEME_FORGET
}

int ThemeData::Open(HWND target, const wchar_t* name)
{
    Close();
    className.Assign(name ? name : L"");
    window = target;
    if (!uxtheme.Load(L"uxtheme.dll"))
        return 0;
    int found = 1;
#define FOLVANE_UXTHEME_LOOKUP(name) name = uxtheme.GetFunction<decltype(&::name)>(#name);
#define FOLVANE_UXTHEME_REQUIRE(name)                                                                                  \
    FOLVANE_UXTHEME_LOOKUP(name)                                                                                       \
    found = found && name;
    FOLVANE_UXTHEME_FUNCTIONS(FOLVANE_UXTHEME_REQUIRE)
    FOLVANE_UXTHEME_DRAWING_FUNCTIONS(FOLVANE_UXTHEME_LOOKUP)
#undef FOLVANE_UXTHEME_REQUIRE
#undef FOLVANE_UXTHEME_LOOKUP
    if (!found)
    {
        Close();
        return 0;
    }
    if (!name)
        return 1;
    theme = OpenThemeData(window, name);
    return theme != nullptr;
}

void ThemeData::Close()
{
    if (theme && CloseThemeData)
        CloseThemeData(theme);
    theme = nullptr;
    // The addresses belong to the library that goes now.
    ForgetFunctions();
    uxtheme.Free();
}

int ThemeData::DrawBackground(HDC dc, int part, int state, const RECT* rect)
{
    if (!DrawThemeBackground)
        return 0;
    HRESULT result = DrawThemeBackground(theme, dc, part, state, rect, nullptr);
    if (result == E_HANDLE)
    {
        if (!IsThemeActive())
            return 0;
        // Open releases the library and with it every address; it looks them
        // up again.
        WideString name(className.Str());
        HWND target = window;
        if (!Open(target, name.IsEmpty() ? nullptr : name.Str()) || !DrawThemeBackground)
            return 0;
        result = DrawThemeBackground(theme, dc, part, state, rect, nullptr);
    }
    return result == S_OK;
}

int ThemeData::IsPartiallyTransparent(int part, int state)
{
    return IsThemeBackgroundPartiallyTransparent && IsThemeBackgroundPartiallyTransparent(theme, part, state) ? 1 : 0;
}

void ThemeData::DrawParentBackground(HDC dc, const RECT* rect)
{
    // The rectangle is only read; MinGW declares it without const.
    if (DrawThemeParentBackground)
        DrawThemeParentBackground(window, dc, const_cast<RECT*>(rect));
}
