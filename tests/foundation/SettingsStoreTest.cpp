#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "foundation/SettingsStore.h"
#include "foundation/VersionInfo.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

namespace
{
const wchar_t StoreKeyPath[] = L"Software\\FolvaneTest\\Settings";

using support::StoredValue;

// Opens instead of creating, so that asking does not bring the key into being.
bool KeyExists(const wchar_t* subkey)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The system returns this path with a backslash at its end, so callers append a file name
// directly.
std::wstring TempFolder()
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    return folder;
}

// The whole file as text (the profile functions write ANSI or UTF-16).
std::string FileText(const std::wstring& path)
{
    std::string text;
    support::ReadFileBytes(path, text);
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF
        && static_cast<unsigned char>(text[1]) == 0xFE)
    {
        std::string narrow;
        for (size_t i = 2; i + 1 < text.size(); i += 2)
            narrow += text[i];
        return narrow;
    }
    return text;
}

class SettingsStoreRegistry : public testing::Test
{
protected:
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, StoreKeyPath); }
    void TearDown() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, StoreKeyPath);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\FolvaneTest");   // only when empty
    }
    void Store(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, StoreKeyPath, 0, nullptr, 0,
                                                 KEY_SET_VALUE, nullptr, &key, nullptr));
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(key);
    }
};

class SettingsStoreIni : public testing::Test
{
protected:
    void SetUp() override
    {
        // A full path is needed here, because a bare name would end up in the program's folder, as
        // a later test shows.
        path = TempFolder() + L"FolvaneSettingsTest.ini";
        DeleteFileW(path.c_str());
    }
    void TearDown() override { DeleteFileW(path.c_str()); }
    // Reads through the Windows profile functions. The marker text tells a key that is absent from
    // one that is present but empty.
    std::wstring Raw(const wchar_t* section, const wchar_t* key)
    {
        wchar_t text[1024];
        GetPrivateProfileStringW(section, key, L"<missing>", text, 1024, path.c_str());
        return text;
    }

    std::wstring path;
};
}

// Registry back-end -------------------------------------------------------------------

TEST_F(SettingsStoreRegistry, OpenTouchesNothingAndMissingValuesGiveDefaults)
{
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    // Opening succeeds although the key does not exist, and does not create it.
    EXPECT_FALSE(KeyExists(StoreKeyPath));
    // Missing key, then missing value.
    EXPECT_EQ(77u, store.ReadNumber(L"AutoUpdate", 77));
    WideString text(L"stale");
    EXPECT_EQ(0, store.ReadText(L"Name", text, L"fallback"));
    EXPECT_EQ(L"fallback", std::wstring(text.Str()));
    // This write creates the key, so the reads below find a key without the value, where the ones
    // above found no key at all.
    ASSERT_EQ(1, store.WriteNumber(L"Other", 1));
    EXPECT_EQ(77u, store.ReadNumber(L"AutoUpdate", 77));
    // With a null default the text becomes empty and does not keep the fallback from the read
    // before.
    EXPECT_EQ(0, store.ReadText(L"Name", text, nullptr));
    EXPECT_EQ(L"", std::wstring(text.Str()));
}

TEST_F(SettingsStoreRegistry, NumbersAreStoredAsQword)
{
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    // All eight bytes of the number differ, so a wrong byte order or a cut to 32 bits would show
    // in the stored data.
    ASSERT_EQ(1, store.WriteNumber(L"LastCheck", 0x01D9C2B3A4958677ull));
    StoredValue stored = support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"LastCheck");
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), stored.type);
    EXPECT_EQ((std::vector<BYTE>{0x77, 0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD9, 0x01}), stored.data);
    EXPECT_EQ(0x01D9C2B3A4958677ull, store.ReadNumber(L"LastCheck", 0));

    // Even a number as small as 1 takes the full eight bytes; the stored type does not depend on
    // the size of the number.
    ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 1));
    stored = support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"AutoUpdate");
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), stored.type);
    EXPECT_EQ(8u, stored.data.size());
}

// The stored type plays no part, only the number of bytes: up to eight are read as a little-endian
// number, more give the default. Two bytes 10 20 read as 0x2010, and the three characters a, NUL,
// NUL of a multi-string as 0x61. A value without any data is a 0 and not the default.
TEST_F(SettingsStoreRegistry, ReadNumberTypeRules)
{
    struct Row
    {
        DWORD type;
        std::vector<BYTE> data;
        unsigned long long expected;   // 999 = the caller's default
    };
    const Row rows[] = {
        {REG_DWORD, {5, 0, 0, 0}, 5},
        {REG_QWORD, {0, 0, 0, 0, 1, 0, 0, 0}, 0x100000000ull},
        {REG_QWORD, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFFFFFFFFFFull},
        {REG_SZ, {'5', 0, 0, 0}, 53},
        {REG_SZ, {'1', 0, '2', 0, '3', 0, '4', 0, 0, 0}, 999},
        {REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, 0x61},
        {REG_BINARY, {0x10, 0x20}, 0x2010},
        {REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 999},
        {REG_NONE, {}, 0},
    };
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        Store(L"Value", rows[i].type, rows[i].data.data(), static_cast<DWORD>(rows[i].data.size()));
        EXPECT_EQ(rows[i].expected, store.ReadNumber(L"Value", 999));
    }
}

