#include <gtest/gtest.h>

#include <string>

#include "ui/FontFamily.h"

namespace
{
struct Seen
{
    int calls = 0;
    std::wstring face;
};

int FirstFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, void* userData)
{
    Seen* seen = static_cast<Seen*>(userData);
    ++seen->calls;
    seen->face = font->lfFaceName;
    return 0;   // one is enough
}

int EveryFont(const LOGFONTW* font, const TEXTMETRICW*, DWORD, void* userData)
{
    Seen* seen = static_cast<Seen*>(userData);
    ++seen->calls;
    seen->face = font->lfFaceName;
    return 7;
}
}

TEST(FontFamily, AnInstalledFamilyIsFoundAndAMissingOneIsNot)
{
    // Whatever family the screen has first serves as the installed one.
    Seen any;
    EXPECT_EQ(0, FontFamilyExists(FirstFamily, &any, nullptr, DEFAULT_CHARSET, nullptr));
    ASSERT_EQ(1, any.calls);
    ASSERT_FALSE(any.face.empty());

    EXPECT_EQ(1, FontFamilyExists(nullptr, nullptr, any.face.c_str(), DEFAULT_CHARSET, nullptr));
    EXPECT_EQ(0, FontFamilyExists(nullptr, nullptr, L"No Such Family Folvane", DEFAULT_CHARSET, nullptr));
    // The longest face name is 31 characters: what follows them takes no part.
    std::wstring padded = any.face + std::wstring(31 - any.face.size(), L' ') + L"and more";
    EXPECT_EQ(0, FontFamilyExists(nullptr, nullptr, padded.c_str(), DEFAULT_CHARSET, nullptr));

    // A callback sees the family's fonts and its last answer is the result.
    Seen family;
    EXPECT_EQ(7, FontFamilyExists(EveryFont, &family, any.face.c_str(), DEFAULT_CHARSET, nullptr));
    EXPECT_GE(family.calls, 1);
    EXPECT_EQ(any.face, family.face);

    // The context given is used as it is.
    HDC screen = GetDC(nullptr);
    ASSERT_NE(nullptr, screen);
    EXPECT_EQ(1, FontFamilyExists(nullptr, nullptr, any.face.c_str(), DEFAULT_CHARSET, screen));
    ReleaseDC(nullptr, screen);
}

TEST(FontFamily, SegoeUiIsMissingInAFreshWinePrefix)
{
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll || !GetProcAddress(ntdll, "wine_get_version"))
        GTEST_SKIP() << "only a fresh Wine prefix is known to lack it";
    EXPECT_EQ(0, FontFamilyExists(nullptr, nullptr, L"Segoe UI", DEFAULT_CHARSET, nullptr));
}
