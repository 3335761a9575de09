/*
 * Answers through one EnumFontFamiliesExW run whether a family has fonts. A small record passed as
 * the enumeration's context carries the caller's callback and data in and the last answer out.
 */
#include "ui/FontFamily.h"

#include <string.h>
#include <wchar.h>

namespace
{
struct Enumeration
{
    FontFamilyCallback callback;
    void* userData;
    int result;
};

int CALLBACK EnumerateFont(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD fontType, LPARAM context)
{
    Enumeration* enumeration = reinterpret_cast<Enumeration*>(context);
    if (!enumeration->callback)
    {
        // One font settles the question, so 1 is stored and the returned 0 stops the enumeration.
        enumeration->result = 1;
        return 0;
    }
    enumeration->result = enumeration->callback(font, metrics, fontType, enumeration->userData);
    return enumeration->result;
}
}

int FontFamilyExists(FontFamilyCallback callback, void* userData, const wchar_t* faceName, BYTE charset, HDC dc)
{
    LOGFONTW wanted;
    memset(&wanted, 0, sizeof(wanted));
    wanted.lfCharSet = charset;
    wanted.lfPitchAndFamily = 0;
    if (faceName)
    {
        wcsncpy(wanted.lfFaceName, faceName, LF_FACESIZE - 1);
        wanted.lfFaceName[LF_FACESIZE - 1] = 0;
    }
    HDC screen = nullptr;
    if (!dc)
    {
        screen = GetDC(nullptr);
        if (!screen)
            return 0;
        dc = screen;
    }
    // The result starts at 0, which is what remains when the enumeration finds no font.
    Enumeration enumeration = {callback, userData, 0};
    EnumFontFamiliesExW(dc, &wanted, EnumerateFont, reinterpret_cast<LPARAM>(&enumeration), 0);
    if (screen)
        ReleaseDC(nullptr, screen);
    return enumeration.result;
}
