#include <gtest/gtest.h>

#include <shlobj.h>
#include <wchar.h>

#include <string>

#include "store/IniFile.h"
#include "foundation/VersionInfo.h"

namespace
{
std::wstring WithBackslash(std::wstring folder)
{
    if (folder.empty() || folder.back() != L'\\')
        folder += L'\\';
    return folder;
}

std::wstring LocalAppData()
{
    wchar_t folder[MAX_PATH];
    if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, folder)))
        return L"";
    return WithBackslash(folder);
}

std::wstring TempIniPath(const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return WithBackslash(folder) + name;
}
}

TEST(IniFile, Placements)
{
    wchar_t programFolder[MAX_PATH];
    ASSERT_EQ(1, GetModuleFolder(nullptr, programFolder));
    const std::wstring localAppData = LocalAppData();
    ASSERT_FALSE(localAppData.empty());

    // The current folder: the temporary folder for the time of the test.
    wchar_t previous[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previous), 0u);
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(temp));
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);

    struct Row
    {
        unsigned int placement;
        std::wstring expected;
    };
    const Row rows[] = {
        {IniFile::PlaceAsGiven, L"C:\\some\\where.ini"},
        // Vista or later (the test systems): local application data.
        {IniFile::PlaceInUserData, localAppData + L"C:\\some\\where.ini"},
        {IniFile::PlaceInProgramFolder, std::wstring(programFolder) + L"C:\\some\\where.ini"},
        {IniFile::PlaceInCurrentFolder, WithBackslash(current) + L"C:\\some\\where.ini"},
        {IniFile::PlaceInLocalAppData, localAppData + L"C:\\some\\where.ini"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        IniFile ini;
        EXPECT_EQ(1, ini.SetPath(L"C:\\some\\where.ini", rows[i].placement));
        EXPECT_EQ(rows[i].expected, std::wstring(ini.Path().Str()));
    }
    SetCurrentDirectoryW(previous);
}

TEST(IniFile, UnknownPlacementLeavesNoPathAndWritesNothing)
{
    IniFile ini;
    EXPECT_EQ(0, ini.SetPath(L"win.ini", 5));
    EXPECT_EQ(L"", std::wstring(ini.Path().Str()));
    // Without a path nothing may land in the system's WIN.INI.
    EXPECT_EQ(0, ini.WriteString(L"FolvaneTest", L"key", L"value"));
    EXPECT_EQ(0, ini.WriteQword(L"FolvaneTest", L"key", 1));
    EXPECT_EQ(3u, ini.ReadQword(L"FolvaneTest", L"key", 3));
    WideString out;
    EXPECT_EQ(1, ini.ReadString(L"FolvaneTest", L"key", out, L"d"));
    EXPECT_EQ(L"d", std::wstring(out.Str()));
    wchar_t text[32];
    GetProfileStringW(L"FolvaneTest", L"key", L"<missing>", text, 32);
    EXPECT_EQ(L"<missing>", std::wstring(text));
}

TEST(IniFile, LongTextsGrowTheBuffer)
{
    const std::wstring path = TempIniPath(L"FolvaneIniLong.ini");
    DeleteFileW(path.c_str());
    IniFile ini;
    ASSERT_EQ(1, ini.SetPath(path.c_str(), IniFile::PlaceAsGiven));
    // 259 characters exactly fill the default 260-character buffer.
    for (size_t length : {size_t(1), size_t(258), size_t(259), size_t(260), size_t(2000)})
    {
        SCOPED_TRACE(testing::Message() << "length " << length);
        const std::wstring text(length, L'k');
        ASSERT_EQ(1, ini.WriteString(L"S", L"Text", text.c_str()));
        WideString out;
        ASSERT_EQ(1, ini.ReadString(L"S", L"Text", out, nullptr));
        EXPECT_EQ(text, std::wstring(out.Str()));
        EXPECT_EQ(static_cast<int>(length), out.Length());
    }
    ini.Release();
    // The scratch buffers come back after Release.
    ASSERT_EQ(1, ini.WriteQword(L"S", L"n", 123));
    EXPECT_EQ(123u, ini.ReadQword(L"S", L"n", 0));
    DeleteFileW(path.c_str());
}