TEST_F(SettingsStoreRegistry, TextsAndSections)
{
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    ASSERT_EQ(1, store.WriteText(L"LastCheckVersion", L"1.13"));
    StoredValue stored = support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"LastCheckVersion");
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), stored.type);
    EXPECT_EQ((std::vector<BYTE>{'1', 0, '.', 0, '1', 0, '3', 0, 0, 0}), stored.data);
    WideString text;
    EXPECT_EQ(1, store.ReadText(L"LastCheckVersion", text, L"none"));
    EXPECT_EQ(L"1.13", std::wstring(text.Str()));

    // A multi-string reads as one text with U+0001 after each item.
    const wchar_t list[] = L"a\0b\0";
    Store(L"List", REG_MULTI_SZ, list, sizeof(list));
    EXPECT_EQ(1, store.ReadText(L"List", text, nullptr));
    EXPECT_EQ(std::wstring(L"a\x0001" L"b\x0001"), std::wstring(text.Str()));

    // A section is a subkey.
    ASSERT_EQ(1, store.WriteNumber(L"Count", 3, L"Window"));
    ASSERT_EQ(1, store.WriteText(L"Title", L"T", L"Window"));
    const std::wstring sectionKey = std::wstring(StoreKeyPath) + L"\\Window";
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), support::QueryStored(HKEY_CURRENT_USER, sectionKey.c_str(), L"Count").type);
    EXPECT_TRUE(support::QueryStored(HKEY_CURRENT_USER, sectionKey.c_str(), L"Title").found);
    EXPECT_FALSE(support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"Count").found);
    EXPECT_EQ(3u, store.ReadNumber(L"Count", 0, L"Window"));
    EXPECT_EQ(0u, store.ReadNumber(L"Count", 0));
    EXPECT_EQ(1, store.ReadText(L"Title", text, nullptr, L"Window"));
    EXPECT_EQ(L"T", std::wstring(text.Str()));
}

// Neither store is reopened between the other's write and its own read, so a store that kept
// values from the time it was opened would fail here.
TEST_F(SettingsStoreRegistry, TwoStoresOnOneKeySeeEachOtherAtOnce)
{
    SettingsStore dialog, updater;
    ASSERT_EQ(1, dialog.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    ASSERT_EQ(1, updater.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    ASSERT_EQ(1, dialog.WriteNumber(L"AutoUpdate", 0));
    ASSERT_EQ(1, updater.WriteNumber(L"LastCheck", 12345));
    EXPECT_EQ(12345u, dialog.ReadNumber(L"LastCheck", 0));
    EXPECT_EQ(0u, updater.ReadNumber(L"AutoUpdate", 1));
    // Closing one store must not affect the other, which goes on reading the same key.
    dialog.Close();
    EXPECT_EQ(12345u, updater.ReadNumber(L"LastCheck", 0));
}

TEST_F(SettingsStoreRegistry, RegistryComesFirstWhenSeveralBackendsAreGiven)
{
    const std::wstring iniPath = TempFolder() + L"FolvaneSettingsBoth.ini";
    DeleteFileW(iniPath.c_str());
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInRegistry | SettingsInIni, HKEY_CURRENT_USER, StoreKeyPath,
                            iniPath.c_str()));
    ASSERT_EQ(1, store.WriteNumber(L"n", 4));
    EXPECT_TRUE(support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"n").found);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(iniPath.c_str()));
    DeleteFileW(iniPath.c_str());
}

TEST(SettingsStoreWithoutBackend, ReadsGiveDefaultsWritesFail)
{
    SettingsStore unopened;
    EXPECT_EQ(5u, unopened.ReadNumber(L"n", 5));
    EXPECT_EQ(0, unopened.WriteNumber(L"n", 1));
    WideString text(L"stale");
    EXPECT_EQ(0, unopened.ReadText(L"t", text, L"d"));
    EXPECT_EQ(L"d", std::wstring(text.Str()));
    EXPECT_EQ(0, unopened.WriteText(L"t", L"x"));
    EXPECT_EQ(1, unopened.Close());

    // The XML back-end cannot be opened in this build.
    SettingsStore xml;
    EXPECT_EQ(0, xml.Open(SettingsInXml, nullptr, L"Folvane", nullptr));
    EXPECT_EQ(5u, xml.ReadNumber(L"n", 5));
    EXPECT_EQ(0, xml.WriteNumber(L"n", 1));
}

