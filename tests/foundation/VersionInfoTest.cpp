/*
 * Checks the reading of version numbers and strings from files and loaded modules, and the lookup
 * of system error texts. For versions other than the test program's own, BuildVersionResource lays
 * out a resource in memory, ProgramCopy puts it into a copy of the running program in the temp
 * folder, and the readers then see that copy by path or, after Load, by module handle. The
 * expected values for the running program are those of its own version resource, so they have to
 * change together with it. Outputs are often filled beforehand to show whether a failing call
 * touches them.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/DynamicLibrary.h"
#include "foundation/VersionInfo.h"
#include "foundation/WideString.h"

namespace
{

// One node of a version resource: a key, an optional value and children.
struct VersionNode
{
    // The key is written with its terminator, right after the six header bytes.
    std::wstring key;
    WORD type;   // 1 text, 0 binary
    std::vector<BYTE> value;
    // Kept apart from value.size() because the unit depends on the type: the text 5.6 has length 4
    // with its terminator but fills 8 bytes.
    WORD valueLength;   // characters for text, bytes for binary
    std::vector<VersionNode> children;
};

// Alignment is measured from the start of the vector, so the resource has to begin at offset 0. A
// size of 30 grows to 32, and 32 stays.
void PadToDword(std::vector<BYTE>& out)
{
    while (out.size() % 4)
        out.push_back(0);
}

// Writes a node and, by recursion, its children in the nested layout of a version resource:
// length, value length, type, key, value, children. The length covers the children, so it is known
// only at the end and six bytes are held free for it. Key FileVersion with text 5.6 takes 6 + 24 =
// 30 bytes, 2 of padding and 8 of value, so its header reads 40, 4, 1.
void WriteNode(const VersionNode& node, std::vector<BYTE>& out)
{
    PadToDword(out);
    // Taken after the padding, because the gap before a node belongs to its parent's length and
    // not to its own.
    const size_t start = out.size();
    out.resize(start + 6);
    WORD header[3] = {0, node.valueLength, node.type};
    const BYTE* key = reinterpret_cast<const BYTE*>(node.key.c_str());
    out.insert(out.end(), key, key + (node.key.size() + 1) * sizeof(wchar_t));
    PadToDword(out);
    out.insert(out.end(), node.value.begin(), node.value.end());
    for (const VersionNode& child : node.children)
        WriteNode(child, out);
    header[0] = static_cast<WORD>(out.size() - start);
    // The header goes in by index: the vector may have moved its storage while it grew, so a
    // pointer taken at the start could be stale.
    memcpy(&out[start], header, sizeof(header));
}

// Both the bytes and the length include the terminator: 3.140 is stored as 6 characters in 12
// bytes.
VersionNode TextValue(const std::wstring& key, const std::wstring& text)
{
    VersionNode node{key, 1, {}, static_cast<WORD>(text.size() + 1), {}};
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    node.value.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
    return node;
}

// A version resource with fixed file version major.minor.0.0 and, when
// `translation` is given, the string values under that translation.
std::vector<BYTE> BuildVersionResource(WORD major, WORD minor, const wchar_t* translation,
                                       const std::vector<VersionNode>& strings)
{
    VS_FIXEDFILEINFO fixed = {};
    fixed.dwSignature = 0xFEEF04BD;
    fixed.dwStrucVersion = 0x00010000;
    // MAKELONG takes the low word first, so the major number ends up in the high word: 3 and 7
    // give 0x00030007.
    fixed.dwFileVersionMS = MAKELONG(minor, major);
    fixed.dwProductVersionMS = MAKELONG(minor, major);
    fixed.dwFileFlagsMask = 0x3F;
    fixed.dwFileOS = VOS_NT_WINDOWS32;
    fixed.dwFileType = VFT_APP;

    // The root's value is binary, so its length is given in bytes.
    VersionNode root{L"VS_VERSION_INFO", 0, {}, sizeof(fixed), {}};
    const BYTE* fixedBytes = reinterpret_cast<const BYTE*>(&fixed);
    root.value.assign(fixedBytes, fixedBytes + sizeof(fixed));
    // The strings hang under a table named after the translation, so without a translation they
    // are dropped even if the caller passed some. No list of translations is written either; a
    // reader has to ask for the table by its name.
    if (translation)
    {
        VersionNode table{translation, 1, {}, 0, strings};
        root.children.push_back(VersionNode{L"StringFileInfo", 1, {}, 0, {table}});
    }
    std::vector<BYTE> out;
    WriteNode(root, out);
    return out;
}

std::wstring OwnPath()
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    return std::wstring(path, length);
}

// A copy of the test program whose version resource is replaced (or, when
// `resource` is empty, that has no resources at all), loaded as a module
// without running it.
class ProgramCopy
{
public:
    // Each failing step returns early and leaves written false, so a test has to check that flag
    // before it uses the copy. The object still counts as constructed then, and its destructor
    // removes whatever file was made.
    ProgramCopy(const wchar_t* name, const std::vector<BYTE>& resource) : module(nullptr)
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        path = std::wstring(folder) + name;
        DeleteFileW(path.c_str());
        if (!CopyFileW(OwnPath().c_str(), path.c_str(), FALSE))
            return;
        // Wine 8 does not delete single resources, so a copy without a
        // version block drops every resource.
        HANDLE update = BeginUpdateResourceW(path.c_str(), resource.empty());
        if (!update)
            return;
        // Remove the version block in every language it has.
        EnumResourceLanguagesW(GetModuleHandleW(nullptr), RT_VERSION, MAKEINTRESOURCEW(1), RemoveLanguage,
                               reinterpret_cast<LONG_PTR>(update));
        // With the copied version blocks removed first, the new block is the only one a reader can
        // find. An empty resource adds nothing.
        if (!resource.empty())
            UpdateResourceW(update, RT_VERSION, MAKEINTRESOURCEW(1), 0x0407, const_cast<BYTE*>(resource.data()),
                            static_cast<DWORD>(resource.size()));
        // The removals and the addition are only queued until this call; FALSE saves them to the
        // file. The copy must not be loaded before that.
        written = EndUpdateResourceW(update, FALSE) != 0;
    }
    // The module goes first, since Windows does not delete a file that is still mapped as an
    // image.
    ~ProgramCopy()
    {
        if (module)
            FreeLibrary(module);
        DeleteFileW(path.c_str());
    }

    // Loads at the first call and returns the same handle afterwards, so the single FreeLibrary in
    // the destructor balances it. The flag keeps Windows from loading the copy's imports and from
    // running its entry point. On failure the result is null and the next call tries again.
    HMODULE Load()
    {
        if (!module)
            module = LoadLibraryExW(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
        return module;
    }

    std::wstring path;
    bool written = false;

private:
    // Null data with size 0 deletes the resource, and TRUE keeps the enumeration going to the next
    // language. The languages are listed from the running program, which the copy duplicates, so
    // the copy need not be loaded while it is being updated.
    static BOOL CALLBACK RemoveLanguage(HMODULE, LPCWSTR type, LPCWSTR name, WORD language, LONG_PTR update)
    {
        UpdateResourceW(reinterpret_cast<HANDLE>(update), type, name, language, nullptr, 0);
        return TRUE;
    }

    HMODULE module;
};

}   // namespace

TEST(VersionInfoTest, ModulePathAndFolder)
{
    const std::wstring own = OwnPath();
    wchar_t path[MAX_PATH];
    ASSERT_EQ(1, GetModuleFilePath(nullptr, path));
    EXPECT_EQ(own, path);

    wchar_t folder[MAX_PATH];
    ASSERT_EQ(1, GetModuleFolder(nullptr, folder));
    // The folder keeps its closing backslash, so a file name can be appended directly.
    EXPECT_EQ(own.substr(0, own.rfind(L'\\') + 1), folder);

    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    ASSERT_EQ(1, GetModuleFolder(kernel, folder));
    EXPECT_EQ(L'\\', folder[wcslen(folder) - 1]);
    ASSERT_EQ(1, GetModuleFilePath(kernel, path));
    // Since the folder ends in a backslash, its length is the offset of the bare file name. Case
    // is ignored because Windows may report the name in capitals.
    EXPECT_EQ(0, _wcsicmp(path + wcslen(folder), L"kernel32.dll"));

    // A handle that is no module fails and leaves an empty text.
    path[0] = L'x';
    EXPECT_EQ(0, GetModuleFilePath(reinterpret_cast<HMODULE>(0x1230000), path));
    EXPECT_STREQ(L"", path);
}

TEST(VersionInfoTest, OwnVersionFromFileVersionString)
{
    unsigned int major = 0;
    unsigned int minor = 0;
    WideString text;
    EXPECT_EQ(1, GetFileVersion(OwnPath().c_str(), &major, &minor, &text));
    EXPECT_EQ(1u, major);
    EXPECT_EQ(13u, minor);
    EXPECT_STREQ(L"1.13", text.Str());

    WORD word = 0;
    WideString moduleText;
    EXPECT_EQ(1, GetModuleVersion(nullptr, &word, &moduleText));
    // One byte per part: major 1 in the high byte, minor 13 = 0x0D in the low byte.
    EXPECT_EQ(0x010D, word);
    EXPECT_STREQ(L"1.13", moduleText.Str());

    EXPECT_STREQ(L"Folvane Helper [1.13]", TitleWithVersion(L"Folvane Helper", nullptr, nullptr));
    wchar_t title[MAX_PATH];
    // A given buffer receives the title and is itself the return value; with null, as above, the
    // text comes from elsewhere.
    EXPECT_EQ(title, TitleWithVersion(L"Folvane Helper", nullptr, title));
    EXPECT_STREQ(L"Folvane Helper [1.13]", title);
}

TEST(VersionInfoTest, VersionStrings)
{
    struct Case
    {
        const wchar_t* key;
        const wchar_t* expected;   // null: not found
    };
    const Case cases[] = {
        {L"InternalName", L"Folvane"}, {L"OriginalFilename", L"Folvane.exe"},
        {L"ProductVersion", L"1.13"},  {L"CompanyName", L"Brindlecote"},
        {L"NoSuchValue", nullptr},
    };
    const std::wstring own = OwnPath();
    for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row)
    {
        SCOPED_TRACE(row);
        // A null path stands for the running program, so both paths must give the same answers.
        for (const wchar_t* path : {static_cast<const wchar_t*>(nullptr), own.c_str()})
        {
            wchar_t out[MAX_PATH] = L"unchanged";
            if (cases[row].expected)
            {
                EXPECT_EQ(1, GetVersionString(out, cases[row].key, path));
                EXPECT_STREQ(cases[row].expected, out);
            }
            else
            {
                EXPECT_EQ(0, GetVersionString(out, cases[row].key, path));
                EXPECT_STREQ(L"unchanged", out);
            }
        }
    }
}

TEST(VersionInfoTest, FileWithoutVersionBlockLeavesOutputs)
{
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring path = std::wstring(folder) + L"VersionInfoTest-plain.txt";
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    WriteFile(file, "plain", 5, &written, nullptr);
    // The file was opened without sharing, so it has to be closed before the version functions can
    // open it.
    CloseHandle(file);

    unsigned int major = 77;
    unsigned int minor = 88;
    WideString text(L"unchanged");
    EXPECT_EQ(0, GetFileVersion(path.c_str(), &major, &minor, &text));
    EXPECT_EQ(77u, major);
    EXPECT_EQ(88u, minor);
    EXPECT_STREQ(L"unchanged", text.Str());
    wchar_t out[MAX_PATH] = L"unchanged";
    EXPECT_EQ(0, GetVersionString(out, L"FileVersion", path.c_str()));
    EXPECT_STREQ(L"unchanged", out);
    DeleteFileW(path.c_str());
}

TEST(VersionInfoTest, OtherVersionBlocks)
{
    struct Case
    {
        const wchar_t* name;
        WORD fixedMajor, fixedMinor;
        const wchar_t* translation;   // null: no string values
        const wchar_t* fileVersion;   // null: no FileVersion string
        // Returned by both GetFileVersion and GetModuleVersion; 1 only if a FileVersion string was
        // read, although the numbers are filled in either way.
        int result;
        unsigned int major, minor;
        const wchar_t* text;
        // The title pads the minor number to two digits, the text does not: 2.5 becomes 2.05,
        // while 3.140 keeps its three digits.
        const wchar_t* title;
        int hasInternalName;   // GetVersionString finds the other string
    };
    const Case cases[] = {
        // The string counts, not the fixed version; parts after the second are ignored.
        {L"VersionInfoTest-25.exe", 9, 9, L"040704B0", L"2.5.7.1", 1, 2, 5, L"2.5.7.1", L"Folvane Helper [2.05]", 1},
        // The second translation is read when the first is missing.
        {L"VersionInfoTest-0409.exe", 9, 9, L"040904B0", L"3.140", 1, 3, 140, L"3.140", L"Folvane Helper [3.140]", 1},
        // A translation that is not asked for does not count.
        {L"VersionInfoTest-0809.exe", 4, 2, L"080904B0", L"5.6", 0, 4, 2, L"4.2", L"Folvane Helper [4.02]", 0},
        // Without a FileVersion string the fixed version is given, yet the result is 0.
        {L"VersionInfoTest-fixed.exe", 3, 7, L"040704B0", nullptr, 0, 3, 7, L"3.7", L"Folvane Helper [3.07]", 1},
        {L"VersionInfoTest-nostrings.exe", 6, 0, nullptr, nullptr, 0, 6, 0, L"6.0", L"Folvane Helper [6.00]", 0},
    };
    for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row)
    {
        SCOPED_TRACE(row);
        const Case& c = cases[row];
        std::vector<VersionNode> strings;
        // Added in each row, yet found only where the table carries a translation that is looked
        // up.
        strings.push_back(TextValue(L"InternalName", L"Other"));
        if (c.fileVersion)
            strings.push_back(TextValue(L"FileVersion", c.fileVersion));
        // Lives for one row: at the end of the loop body, or when an ASSERT leaves the test, the
        // module is unloaded and the file deleted.
        ProgramCopy copy(c.name, BuildVersionResource(c.fixedMajor, c.fixedMinor, c.translation, strings));
        ASSERT_TRUE(copy.written) << "EndUpdateResourceW failed: " << GetLastError();

        unsigned int major = 0;
        unsigned int minor = 0;
        WideString text;
        EXPECT_EQ(c.result, GetFileVersion(copy.path.c_str(), &major, &minor, &text));
        EXPECT_EQ(c.major, major);
        EXPECT_EQ(c.minor, minor);
        EXPECT_STREQ(c.text, text.Str());

        wchar_t out[MAX_PATH] = L"unchanged";
        EXPECT_EQ(c.hasInternalName, GetVersionString(out, L"InternalName", copy.path.c_str()));
        EXPECT_STREQ(c.hasInternalName ? L"Other" : L"unchanged", out);

        HMODULE module = copy.Load();
        ASSERT_NE(nullptr, module) << GetLastError();
        wchar_t title[MAX_PATH];
        EXPECT_STREQ(c.title, TitleWithVersion(L"Folvane Helper", module, title));
        WORD word = 0;
        EXPECT_EQ(c.result, GetModuleVersion(module, &word, nullptr));
        // Row 0 gives 0x0205 and row 1, with minor 140 = 0x8C, gives 0x038C. A part has only eight
        // bits, hence the masks.
        EXPECT_EQ(((c.major & 0xFF) << 8) | (c.minor & 0xFF), word);
    }
}

// Without a version block GetModuleVersion returns 0 but still sets the word to 1.1, and the title
// shows 1.01. The text stays as it was, so a caller who needs to know whether the version is real
// has to look at the result.
TEST(VersionInfoTest, ModuleWithoutVersionReadsOneOne)
{
    ProgramCopy copy(L"VersionInfoTest-none.exe", {});
    ASSERT_TRUE(copy.written) << "EndUpdateResourceW failed: " << GetLastError();
    HMODULE module = copy.Load();
    ASSERT_NE(nullptr, module) << GetLastError();

    WORD word = 0;
    WideString text(L"unchanged");
    EXPECT_EQ(0, GetModuleVersion(module, &word, &text));
    EXPECT_EQ(0x0101, word);
    EXPECT_STREQ(L"unchanged", text.Str());
    EXPECT_STREQ(L"Folvane Helper [1.01]", TitleWithVersion(L"Folvane Helper", module, nullptr));
}

TEST(VersionInfoTest, SystemErrorTextIsOneLine)
{
    wchar_t buffer[MAX_PATH];
    wchar_t* text = SystemErrorText(ERROR_FILE_NOT_FOUND, buffer);
    ASSERT_EQ(buffer, text);
    const size_t length = wcslen(text);
    ASSERT_GT(length, 0u);
    // System messages normally end in a line break, which would spoil a one-line display; a space
    // left at the end counts as a failure too.
    EXPECT_EQ(nullptr, wcschr(text, L'\r'));
    EXPECT_EQ(nullptr, wcschr(text, L'\n'));
    EXPECT_NE(L' ', text[length - 1]);

    // The system's own text, with the line break gone.
    wchar_t raw[MAX_PATH];
    ASSERT_NE(0u,
              FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND,
                             0x0400, raw, MAX_PATH, nullptr));
    // Only the first length characters are compared, because the raw text still has its line
    // break.
    EXPECT_EQ(0, wcsncmp(raw, text, length));

    // Without a buffer the text lands in the process's last-error text.
    const wchar_t* kept = SystemErrorText(ERROR_FILE_NOT_FOUND, nullptr);
    ASSERT_NE(nullptr, kept);
    EXPECT_NE(buffer, kept);
    EXPECT_STREQ(text, kept);
}

// Bit 29 is set in this code. Windows reserves that bit for application-defined errors, so no
// system message can match and the result is null with or without a buffer.
TEST(VersionInfoTest, SystemErrorTextOfUnknownCode)
{
    wchar_t buffer[MAX_PATH];
    EXPECT_EQ(nullptr, SystemErrorText(0x2000ABCD, buffer));
    EXPECT_EQ(nullptr, SystemErrorText(0x2000ABCD, nullptr));
}

TEST(VersionInfoTest, SystemErrorTextFromWinInet)
{
    const DWORD timeout = 12002;   // ERROR_INTERNET_TIMEOUT
    wchar_t buffer[MAX_PATH];
    // This has to run before wininet.dll is loaded: a text found now comes from the system itself,
    // and the later check could not show that the library was consulted. If the library is already
    // present, the lookup is not tried.
    if (!GetModuleHandleW(L"wininet.dll") && SystemErrorText(timeout, buffer))
        GTEST_SKIP() << "the system itself has a text for WinINet codes";
    DynamicLibrary wininet;
    ASSERT_EQ(1, wininet.Load(L"wininet.dll"));
    wchar_t raw[MAX_PATH];
    // Asks the library directly first, so that a wininet.dll without such a message skips the test
    // instead of failing it.
    if (!FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, wininet.Handle(), timeout, 0x0400,
                        raw, MAX_PATH, nullptr))
        GTEST_SKIP() << "wininet.dll has no message table here";
    const wchar_t* text = SystemErrorText(timeout, buffer);
    ASSERT_EQ(buffer, text);
    EXPECT_GT(wcslen(text), 0u);
    EXPECT_EQ(nullptr, wcschr(text, L'\n'));
}
