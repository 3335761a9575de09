/*
 * Feeds the path helpers tables of literal inputs and compares the text and result they give back.
 * Each loop puts its row index or name into a scoped trace, so a failed expectation names its
 * case. Helpers that edit in place get a writable copy on the stack, and helpers that fill a
 * WideString get one preloaded with "stale", so that old content cannot pass for a fresh result.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include <string>

#include "foundation/PathName.h"

namespace
{
// A null string becomes "<null>", because std::wstring cannot be built from null and null must
// stay distinct from an empty string.
std::wstring Text(const WideString& s)
{
    return s.Str() ? std::wstring(s.Str()) : std::wstring(L"<null>");
}
}

TEST(PathName, ExtensionPart)
{
    struct Row
    {
        const wchar_t* name;
        const wchar_t* extension;
    };
    // The last dot starts the extension unless a separator or a blank follows it: "a.b c" has
    // none, while the blank before the dot in "C:\\a b\\x.txt" does no harm.
    const Row rows[] = {
        {L"notes.md", L".md"},
        {L"README", L""},
        {L"a.b c", L""},
        {L"dir.x\\file", L""},
        {L"dir.x/file", L""},
        {L"archive.tar.gz", L".gz"},
        {L"C:\\a b\\x.txt", L".txt"},
        {L".github", L".github"},
        {L"trailing.", L"."},
        {L"", L""},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        const wchar_t* part = ExtensionPart(rows[i].name);
        ASSERT_NE(nullptr, part);
        EXPECT_STREQ(rows[i].extension, part);
        // The result must point into the name itself, at most at its terminator: for "README" that
        // is name + 6, so part - name is the length of the stem.
        EXPECT_GE(part, rows[i].name);
        EXPECT_LE(part, rows[i].name + wcslen(rows[i].name));
    }
}

TEST(PathName, UrlExtensionPart)
{
    struct Row
    {
        const wchar_t* url;
        const wchar_t* extension;
    };
    // The query takes no part in the search: ?x=1.2 does not yield .2, and ?file=a.zip yields
    // nothing. Finding no extension still returns 1, with an empty but non-null text.
    const Row rows[] = {
        {L"https://host/files/update.zip?x=1.2", L".zip"},
        {L"https://host/files/update.exe", L".exe"},
        {L"https://host/get?file=a.zip", L""},
        {L"https://host/dir.d/name", L""},
        {L"", L""},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        WideString out(L"stale");
        EXPECT_EQ(1, UrlExtensionPart(rows[i].url, out));
        EXPECT_EQ(std::wstring(rows[i].extension), Text(out));
    }
}

TEST(PathName, FileNamePartAndCutExtension)
{
    struct Row
    {
        const wchar_t* path;
        const wchar_t* name;
    };
    // A separator at the very end does not split, so "C:\\dir\\" gives "dir\\" and not an empty
    // name.
    const Row rows[] = {
        {L"C:\\dir\\file.txt", L"file.txt"},
        {L"dir/sub/x", L"x"},
        {L"file", L"file"},
        {L"C:\\dir\\", L"dir\\"},
        {L"\\", L"\\"},
        {L"", L""},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_STREQ(rows[i].name, FileNamePart(rows[i].path));
    }

    struct CutRow
    {
        const wchar_t* text;
        int maxLength;
        const wchar_t* expected;
        int result;
    };
    // maxLength counts the characters after the last dot: "exe" has 3 and is cut, "html" has 4 and
    // stays. A lone dot counts 0 and is cut too.
    const CutRow cuts[] = {
        {L"Folvane.exe", 3, L"Folvane", 1}, {L"Folvane.html", 3, L"Folvane.html", 0},
        {L"name.", 3, L"name", 1},          {L"noext", 3, L"noext", 0},
        {L"a.b.c", 1, L"a.b", 1},
    };
    for (size_t i = 0; i < sizeof(cuts) / sizeof(cuts[0]); ++i)
    {
        SCOPED_TRACE(i);
        wchar_t text[64];
        wcscpy(text, cuts[i].text);
        EXPECT_EQ(cuts[i].result, CutExtension(text, cuts[i].maxLength));
        EXPECT_STREQ(cuts[i].expected, text);
    }
}

TEST(PathName, RemoveLastPathPart)
{
    struct Row
    {
        const wchar_t* path;
        const wchar_t* expected;
        int result;
    };
    // The result is 1 exactly when the text changed. "C:\\dir" keeps its backslash, since "C:"
    // alone would mean the current folder of that drive.
    const Row rows[] = {
        {L"C:\\dir\\file", L"C:\\dir", 1},
        {L"C:\\dir", L"C:\\", 1},   // a drive root stays a root
        {L"C:\\", L"C:\\", 0},
        {L"C:\\dir\\", L"C:\\dir", 1},
        {L"dir/sub", L"dir", 1},
        {L"file", L"", 1},   // no separator at all
        {L"", L"", 0},
        {L"\\dir", L"", 1},   // leading separators are ignored
        {L"\\\\server\\share", L"\\\\server", 1},
        {L"C:", L"C:", 0},
        {L"C:dir", L"C:dir", 0},   // a colon without separator drops the cut
        {L"dir\\C:x", L"dir\\C:x", 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        wchar_t path[64];
        wcscpy(path, rows[i].path);
        EXPECT_EQ(rows[i].result, RemoveLastPathPart(path));
        EXPECT_STREQ(rows[i].expected, path);
    }
}

TEST(PathName, JoinPathRefusesANameThatLeadsElsewhere)
{
    struct Row
    {
        const wchar_t* folder;
        const wchar_t* name;
        int result;
        const wchar_t* joined;
    };
    // A separator is added when the folder lacks one. Device names and trailing blanks pass here,
    // though IsPlainFileName refuses them.
    const Row rows[] = {
        {L"C:\\dir", L"file.md", 1, L"C:\\dir\\file.md"},
        {L"C:\\dir\\", L"file.md", 1, L"C:\\dir\\file.md"},
        {L"\\\\?\\C:\\dir", L"con.md ", 1, L"\\\\?\\C:\\dir\\con.md "},   // as listed, blank and all
        {L"C:\\dir", L"..\\up", 0, nullptr},
        {L"C:\\dir", L"sub/x", 0, nullptr},
        {L"C:\\dir", L"a\\b", 0, nullptr},
        {L"C:\\dir", L"..", 0, nullptr},
        {L"C:\\dir", L".", 0, nullptr},
        {L"C:\\dir", L"", 0, nullptr},
        {L"C:\\dir", nullptr, 0, nullptr},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        WideString out(L"stale");
        EXPECT_EQ(rows[i].result, JoinPath(out, rows[i].folder, rows[i].name));
        if (rows[i].joined)
            EXPECT_EQ(std::wstring(rows[i].joined), Text(out));
    }
}

TEST(PathName, DeviceAndPlainFileNames)
{
    struct Row
    {
        const wchar_t* name;
        int device;
        int plain;
    };
    // The device check ignores case and whatever follows the first dot, along with blanks before
    // it: "nul .md" counts as nul. COM takes one digit, a superscript one included, so COM10 is an
    // ordinary name.
    const Row rows[] = {
        {L"con", 1, 0},       {L"CON.txt", 1, 0},   {L"nul .md", 1, 0}, {L"COM1", 1, 0},
        {L"lpt9.log", 1, 0},  {L"COM\u00B9", 1, 0}, {L"console", 0, 1}, {L"COM10", 0, 1},
        {L"setup.exe", 0, 1}, {L"a..b", 0, 0},      {L"dir\\x", 0, 0},  {L"x:y", 0, 0},
        {L"trailing.", 0, 0}, {L"blank ", 0, 0},    {L"", 0, 0},        {L"a*b", 0, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].device, IsDeviceName(rows[i].name));
        EXPECT_EQ(rows[i].plain, IsPlainFileName(rows[i].name, 255));
    }
    // The limit is inclusive: 255 characters pass, 256 do not.
    EXPECT_EQ(0, IsPlainFileName(std::wstring(256, L'a').c_str(), 255));
    EXPECT_EQ(1, IsPlainFileName(std::wstring(255, L'a').c_str(), 255));
}

TEST(PathName, ReservedCharactersAreThoseNoWindowsNameHolds)
{
    for (const wchar_t* name :
         {L"a*b.md", L"a?.md", L"\"q\".md", L"<x>.md", L"a|b", L"c:d", L"x\\y", L"x/y", L"tab\there", L"\x01"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(1, HoldsReservedCharacter(name));
    }
    // Reserved means single characters, not whole names: "con.md" and a trailing blank pass, and
    // so does 0x7F, unlike the control characters below 0x20 tried above.
    for (const wchar_t* name : {L"README.md", L"notes.md ", L"con.md", L"inv\x7F.md", L"a\xF02A.md", L"", L"#%&'"})
    {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(0, HoldsReservedCharacter(name));
    }
}
