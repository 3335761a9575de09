/*
 * Checks SettingsStore over its three back-ends, registry, INI file and XML file, and once without
 * having been opened. The tests work in two directions: they write through the store and look at
 * the raw key or file, or they plant raw data and read it through the store. The fixtures clear
 * the shared key or file before and after a test, and the XML fixture works in a test folder that
 * it removes. Registry and INI writes are expected in storage at once. XML values stay in memory
 * until the store closes or is destroyed, so those tests end the store before they read the file.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include <string>
#include <vector>

#include "store/SettingsStore.h"
#include "foundation/VersionInfo.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

namespace
{
// The registry tests share this one key under HKEY_CURRENT_USER, so two runs at the same time
// would delete each other's values.
const wchar_t StoreKeyPath[] = L"Software\\FolvaneTest\\Settings";

using support::StoredValue;

// Opens the key for reading and never creates it, so the check itself cannot make the key appear.
// A failed open of whatever kind, such as access denied, counts as absent.
bool KeyExists(const wchar_t* subkey)
{
    HKEY key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// The path from GetTempPathW ends in a backslash, which is why callers append a file name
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
    // FF FE is the byte order mark of UTF-16 in little-endian form; text without it is returned
    // byte for byte.
    if (text.size() >= 2 && static_cast<unsigned char>(text[0]) == 0xFF && static_cast<unsigned char>(text[1]) == 0xFE)
    {
        std::string narrow;
        // Starts behind the mark and keeps the low byte of each two-byte unit, which is enough for
        // the ASCII text the tests search for: FF FE 5B 00 53 00 becomes "[S". The bound i + 1
        // leaves out an odd last byte.
        for (size_t i = 2; i + 1 < text.size(); i += 2)
            narrow += text[i];
        return narrow;
    }
    return text;
}

// Lets a registry test start without the key, also when an earlier run was broken off before its
// TearDown.
class SettingsStoreRegistry : public testing::Test
{
protected:
    // The result is ignored because the key is normally missing here, and RegDeleteTreeW then
    // reports an error.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, StoreKeyPath); }
    void TearDown() override
    {
        // The tree goes first, with subkeys such as Window, since RegDeleteKeyW refuses a key that
        // still has subkeys.
        RegDeleteTreeW(HKEY_CURRENT_USER, StoreKeyPath);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\FolvaneTest");   // only when empty
    }
    // Plants a raw value past the store, with a type and bytes the test picks freely. A failed
    // ASSERT in here leaves only this helper, and the calling test runs on.
    void Store(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        HKEY key;
        // RegCreateKeyExW opens the key if it exists and creates it otherwise, so Store works
        // before and after the first write of the store.
        ASSERT_EQ(
            ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, StoreKeyPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
        // An EXPECT and not an ASSERT, so that the key handle is still closed when the write
        // fails.
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size));
        RegCloseKey(key);
    }
};

class SettingsStoreIni : public testing::Test
{
protected:
    void SetUp() override
    {
        // A full path is needed, because the profile functions look for a bare file name in the
        // Windows folder.
        path = TempFolder() + L"FolvaneSettingsTest.ini";
        DeleteFileW(path.c_str());
    }
    void TearDown() override { DeleteFileW(path.c_str()); }
    // Reads with the Windows function instead of the store, so a store that writes and reads with
    // the same mistake does not pass. The default "<missing>" tells an absent key from one whose
    // value is empty.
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
    // Open answers 1 although the key is missing, and the next check shows that it did not create
    // the key.
    ASSERT_EQ(1, store.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    EXPECT_FALSE(KeyExists(StoreKeyPath));
    // Missing key, then missing value.
    EXPECT_EQ(77u, store.ReadNumber(L"AutoUpdate", 77));
    // The old content makes a ReadText visible that answers 0 but leaves the text untouched.
    WideString text(L"stale");
    // The result 0 says that the value was missing, yet the text is still filled with the default.
    EXPECT_EQ(0, store.ReadText(L"Name", text, L"fallback"));
    EXPECT_EQ(L"fallback", std::wstring(text.Str()));
    // Writing another value creates the key, so the reads that follow meet an existing key without
    // the wanted value.
    ASSERT_EQ(1, store.WriteNumber(L"Other", 1));
    EXPECT_EQ(77u, store.ReadNumber(L"AutoUpdate", 77));
    // A null default stands for the empty text, so "fallback" from the read above must be gone.
    EXPECT_EQ(0, store.ReadText(L"Name", text, nullptr));
    EXPECT_EQ(L"", std::wstring(text.Str()));
}

TEST_F(SettingsStoreRegistry, NumbersAreStoredAsQword)
{
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    ASSERT_EQ(1, store.WriteNumber(L"LastCheck", 0x01D9C2B3A4958677ull));
    StoredValue stored = support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"LastCheck");
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), stored.type);
    // REG_QWORD data is little-endian, so the lowest byte 0x77 comes first and 0x01 last. All
    // eight bytes differ, which makes a swapped order or a value cut to 32 bits show up.
    EXPECT_EQ((std::vector<BYTE>{0x77, 0x86, 0x95, 0xA4, 0xB3, 0xC2, 0xD9, 0x01}), stored.data);
    EXPECT_EQ(0x01D9C2B3A4958677ull, store.ReadNumber(L"LastCheck", 0));

    ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 1));
    stored = support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"AutoUpdate");
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), stored.type);
    // The value 1 would fit into a REG_DWORD but still takes eight bytes: the stored type does not
    // depend on the size of the number.
    EXPECT_EQ(8u, stored.data.size());
}

// Pins that ReadNumber goes by the length of the data and not by its type: up to eight bytes are
// taken as a little-endian number, and longer data gives the default.
TEST_F(SettingsStoreRegistry, ReadNumberTypeRules)
{
    struct Row
    {
        DWORD type;
        std::vector<BYTE> data;
        unsigned long long expected;   // 999 = the caller's default
    };
    // The REG_SZ row with '5' gives 53, the character code 0x35, and not the number 5. The text
    // 1234 takes ten bytes with its terminator, more than eight, so the default comes back. The
    // two bytes 0x10, 0x20 make 0x2010. A value that exists without data reads as 0 and not as the
    // default.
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
        // Each row overwrites the same value, type included, while the store stays open, so
        // ReadNumber has to fetch it anew each time. The row without data passes size 0.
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
    // Four characters of two bytes plus the two zero bytes of the terminator: the size handed to
    // the registry has to include the terminator.
    EXPECT_EQ((std::vector<BYTE>{'1', 0, '.', 0, '1', 0, '3', 0, 0, 0}), stored.data);
    WideString text;
    EXPECT_EQ(1, store.ReadText(L"LastCheckVersion", text, L"none"));
    EXPECT_EQ(L"1.13", std::wstring(text.Str()));

    // A multi-string reads as one text with U+0001 after each item.
    const wchar_t list[] = L"a\0b\0";
    // The array holds a, 0, b, 0 and the zero the compiler adds to a literal, which serves as the
    // empty string that closes a REG_MULTI_SZ. The size is given in bytes, so sizeof fits without
    // a division.
    Store(L"List", REG_MULTI_SZ, list, sizeof(list));
    EXPECT_EQ(1, store.ReadText(L"List", text, nullptr));
    // The literal is split because b is a hexadecimal digit and would otherwise become part of the
    // escape before it.
    EXPECT_EQ(std::wstring(L"a\x0001"
                           L"b\x0001"),
              std::wstring(text.Str()));

    // A section is a subkey.
    ASSERT_EQ(1, store.WriteNumber(L"Count", 3, L"Window"));
    ASSERT_EQ(1, store.WriteText(L"Title", L"T", L"Window"));
    const std::wstring sectionKey = std::wstring(StoreKeyPath) + L"\\Window";
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD),
              support::QueryStored(HKEY_CURRENT_USER, sectionKey.c_str(), L"Count").type);
    EXPECT_TRUE(support::QueryStored(HKEY_CURRENT_USER, sectionKey.c_str(), L"Title").found);
    // A value written to a section must not appear in the main key as well.
    EXPECT_FALSE(support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"Count").found);
    EXPECT_EQ(3u, store.ReadNumber(L"Count", 0, L"Window"));
    // Without the section the same name is a different value, which is missing here, so the
    // default 0 comes back instead of 3.
    EXPECT_EQ(0u, store.ReadNumber(L"Count", 0));
    EXPECT_EQ(1, store.ReadText(L"Title", text, nullptr, L"Window"));
    EXPECT_EQ(L"T", std::wstring(text.Str()));
}

// Pins that a registry store keeps no copy of the values: what one store writes, the other reads
// without a Close in between.
TEST_F(SettingsStoreRegistry, TwoStoresOnOneKeySeeEachOtherAtOnce)
{
    SettingsStore dialog, updater;
    ASSERT_EQ(1, dialog.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    ASSERT_EQ(1, updater.Open(SettingsInRegistry, HKEY_CURRENT_USER, StoreKeyPath, nullptr));
    ASSERT_EQ(1, dialog.WriteNumber(L"AutoUpdate", 0));
    ASSERT_EQ(1, updater.WriteNumber(L"LastCheck", 12345));
    EXPECT_EQ(12345u, dialog.ReadNumber(L"LastCheck", 0));
    // The default 1 differs from the stored 0, so falling back to the default would not pass.
    EXPECT_EQ(0u, updater.ReadNumber(L"AutoUpdate", 1));
    // Closing one store must leave the other one usable on the same key.
    dialog.Close();
    EXPECT_EQ(12345u, updater.ReadNumber(L"LastCheck", 0));
}

TEST_F(SettingsStoreRegistry, RegistryComesFirstWhenSeveralBackendsAreGiven)
{
    const std::wstring iniPath = TempFolder() + L"FolvaneSettingsBoth.ini";
    // A file left by an earlier run would make the check for its absence fail.
    DeleteFileW(iniPath.c_str());
    SettingsStore store;
    // Both flags and both locations are given, and the store still works with a single back-end:
    // the value lands in the registry and the INI file is not even created.
    ASSERT_EQ(1, store.Open(SettingsInRegistry | SettingsInIni, HKEY_CURRENT_USER, StoreKeyPath, iniPath.c_str()));
    ASSERT_EQ(1, store.WriteNumber(L"n", 4));
    EXPECT_TRUE(support::QueryStored(HKEY_CURRENT_USER, StoreKeyPath, L"n").found);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(iniPath.c_str()));
    DeleteFileW(iniPath.c_str());
}

// A store that was never opened acts like an empty one: reads answer with the caller's default,
// writes answer 0.
TEST(SettingsStoreWithoutBackend, ReadsGiveDefaultsWritesFail)
{
    SettingsStore unopened;
    EXPECT_EQ(5u, unopened.ReadNumber(L"n", 5));
    EXPECT_EQ(0, unopened.WriteNumber(L"n", 1));
    WideString text(L"stale");
    EXPECT_EQ(0, unopened.ReadText(L"t", text, L"d"));
    EXPECT_EQ(L"d", std::wstring(text.Str()));
    EXPECT_EQ(0, unopened.WriteText(L"t", L"x"));
    // Close without a successful Open counts as success.
    EXPECT_EQ(1, unopened.Close());
}

// INI back-end ------------------------------------------------------------------------

TEST_F(SettingsStoreIni, NumbersAreDecimalTextInSectionSettings)
{
    SettingsStore store;
    // The INI back-end needs the file path alone; the registry root and the key path may be null.
    ASSERT_EQ(1, store.Open(SettingsInIni, nullptr, nullptr, path.c_str()));
    // The largest unsigned 64-bit number; a conversion through a signed or 32-bit type would
    // change it.
    ASSERT_EQ(1, store.WriteNumber(L"LastCheck", 18446744073709551615ull));
    ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 0));
    // Without a section argument the values go into the section named Settings.
    EXPECT_EQ(L"18446744073709551615", Raw(L"Settings", L"LastCheck"));
    EXPECT_EQ(L"0", Raw(L"Settings", L"AutoUpdate"));
    EXPECT_EQ(18446744073709551615ull, store.ReadNumber(L"LastCheck", 1));
    // A stored 0 has to be told from a missing value, hence the default 1.
    EXPECT_EQ(0u, store.ReadNumber(L"AutoUpdate", 1));
    EXPECT_EQ(1, store.Close());
    // The file holds the values right away.
    const std::string text = FileText(path);
    // The section and the line are searched separately, so the order of the entries does not
    // matter.
    EXPECT_NE(std::string::npos, text.find("[Settings]")) << text;
    EXPECT_NE(std::string::npos, text.find("LastCheck=18446744073709551615")) << text;
}

// Pins how text becomes a number: the leading digits count and the rest is dropped, so "12abc"
// gives 12. Text that does not begin with a digit, or is empty, gives the default, while "0" is a
// real value.
TEST_F(SettingsStoreIni, NumberTextRules)
{
    struct Row
    {
        const wchar_t* text;
        unsigned long long expected;   // 999 = the caller's default
    };
    const Row rows[] = {
        {L"42", 42}, {L"0", 0}, {L"12abc", 12}, {L"abc", 999}, {L"", 999}, {L"x12", 999},
    };
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInIni, nullptr, nullptr, path.c_str()));
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // Written past the open store, so each row also shows that ReadNumber looks into the file
        // again.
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
    // Unlike the registry and XML back-ends, the result does not tell a caller whether the value
    // was there.
    EXPECT_EQ(1, store.ReadText(L"Name", text, L"fallback"));   // always 1 on INI
    EXPECT_EQ(L"fallback", std::wstring(text.Str()));
    EXPECT_EQ(1, store.ReadText(L"Name", text, nullptr));
    EXPECT_EQ(L"", std::wstring(text.Str()));

    ASSERT_EQ(1, store.WriteText(L"Name", L"Folvane Helper"));
    EXPECT_EQ(L"Folvane Helper", Raw(L"Settings", L"Name"));
    EXPECT_EQ(1, store.ReadText(L"Name", text, nullptr));
    EXPECT_EQ(L"Folvane Helper", std::wstring(text.Str()));

    // The section argument becomes an INI section of its own, and the same key stays missing in
    // Settings.
    ASSERT_EQ(1, store.WriteNumber(L"Count", 8, L"Window"));
    EXPECT_EQ(L"8", Raw(L"Window", L"Count"));
    EXPECT_EQ(L"<missing>", Raw(L"Settings", L"Count"));
    EXPECT_EQ(8u, store.ReadNumber(L"Count", 0, L"Window"));
}

TEST_F(SettingsStoreIni, DefaultFileIsProgramNameInProgramFolder)
{
    wchar_t folder[MAX_PATH];
    // The folder comes back with its closing backslash, as the names appended below rely on it.
    ASSERT_EQ(1, GetModuleFolder(nullptr, folder));
    // The expected name holds only while the test program itself is called StoreTests.
    const std::wstring expected = std::wstring(folder) + L"StoreTests.ini";
    DeleteFileW(expected.c_str());
    {
        // The inner block ends the store before the file is read and deleted.
        SettingsStore store;
        ASSERT_EQ(1, store.Open(SettingsInIni, nullptr, nullptr, nullptr));
        ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 1));
    }
    // The lambda is called on the spot; it gives the read buffer a place inside the expression.
    EXPECT_EQ(L"1",
              [&]
              {
                  wchar_t text[64];
                  GetPrivateProfileStringW(L"Settings", L"AutoUpdate", L"<missing>", text, 64, expected.c_str());
                  return std::wstring(text);
              }());
    // Also a check: the deletion succeeds only if the file was created at this place.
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

// XML back-end -------------------------------------------------------------------------

namespace
{
// Uses a folder of its own instead of a single file, so that FolderNames can show whatever a save
// leaves beside settings.xml.
class SettingsStoreXml : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = support::MakeTestFolder(L"XmlSettings");
        ASSERT_FALSE(folder.empty());
        // Only the name is set here. A test either writes the file first or lets the store create
        // it.
        path = folder + L"\\settings.xml";
    }
    void TearDown() override { support::RemoveTree(folder); }

    std::string Bytes()
    {
        std::string bytes;
        support::ReadFileBytes(path, bytes);
        return bytes;
    }
    // Names in the folder, to see that no temporary file is left behind.
    std::vector<std::wstring> FolderNames()
    {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            return names;
        // FindFirstFileW has already delivered the first entry, so the loop uses it before it asks
        // for the next one.
        do
        {
            if (wcscmp(entry.cFileName, L".") && wcscmp(entry.cFileName, L".."))
                names.push_back(entry.cFileName);
        } while (FindNextFileW(search, &entry));
        // Search handles are closed with FindClose, not with CloseHandle.
        FindClose(search);
        return names;
    }

    std::wstring folder;
    std::wstring path;
};
}   // namespace

TEST_F(SettingsStoreXml, ValuesAreWrittenAtCloseAndReadBack)
{
    {
        SettingsStore store;
        // For the XML back-end the third argument names the root element, where the registry takes
        // a key path.
        ASSERT_EQ(1, store.Open(SettingsInXml, nullptr, L"Folvane", path.c_str()));
        // A missing file is no error, and it is not written before Close.
        EXPECT_EQ(77u, store.ReadNumber(L"AutoUpdate", 77));
        WideString text(L"stale");
        EXPECT_EQ(0, store.ReadText(L"LastCheckVersion", text, L"none"));
        EXPECT_EQ(L"none", std::wstring(text.Str()));
        ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 1));
        ASSERT_EQ(1, store.WriteNumber(L"LastCheck", 18446744073709551615ull));
        ASSERT_EQ(1, store.WriteText(L"LastCheckVersion", L"1.14"));
        // Holds characters that XML has to escape and letters outside ASCII, to test escaping and
        // encoding together. The split keeps the e out of the escape before it.
        ASSERT_EQ(1,
                  store.WriteText(L"Title",
                                  L"Gr\x00F6\x00DF"
                                  L"e <&>"));
        ASSERT_EQ(1, store.WriteNumber(L"Count", 3, L"Window"));
        // The value is read from memory, since the next check shows that there is no file yet.
        EXPECT_EQ(1u, store.ReadNumber(L"AutoUpdate", 0));
        EXPECT_FALSE(support::Exists(path));
        EXPECT_EQ(1, store.Close());
    }
    const std::string bytes = Bytes();
    EXPECT_NE(std::string::npos, bytes.find("<Folvane>")) << bytes;
    EXPECT_NE(std::string::npos, bytes.find("<AutoUpdate>1</AutoUpdate>")) << bytes;
    EXPECT_NE(std::string::npos, bytes.find("<LastCheck>18446744073709551615</LastCheck>")) << bytes;
    // A section becomes a child element of the root, and no white space is written between the
    // tags.
    EXPECT_NE(std::string::npos, bytes.find("<Window><Count>3</Count></Window>")) << bytes;
    EXPECT_EQ((std::vector<std::wstring>{L"settings.xml"}), FolderNames());

    // A second store has to take the values from the file, so this half checks what was really
    // saved.
    SettingsStore again;
    ASSERT_EQ(1, again.Open(SettingsInXml, nullptr, L"Folvane", path.c_str()));
    EXPECT_EQ(1u, again.ReadNumber(L"AutoUpdate", 0));
    EXPECT_EQ(18446744073709551615ull, again.ReadNumber(L"LastCheck", 0));
    EXPECT_EQ(3u, again.ReadNumber(L"Count", 0, L"Window"));
    EXPECT_EQ(0u, again.ReadNumber(L"Count", 0));
    WideString text;
    EXPECT_EQ(1, again.ReadText(L"LastCheckVersion", text, nullptr));
    EXPECT_EQ(L"1.14", std::wstring(text.Str()));
    EXPECT_EQ(1, again.ReadText(L"Title", text, nullptr));
    EXPECT_EQ(L"Gr\x00F6\x00DF"
              L"e <&>",
              std::wstring(text.Str()));

    // Overwriting keeps one value of each name.
    ASSERT_EQ(1, again.WriteNumber(L"AutoUpdate", 0));
    EXPECT_EQ(1, again.Close());
    const std::string rewritten = Bytes();
    // The new value must be there and the old element gone; a save that appended a second element
    // would pass the first check alone.
    EXPECT_NE(std::string::npos, rewritten.find("<AutoUpdate>0</AutoUpdate>")) << rewritten;
    EXPECT_EQ(std::string::npos, rewritten.find("<AutoUpdate>1</AutoUpdate>")) << rewritten;
}

// Reads files as other programs or people may have written them, and checks that reading alone
// does not change them.
TEST_F(SettingsStoreXml, ExistingFileFormsAreRead)
{
    struct Row
    {
        std::string file;
        unsigned long long number;   // of AutoUpdate, 999 = the default
        const wchar_t* text;         // of Name, null = missing
    };
    // Row by row: plain elements; an attribute that wins over the element of the same name; names
    // in another case, the root included; a byte order mark, a declaration and line breaks, where
    // "abc" is no number but Name still reads; and a foreign root, which loads without error but
    // hides its values.
    const Row rows[] = {
        {"<Folvane><AutoUpdate>1</AutoUpdate><Name>x</Name></Folvane>", 1, L"x"},
        {"<Folvane AutoUpdate=\"0\" Name=\"a\"><AutoUpdate>1</AutoUpdate></Folvane>", 0, L"a"},
        {"<folvane><autoupdate>5</autoupdate></folvane>", 5, nullptr},
        {"\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<Folvane>\r\n  <AutoUpdate>abc</AutoUpdate>\r\n"
         "  <Name>f\xC3\xBCr</Name>\r\n</Folvane>\r\n",
         999, L"f\x00FCr"},
        {"<Other><AutoUpdate>1</AutoUpdate></Other>", 999, nullptr},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        ASSERT_TRUE(support::WriteFileBytes(path, rows[i].file));
        SettingsStore store;
        ASSERT_EQ(1, store.Open(SettingsInXml, nullptr, L"Folvane", path.c_str()));
        EXPECT_EQ(rows[i].number, store.ReadNumber(L"AutoUpdate", 999));
        WideString text;
        EXPECT_EQ(rows[i].text ? 1 : 0, store.ReadText(L"Name", text, L"-"));
        EXPECT_EQ(rows[i].text ? rows[i].text : L"-", std::wstring(text.Str()));
        // Nothing written: the file stays as it was.
        EXPECT_EQ(1, store.Close());
        // Compared byte for byte, so a Close that wrote the document again in another layout would
        // fail.
        EXPECT_EQ(rows[i].file, Bytes());
    }
}

TEST_F(SettingsStoreXml, AttributeValuesAreReplacedInPlace)
{
    ASSERT_TRUE(support::WriteFileBytes(path, "<Folvane AutoUpdate=\"0\"><AutoUpdate>1</AutoUpdate></Folvane>"));
    {
        SettingsStore store;
        ASSERT_EQ(1, store.Open(SettingsInXml, nullptr, L"Folvane", path.c_str()));
        // The lower-case name finds the attribute AutoUpdate, which keeps its spelling in the
        // file. The element of the same name stays at 1, as attributes come first in both reading
        // and writing.
        ASSERT_EQ(1, store.WriteNumber(L"autoupdate", 5));
        EXPECT_EQ(5u, store.ReadNumber(L"AutoUpdate", 0));
        EXPECT_EQ(1, store.Close());
    }
    const std::string bytes = Bytes();
    EXPECT_NE(std::string::npos, bytes.find("AutoUpdate=\"5\"")) << bytes;
    EXPECT_NE(std::string::npos, bytes.find("<AutoUpdate>1</AutoUpdate>")) << bytes;
    SettingsStore again;
    ASSERT_EQ(1, again.Open(SettingsInXml, nullptr, L"Folvane", path.c_str()));
    EXPECT_EQ(5u, again.ReadNumber(L"AutoUpdate", 0));
}

TEST_F(SettingsStoreXml, WorkBelowANode)
{
    SettingsStore store;
    ASSERT_EQ(1, store.Open(SettingsInXml, nullptr, L"Folvane", path.c_str()));
    // The path begins with the root element, and FindNode creates the parts that are missing, here
    // all three.
    XmlNode node = store.Document().FindNode(L"Folvane\\Updater\\State");
    ASSERT_NE(nullptr, node);
    // With a node given and a null section, the name is looked up directly below that node.
    ASSERT_EQ(1, store.WriteNumber(L"Tries", 2, nullptr, node));
    ASSERT_EQ(1, store.WriteText(L"Last", L"1.14", nullptr, node));
    EXPECT_EQ(2u, store.ReadNumber(L"Tries", 0, nullptr, node));
    // Reaches the same element from the root: a section may be a path of several levels, and it
    // leaves out the root name.
    EXPECT_EQ(2u, store.ReadNumber(L"Tries", 0, L"Updater\\State"));
    WideString text;
    EXPECT_EQ(1, store.ReadText(L"Last", text, nullptr, nullptr, node));
    EXPECT_EQ(L"1.14", std::wstring(text.Str()));
    EXPECT_EQ(0, store.ReadText(L"Missing", text, L"d", nullptr, node));
    EXPECT_EQ(L"d", std::wstring(text.Str()));
    // The node from FindNode is given back by the caller, here before the store closes its
    // document.
    XmlDocument::ReleaseNode(node);
    EXPECT_EQ(1, store.Close());
    EXPECT_NE(std::string::npos, Bytes().find("<Updater><State><Tries>2</Tries><Last>1.14</Last></State></Updater>"))
        << Bytes();
}

TEST_F(SettingsStoreXml, FileThatFailsToLoadIsLeftAsItWas)
{
    // Every byte value once, beginning with zero, to stand for a file that is no text at all.
    std::string binary;
    for (int i = 0; i < 256; ++i)
        binary += static_cast<char>(i);
    // The first two rows are cut off, the next ones are empty, INI text and binary data. The last
    // row is well-formed and fails because of its document type.
    const std::string rows[] = {
        "<Folvane><AutoUpdate>1</AutoUpdate></Folv",
        "<Folvane><AutoUpdate>1</AutoUpdate>",
        "",
        "AutoUpdate=1\r\n",
        binary,
        "<!DOCTYPE Folvane [<!ENTITY v \"1\">]><Folvane><AutoUpdate>&v;</AutoUpdate></Folvane>",
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        ASSERT_TRUE(support::WriteFileBytes(path, rows[i]));
        {
            SettingsStore store;
            EXPECT_EQ(0, store.Open(SettingsInXml, nullptr, L"Folvane", path.c_str()));
            // After the failed Open the store behaves like one without a back-end, so the caller
            // gets defaults instead of half a file.
            EXPECT_EQ(7u, store.ReadNumber(L"AutoUpdate", 7));
            EXPECT_EQ(0, store.WriteNumber(L"AutoUpdate", 0));
            EXPECT_EQ(0, store.WriteText(L"Name", L"x"));
            store.Close();
        }   // and the destructor
        // Neither Close nor the destructor may write, or a damaged file would be replaced by an
        // almost empty one.
        EXPECT_EQ(rows[i], Bytes());
        EXPECT_EQ((std::vector<std::wstring>{L"settings.xml"}), FolderNames());
    }
}

// Blocks the replacement of the file in two ways, by an open handle in row 0 and by the read-only
// attribute in row 1, and expects Close to report it.
TEST_F(SettingsStoreXml, FailedSaveKeepsTheOldFile)
{
    const std::string old = "<Folvane><AutoUpdate>1</AutoUpdate></Folvane>";
    for (int row = 0; row < 2; ++row)
    {
        SCOPED_TRACE(testing::Message() << "row " << row);
        ASSERT_TRUE(support::WriteFileBytes(path, old));
        SettingsStore store;
        ASSERT_EQ(1, store.Open(SettingsInXml, nullptr, L"Folvane", path.c_str()));
        ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 0));
        // The handle has to stay open until Close has run. Opened with FILE_SHARE_READ alone, it
        // keeps others from writing or deleting the file.
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (row == 0)
        {
            // Another program reads the file and lets nobody replace it.
            holder = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, holder);
        }
        else
        {
            if (support::RunningOnWine())
            {
                // Wine replaces a read-only file; Windows refuses.
                store.Close();
                continue;
            }
            ASSERT_TRUE(SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        // The result is kept and checked later, because the handle and the attribute have to be
        // undone first, even if a check then fails.
        const int closed = store.Close();
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
        // Needed for cleaning up too, since Windows does not delete a read-only file.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        EXPECT_EQ(0, closed);
        EXPECT_EQ(old, Bytes());
        // The failed save must also take its temporary file away.
        EXPECT_EQ((std::vector<std::wstring>{L"settings.xml"}), FolderNames());
    }
}

TEST_F(SettingsStoreXml, DefaultFileAndRootAreNamedAfterTheProgram)
{
    wchar_t programFolder[MAX_PATH];
    ASSERT_EQ(1, GetModuleFolder(nullptr, programFolder));
    const std::wstring expected = std::wstring(programFolder) + L"StoreTests.xml";
    DeleteFileW(expected.c_str());
    {
        // There is no Close call in this block, so the destructor has to save the file.
        SettingsStore store;
        ASSERT_EQ(1, store.Open(SettingsInXml, nullptr, nullptr, nullptr));
        ASSERT_EQ(1, store.WriteNumber(L"AutoUpdate", 1));
    }
    std::string bytes;
    ASSERT_TRUE(support::ReadFileBytes(expected, bytes));
    // With a null third argument the root element gets the program's name, just like the file.
    EXPECT_NE(std::string::npos, bytes.find("<StoreTests><AutoUpdate>1</AutoUpdate></StoreTests>")) << bytes;
    EXPECT_TRUE(DeleteFileW(expected.c_str()));
}