// INI back-end ------------------------------------------------------------------------

TEST_F(SettingsStoreIni, NumbersAreDecimalTextInSectionSettings)
{
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInIni, nullptr, nullptr, path.c_str()));
    // This is the largest unsigned 64-bit number, 2 to the power of 64 minus 1. A conversion
    // through a signed or shorter type on the way to text or back would change it.
    ASSERT_EQ(1, store.WriteNumber(L"LastCheck", 18446744073709551615ull));
    ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 0));
    EXPECT_EQ(L"18446744073709551615", Raw(L"Settings", L"LastCheck"));
    EXPECT_EQ(L"0", Raw(L"Settings", L"AutoUpdate"));
    EXPECT_EQ(18446744073709551615ull, store.ReadNumber(L"LastCheck", 1));
    // The default is 1, so a stored 0 has to be told from a missing value.
    EXPECT_EQ(0u, store.ReadNumber(L"AutoUpdate", 1));
    EXPECT_EQ(1, store.Close());
    // The file holds the values right away.
    const std::string text = FileText(path);
    // The whole file is printed when the search fails.
    EXPECT_NE(std::string::npos, text.find("[Settings]")) << text;
    EXPECT_NE(std::string::npos, text.find("LastCheck=18446744073709551615")) << text;
}

TEST_F(SettingsStoreIni, NumberTextRules)
{
    struct Row
    {
        const wchar_t* text;
        unsigned long long expected;   // 999 = the caller's default
    };
    const Row rows[] = {
        {L"42", 42},
        {L"0", 0},
        {L"12abc", 12},
        {L"abc", 999},
        {L"", 999},
        {L"x12", 999},
    };
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInIni, nullptr, nullptr, path.c_str()));
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        ASSERT_TRUE(WritePrivateProfileStringW(L"Settings", L"Value", rows[i].text, path.c_str()));
        EXPECT_EQ(rows[i].expected, store.ReadNumber(L"Value", 999));
    }
    EXPECT_EQ(999u, store.ReadNumber(L"Missing", 999));
}

TEST_F(SettingsStoreIni, TextsAndSections)
{
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInIni, nullptr, nullptr, path.c_str()));
    WideString text(L"stale");
    EXPECT_EQ(1, store.ReadText(L"Name", text, L"fallback"));   // always 1 on INI
    EXPECT_EQ(L"fallback", std::wstring(text.Str()));
    // The result is 1 again, so with this back-end only the text itself can tell a caller that a
    // name is missing.
    EXPECT_EQ(1, store.ReadText(L"Name", text, nullptr));
    EXPECT_EQ(L"", std::wstring(text.Str()));

    ASSERT_EQ(1, store.WriteText(L"Name", L"Folvane Helper"));
    EXPECT_EQ(L"Folvane Helper", Raw(L"Settings", L"Name"));
    EXPECT_EQ(1, store.ReadText(L"Name", text, nullptr));
    EXPECT_EQ(L"Folvane Helper", std::wstring(text.Str()));

    // A section given by the caller becomes a section of the file and takes the place of the usual
    // "Settings".
    ASSERT_EQ(1, store.WriteNumber(L"Count", 8, L"Window"));
    EXPECT_EQ(L"8", Raw(L"Window", L"Count"));
    EXPECT_EQ(L"<missing>", Raw(L"Settings", L"Count"));
    EXPECT_EQ(8u, store.ReadNumber(L"Count", 0, L"Window"));
}

TEST_F(SettingsStoreIni, DefaultFileIsProgramNameInProgramFolder)
{
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(1, GetModuleFolder(nullptr, folder));
    const std::wstring expected = std::wstring(folder) + L"FolvaneTests.ini";
    DeleteFileW(expected.c_str());
    {
        SettingsStore store;
        ASSERT_EQ(1, store.Open(SettingsInIni, nullptr, nullptr, nullptr));
        ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 1));
    }
    EXPECT_EQ(L"1", [&] {
        wchar_t text[64];
        GetPrivateProfileStringW(L"Settings", L"AutoUpdate", L"<missing>", text, 64, expected.c_str());
        return std::wstring(text);
    }());
    EXPECT_TRUE(DeleteFileW(expected.c_str()));

    // A name without a backslash goes into the program's folder too.
    const std::wstring named = std::wstring(folder) + L"FolvaneNamed.ini";
    DeleteFileW(named.c_str());
    {
        SettingsStore store;
        ASSERT_EQ(1, store.Open(SettingsInIni, nullptr, nullptr, L"FolvaneNamed.ini"));
        ASSERT_EQ(1, store.WriteText(L"t", L"x"));
    }
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(named.c_str()));
    EXPECT_TRUE(DeleteFileW(named.c_str()));
}
