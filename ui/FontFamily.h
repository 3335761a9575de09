// FontFamily: whether a font family is installed.
#pragma once

#include <windows.h>

// Called for each font of the family that the enumeration finds; the
// enumeration goes on while the answer is nonzero, and the last answer is
// FontFamilyExists' result.
typedef int (*FontFamilyCallback)(const LOGFONTW* font, const TEXTMETRICW* metrics, DWORD fontType, void* userData);

// Enumerates the fonts of the family `faceName` (null: any family; only its
// first 31 characters count) in `charset` (DEFAULT_CHARSET: every script) on
// `dc` (null: the screen's context, taken and released here). Without a
// callback: 1 exactly when at least one font of the family exists.
int FontFamilyExists(FontFamilyCallback callback, void* userData, const wchar_t* faceName, BYTE charset, HDC dc);
