#include "ui/ThemeData.h"

ThemeData::ThemeData() : theme(nullptr), window(nullptr)
{
    ForgetFunctions();
}

ThemeData::~ThemeData()
{
    Close();
}

void ThemeData::ForgetFunctions()
{
    openThemeData = nullptr;
    closeThemeData = nullptr;
    isThemeActive = nullptr;
    drawThemeBackground = nullptr;
    isPartiallyTransparent = nullptr;
    drawThemeParentBackground = nullptr;
}

int ThemeData::Open(HWND target, const wchar_t* name)
{
    Close();
    className.Assign(name ? name : L"");
    window = target;
    if (!uxtheme.Load(L"uxtheme.dll"))
        return 0;
    openThemeData = uxtheme.GetFunction<OpenThemeDataFunction>("OpenThemeData");
    closeThemeData = uxtheme.GetFunction<CloseThemeDataFunction>("CloseThemeData");
    isThemeActive = uxtheme.GetFunction<IsThemeActiveFunction>("IsThemeActive");
    if (!openThemeData || !closeThemeData || !isThemeActive)
    {
        Close();
        return 0;
    }
    if (!name)
        return 1;
    theme = openThemeData(window, name);
    return theme != nullptr;
}

void ThemeData::Close()
{
    if (theme && closeThemeData)
        closeThemeData(theme);
    theme = nullptr;
    // The addresses belong to the library that goes now.
    ForgetFunctions();
    uxtheme.Free();
}

int ThemeData::DrawBackground(HDC dc, int part, int state, const RECT* rect)
{
    if (!uxtheme.IsLoaded())
        return 0;
    if (!drawThemeBackground)
        drawThemeBackground = uxtheme.GetFunction<DrawThemeBackgroundFunction>("DrawThemeBackground");
    if (!drawThemeBackground)
        return 0;
    HRESULT result = drawThemeBackground(theme, dc, part, state, rect, nullptr);
    if (result == E_HANDLE)
    {
        if (!isThemeActive || !isThemeActive())
            return 0;
        // Open releases the library and with it every address; look again.
        WideString name(className.Str());
        HWND target = window;
        if (!Open(target, name.IsEmpty() ? nullptr : name.Str()))
            return 0;
        drawThemeBackground = uxtheme.GetFunction<DrawThemeBackgroundFunction>("DrawThemeBackground");
        if (!drawThemeBackground)
            return 0;
        result = drawThemeBackground(theme, dc, part, state, rect, nullptr);
    }
    return result == S_OK;
}

int ThemeData::IsPartiallyTransparent(int part, int state)
{
    if (!uxtheme.IsLoaded())
        return 0;
    if (!isPartiallyTransparent)
        isPartiallyTransparent =
            uxtheme.GetFunction<IsPartiallyTransparentFunction>("IsThemeBackgroundPartiallyTransparent");
    return isPartiallyTransparent && isPartiallyTransparent(theme, part, state) ? 1 : 0;
}

void ThemeData::DrawParentBackground(HDC dc, const RECT* rect)
{
    if (!uxtheme.IsLoaded())
        return;
    if (!drawThemeParentBackground)
        drawThemeParentBackground = uxtheme.GetFunction<DrawThemeParentBackgroundFunction>("DrawThemeParentBackground");
    // The rectangle is only read; MinGW declares it without const.
    if (drawThemeParentBackground)
        drawThemeParentBackground(window, dc, const_cast<RECT*>(rect));
}
