/*
 * Checks RegistryKey against the real registry. Many tests store raw bytes with the Win32 API and
 * read them through the class, or write through the class and look at the stored type and bytes
 * through QueryStored, so a matching mistake in reading and writing would still show. The fixture
 * recreates one key below HKEY_CURRENT_USER for each test and holds its own full-access handle to
 * it, apart from the object under test. The two tests at the end do without the fixture and cover
 * the 32-bit and 64-bit registry views; the last one works below HKEY_LOCAL_MACHINE and clears up
 * there itself.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include <functional>
#include <string>
#include <vector>

#include "foundation/RegistryKey.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

namespace
{
// TearDown and several tests spell out this path or its parent as literals, so a change here has
// to be made there too.
const wchar_t TestKeyPath[] = L"Software\\FolvaneTest\\RegistryKey";
const wchar_t ViewTestKeyPath[] = L"Software\\FolvaneTest";

std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; text && *text; ++text)
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    return result;
}

// GetNativeSystemInfo reports the real processor even to a 32-bit program under WOW64, where
// GetSystemInfo would report x86. Every architecture other than 32-bit x86 counts as 64-bit here.
bool NativeMachineIs64Bit()
{
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
}

using support::QueryStored;
using support::StoredValue;

// The test's own key below HKCU\Software\FolvaneTest, removed before and after.
class RegistryKeyTest : public testing::Test
{
protected:
    // The delete clears what an aborted run may have left; its result is ignored because the key
    // is normally missing. If the create fails, the ASSERT makes the framework skip the test body,
    // but TearDown still runs.
    void SetUp() override
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, TestKeyPath);
        ASSERT_EQ(
            ERROR_SUCCESS,
            RegCreateKeyExW(HKEY_CURRENT_USER, TestKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &raw, nullptr));
    }
    void TearDown() override
    {
        // The handle is null when SetUp could not create the key. It is closed before the delete
        // because a deleted key with open handles stays around until the last of them is closed.
        if (raw)
            RegCloseKey(raw);
        RegDeleteTreeW(HKEY_CURRENT_USER, TestKeyPath);
        RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\FolvaneTest");   // only when empty
    }
    // The size is in bytes and passed on as given, so tests can store strings without a terminator
    // or with odd lengths. A failed ASSERT leaves only this helper: the test is marked as failed
    // but goes on after the call.
    void Store(const wchar_t* name, DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(raw, name, 0, type, static_cast<const BYTE*>(data), size));
    }
    // Looks the value up by root and path, so the answer does not depend on the rights or state of
    // any RegistryKey object.
    StoredValue Stored(const wchar_t* name) { return QueryStored(HKEY_CURRENT_USER, TestKeyPath, name); }

    HKEY raw = nullptr;
};
}

// One table gives the rules for both widths: up to eight bytes are taken as a little-endian number
// and absent high bytes count as zero. ReadDword does not refuse a longer number but keeps its low
// 32 bits: 89 67 45 23 01 00 00 00 reads as 0x123456789 through ReadQword and as 0x23456789
// through ReadDword.
TEST_F(RegistryKeyTest, NumberReadsTakeUpToEightBytesOfAnyType)
{
    struct Row
    {
        DWORD type;
        std::vector<BYTE> data;
        bool ok;
        DWORD dword;
        unsigned long long qword;
    };
    // Three bytes 01 02 03 give 0x030201, and a value with no bytes at all is a successful 0. The
    // limit is on the stored size: "1234" with its terminator takes ten bytes and fails, as do
    // nine bytes of binary data.
    const Row rows[] = {
        {REG_DWORD, {5, 0, 0, 0}, true, 5, 5},
        {REG_DWORD, {0xFF, 0xFF, 0xFF, 0xFF}, true, 0xFFFFFFFFu, 0xFFFFFFFFull},
        {REG_QWORD, {0x89, 0x67, 0x45, 0x23, 0x01, 0, 0, 0}, true, 0x23456789u, 0x123456789ull},
        {REG_QWORD, {1, 2, 3, 4, 5, 6, 7, 0x88}, true, 0x04030201u, 0x8807060504030201ull},
        // The type is not looked at: "5" with its terminator is 35 00 00 00.
        {REG_SZ, {'5', 0, 0, 0}, true, 53, 53},
        {REG_SZ, {'1', 0, '2', 0, 0, 0}, true, 0x00320031u, 0x00320031ull},
        {REG_SZ, {'1', 0, '2', 0, '3', 0, '4', 0, 0, 0}, false, 0, 0},
        {REG_BINARY, {1, 2, 3}, true, 0x030201u, 0x030201ull},
        {REG_BINARY, {1, 2, 3, 4, 5, 6, 7, 8, 9}, false, 0, 0},
        {REG_NONE, {}, true, 0, 0},
    };
    // Neither sentinel equals an expected number in the table, so a failing read that wrote
    // anything, even a zero, would be noticed.
    const DWORD sentinel32 = 0xDEADBEEF;
    const unsigned long long sentinel64 = 0xDEADBEEFCAFEF00Dull;
    RegistryKey key;
    ASSERT_EQ(1, key.Open(HKEY_CURRENT_USER, TestKeyPath));
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        const Row& row = rows[i];
        // Each row overwrites the same value. For the row without data the pointer may be null,
        // which goes together with a size of 0.
        Store(L"Value", row.type, row.data.data(), static_cast<DWORD>(row.data.size()));
        DWORD dword = sentinel32;
        unsigned long long qword = sentinel64;
        EXPECT_EQ(row.ok ? 1 : 0, key.ReadDword(L"Value", dword));
        EXPECT_EQ(row.ok ? 1 : 0, key.ReadQword(L"Value", qword));
        // The out-value is written only on success.
        EXPECT_EQ(row.ok ? row.dword : sentinel32, dword);
        EXPECT_EQ(row.ok ? row.qword : sentinel64, qword);
    }
    DWORD dword = sentinel32;
    // A missing value follows the same rule as one that is too long: the result is 0 and the
    // variable is not touched.
    EXPECT_EQ(0, key.ReadDword(L"Missing", dword));
    EXPECT_EQ(sentinel32, dword);
}

TEST_F(RegistryKeyTest, ReadStringTable)
{
    // The expected text is compared both as characters and by its length, so a row fixes where the
    // text ends as well as what it says.
    struct Row
    {
        DWORD type;
        std::wstring stored;   // stored as given, terminators included
        std::wstring expected;
        size_t storedChars;   // when not 0: only that many characters of `stored`
    };
    // With the terminator these take 260, 261 and 1001 characters, so the reads fall exactly on,
    // one past and far past the default capacity.
    const std::wstring length259(259, L'x');
    const std::wstring length260(260, L'y');
    const std::wstring length1000(1000, L'z');
    // The last stored character gives way to the end of the text, whatever it was: "abc" without a
    // terminator reads as "ab", and the two characters of the DWORD row read as "B". In a
    // multi-string each item is followed by U+0001 instead of its NUL, so a, b becomes a, U+0001,
    // b, U+0001. That literal is written in two pieces because a hex escape takes in all hex
    // digits after it, and the b would become part of the character.
    const Row rows[] = {
        {REG_SZ, std::wstring(L"hello\0", 6), L"hello"},
        {REG_EXPAND_SZ, std::wstring(L"%TEMP%\\x\0", 9), L"%TEMP%\\x"},
        // Stored without its terminator: the last character is lost. (The
        // system adds a terminator that follows the data in memory, so the
        // data given is followed by another character.)
        {REG_SZ, L"abc!", L"ab", 3},
        {REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5),
         L"a\x0001"
         L"b\x0001"},
        {REG_MULTI_SZ, std::wstring(L"one\0\0", 5), L"one\x0001"},
        {REG_SZ, std::wstring(L"\0", 1), L""},
        {REG_SZ, L"", L""},
        // A NUL inside an ordinary string ends the text.
        {REG_SZ, std::wstring(L"a\0b\0", 4), L"a"},
        // Around the default capacity of 260 characters.
        {REG_SZ, length259 + L'\0', length259},
        {REG_SZ, length260 + L'\0', length260},
        {REG_SZ, length1000 + L'\0', length1000},
        // Any type reads: a DWORD 0x00410042 is the characters B, A.
        {REG_DWORD, std::wstring(L"BA", 2), L"B"},
    };
    RegistryKey key;
    ASSERT_EQ(1, key.Open(HKEY_CURRENT_USER, TestKeyPath));
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        const Row& row = rows[i];
        const size_t chars = row.storedChars ? row.storedChars : row.stored.size();
        Store(L"Text", row.type, row.stored.data(), static_cast<DWORD>(chars * sizeof(wchar_t)));
        // Makes sure of the premise of the row: had the system added a terminator to the
        // unterminated string, the stored size would be larger and the row would test something
        // else.
        ASSERT_EQ(chars * sizeof(wchar_t), Stored(L"Text").data.size());
        // The old content shows that a read replaces the text, which matters most for the rows
        // that expect an empty one.
        WideString out(L"stale text");
        ASSERT_EQ(1, key.ReadString(L"Text", out));
        EXPECT_EQ(row.expected, std::wstring(out.Str()));
        // Building a std::wstring from Str() stops at the first NUL, so only this line would catch
        // a length that counts characters behind it. For a, NUL, b, NUL it has to be 1.
        EXPECT_EQ(static_cast<int>(row.expected.size()), out.Length());
    }

    // A single odd byte holds no character.
    const BYTE odd = 'q';
    Store(L"Text", REG_BINARY, &odd, 1);
    WideString out(L"stale text");
    // One byte is half a character, and the read succeeds with an empty text rather than failing.
    EXPECT_EQ(1, key.ReadString(L"Text", out));
    EXPECT_EQ(L"", std::wstring(out.Str()));

    EXPECT_EQ(0, key.ReadString(L"Missing", out));
}

// The size argument works both ways: it goes in as the room in the buffer and comes out as the
// number of bytes the value has.
TEST_F(RegistryKeyTest, ReadBinaryReportsSize)
{
    const BYTE data[5] = {1, 2, 3, 4, 5};
    Store(L"Blob", REG_BINARY, data, sizeof(data));
    RegistryKey key;
    ASSERT_EQ(1, key.Open(HKEY_CURRENT_USER, TestKeyPath));

    BYTE buffer[16];
    memset(buffer, 0xCC, sizeof(buffer));
    DWORD size = sizeof(buffer);
    ASSERT_EQ(1, key.ReadBinary(L"Blob", buffer, size));
    EXPECT_EQ(5u, size);
    EXPECT_EQ(0, memcmp(buffer, data, sizeof(data)));
    // The fill byte right behind the five data bytes is still there, so the read wrote no more
    // than the value holds.
    EXPECT_EQ(0xCC, buffer[5]);

    // Room for three bytes is too little for five. The call fails but still reports 5, so a caller
    // can get a larger buffer and read again.
    size = 3;
    EXPECT_EQ(0, key.ReadBinary(L"Blob", buffer, size));
    EXPECT_EQ(5u, size);   // the size the value needs

    // The size has to be set again before each call, since the one before left the value's size in
    // it.
    size = sizeof(buffer);
    EXPECT_EQ(0, key.ReadBinary(L"Missing", buffer, size));
}

// Uses Create rather than Open, because a key from Open cannot be written to.
TEST_F(RegistryKeyTest, WritesAreStoredWithTheirTypes)
{
    RegistryKey key;
    ASSERT_EQ(1, key.Create(HKEY_CURRENT_USER, TestKeyPath));
    ASSERT_EQ(1, key.WriteDword(L"Dword", 0x01020304));
    ASSERT_EQ(1, key.WriteQword(L"Qword", 0x1122334455667788ull));
    ASSERT_EQ(1, key.WriteString(L"Text", L"Hi"));
    // A null text is stored as an empty string, which is a lone terminator of two bytes, and not
    // refused.
    ASSERT_EQ(1, key.WriteString(L"Empty", nullptr));

    StoredValue dword = Stored(L"Dword");
    ASSERT_TRUE(dword.found);
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), dword.type);
    // The extra parentheses keep the commas inside the braces from being taken as separators of
    // macro arguments.
    EXPECT_EQ((std::vector<BYTE>{4, 3, 2, 1}), dword.data);

    StoredValue qword = Stored(L"Qword");
    ASSERT_TRUE(qword.found);
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), qword.type);
    EXPECT_EQ((std::vector<BYTE>{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}), qword.data);

    StoredValue text = Stored(L"Text");
    ASSERT_TRUE(text.found);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), text.type);
    // The stored size includes the terminator: two characters and a NUL make six bytes.
    EXPECT_EQ((std::vector<BYTE>{'H', 0, 'i', 0, 0, 0}), text.data);

    StoredValue empty = Stored(L"Empty");
    ASSERT_TRUE(empty.found);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), empty.type);
    EXPECT_EQ((std::vector<BYTE>{0, 0}), empty.data);
}

// Attach hands the handle over to the object, whose destructor then closes it; Detach gives it
// back and leaves the object empty, so its destructor closes nothing.
TEST_F(RegistryKeyTest, AttachedKeysAreClosedAndDetachedOnesAreNot)
{
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, TestKeyPath, 0, KEY_ALL_ACCESS, &opened));
    {
        RegistryKey key;
        key.Attach(opened);
        EXPECT_EQ(1, key.WriteDword(L"attached", 7));
        EXPECT_EQ(opened, key.Detach());
        EXPECT_EQ(nullptr, key.Handle());
    }
    // The detached key still works; the owner that takes it last closes it.
    const DWORD eight = 8;
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExW(opened, L"detached", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eight), sizeof eight));
    {
        RegistryKey key;
        key.Attach(opened);
    }
    // Writing through the handle value is how the test sees that it was closed. Open no other
    // handle between the block above and this line: the system may give out the same value again,
    // and the write could then succeed.
    EXPECT_NE(ERROR_SUCCESS,
              RegSetValueExW(opened, L"closed", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&eight), sizeof eight));
    EXPECT_TRUE(Stored(L"attached").found);
    EXPECT_TRUE(Stored(L"detached").found);
    EXPECT_FALSE(Stored(L"closed").found);
}

// One object goes through all the states here, so the order of the steps matters: never opened,
// failed open, open for reading, then created for writing.
TEST_F(RegistryKeyTest, OpenCreateAndClose)
{
    RegistryKey key;
    // Closing without a key counts as success, so callers need not ask IsOpen first.
    EXPECT_EQ(1, key.Close());   // closing a closed key
    EXPECT_EQ(0, key.Open(HKEY_CURRENT_USER, L"Software\\FolvaneTest\\RegistryKey\\Missing"));
    EXPECT_EQ(0, key.IsOpen());
    EXPECT_EQ(0, key.WriteDword(L"x", 1));   // no key

    // Open gives read access only.
    ASSERT_EQ(1, key.Open(HKEY_CURRENT_USER, TestKeyPath));
    EXPECT_EQ(0, key.WriteDword(L"x", 1));
    EXPECT_FALSE(Stored(L"x").found);

    // Create makes nested keys, and opens an existing key with its values.
    for (REGSAM view : {REGSAM(0), REGSAM(RegistryKey::View64)})
    {
        SCOPED_TRACE(testing::Message() << "view flags " << view);
        // The object still holds a key at this point, the read-only one in the first pass and the
        // one from the first pass in the second. Create therefore has to replace an open handle,
        // and the write that follows shows that the new one has write access.
        ASSERT_EQ(1, key.Create(HKEY_CURRENT_USER, L"Software\\FolvaneTest\\RegistryKey\\A\\B", view));
        // The number differs between the passes, 7 and then 7 plus the flag, so the second pass
        // cannot succeed on what the first one stored.
        ASSERT_EQ(1, key.WriteDword(L"n", 7 + view));
        ASSERT_EQ(1, key.Close());
        EXPECT_EQ(0, key.IsOpen());
        ASSERT_EQ(1, key.Create(HKEY_CURRENT_USER, L"Software\\FolvaneTest\\RegistryKey\\A\\B", view));
        DWORD n = 0;
        EXPECT_EQ(1, key.ReadDword(L"n", n));
        EXPECT_EQ(7 + view, n);
    }
}

// The static helpers need no object; each call names root, path and value itself. Reads fall back
// to the caller's default when the key is missing, the value is missing or the value does not fit.
TEST_F(RegistryKeyTest, OneShotHelpers)
{
    const wchar_t* missingKey = L"Software\\FolvaneTest\\RegistryKey\\Missing";
    EXPECT_EQ(42u, RegistryKey::ReadQwordValue(HKEY_CURRENT_USER, missingKey, L"n", 42));
    EXPECT_EQ(42u, RegistryKey::ReadQwordValue(HKEY_CURRENT_USER, TestKeyPath, L"n", 42));
    // Nine digits and the terminator are ten characters or 20 bytes, more than a number read
    // takes.
    Store(L"long", REG_SZ, L"123456789", 20);
    EXPECT_EQ(42u, RegistryKey::ReadQwordValue(HKEY_CURRENT_USER, TestKeyPath, L"long", 42));

    // Writes create the key.
    const wchar_t* newKey = L"Software\\FolvaneTest\\RegistryKey\\New\\Deeper";
    // The number needs more than 32 bits, so a write or read that cut it to a DWORD would give 5.
    ASSERT_EQ(1, RegistryKey::WriteQwordValue(HKEY_CURRENT_USER, newKey, L"n", 0x100000005ull));
    StoredValue number = QueryStored(HKEY_CURRENT_USER, newKey, L"n");
    ASSERT_TRUE(number.found);
    EXPECT_EQ(static_cast<DWORD>(REG_QWORD), number.type);
    EXPECT_EQ(0x100000005ull, RegistryKey::ReadQwordValue(HKEY_CURRENT_USER, newKey, L"n", 0));

    ASSERT_EQ(1, RegistryKey::WriteStringValue(HKEY_CURRENT_USER, newKey, L"s", L"text"));
    StoredValue text = QueryStored(HKEY_CURRENT_USER, newKey, L"s");
    ASSERT_TRUE(text.found);
    EXPECT_EQ(static_cast<DWORD>(REG_SZ), text.type);
    EXPECT_EQ(10u, text.data.size());

    WideString out;
    EXPECT_EQ(1, RegistryKey::ReadStringValue(HKEY_CURRENT_USER, newKey, L"s", out, L"default"));
    EXPECT_EQ(L"text", std::wstring(out.Str()));
    // The result tells that nothing was found, while the text still receives the default. A null
    // default leaves it empty.
    EXPECT_EQ(0, RegistryKey::ReadStringValue(HKEY_CURRENT_USER, newKey, L"none", out, L"default"));
    EXPECT_EQ(L"default", std::wstring(out.Str()));
    EXPECT_EQ(0, RegistryKey::ReadStringValue(HKEY_CURRENT_USER, missingKey, L"s", out, nullptr));
    EXPECT_EQ(L"", std::wstring(out.Str()));

    // A key that cannot be made: below a root that does not exist.
    EXPECT_EQ(0, RegistryKey::WriteQwordValue(reinterpret_cast<HKEY>(0x12345678), L"x", L"n", 1));
    EXPECT_EQ(0, RegistryKey::WriteStringValue(reinterpret_cast<HKEY>(0x12345678), L"x", L"n", L"t"));
}

// Runs each failing call from a table and checks that GetLastError afterwards holds the status of
// the registry function that failed.
TEST_F(RegistryKeyTest, FailuresLeaveTheRegistryStatusAsTheLastError)
{
    const wchar_t* missingKey = L"Software\\FolvaneTest\\RegistryKey\\Missing";
    Store(L"long", REG_SZ, L"123456789", 20);
    RegistryKey reader;
    ASSERT_EQ(1, reader.Open(HKEY_CURRENT_USER, TestKeyPath));
    RegistryKey closed;
    DWORD dword = 0;
    unsigned long long qword = 0;
    WideString text;
    BYTE buffer[4];
    DWORD size = 0;
    struct Row
    {
        const char* what;
        // The lambdas capture the locals above by reference and run only in the loop below, so
        // those variables have to be declared before the table.
        std::function<int()> call;
        DWORD status;
    };
    // The two ReadStringValue rows have to stay behind the other rows that use the shared text,
    // because the check after the loop expects the default they leave in it.
    const Row rows[] = {
        {"Open of a missing key",
         [&]
         {
             // This local object is destroyed after the result is known but before the loop asks
             // for the last error. The row thus also requires that the destructor does not disturb
             // the error.
             RegistryKey key;
             return key.Open(HKEY_CURRENT_USER, missingKey);
         },
         ERROR_FILE_NOT_FOUND},
        {"Create below a root that does not exist",
         [&]
         {
             RegistryKey key;
             return key.Create(reinterpret_cast<HKEY>(0x12345678), L"Sub");
         },
         ERROR_INVALID_HANDLE},
        {"Create below a root that does not exist, with a view",
         [&]
         {
             RegistryKey key;
             return key.Create(reinterpret_cast<HKEY>(0x12345678), L"Sub", RegistryKey::View64);
         },
         ERROR_INVALID_HANDLE},
        {"Close of a handle the system does not know",
         [&]
         {
             RegistryKey key;
             key.Attach(reinterpret_cast<HKEY>(0x12345678));
             // The result is kept so that the made-up handle can be detached before the object
             // goes away; otherwise the destructor would find it and try to close it again.
             const int closedNow = key.Close();
             key.Detach();
             return closedNow;
         },
         ERROR_INVALID_HANDLE},
        {"ReadDword of a missing value", [&] { return reader.ReadDword(L"none", dword); }, ERROR_FILE_NOT_FOUND},
        {"ReadQword of a missing value", [&] { return reader.ReadQword(L"none", qword); }, ERROR_FILE_NOT_FOUND},
        {"ReadQword of 20 bytes", [&] { return reader.ReadQword(L"long", qword); }, ERROR_MORE_DATA},
        {"ReadString of a missing value", [&] { return reader.ReadString(L"none", text); }, ERROR_FILE_NOT_FOUND},
        {"ReadBinary of a missing value",
         [&]
         {
             size = sizeof(buffer);
             return reader.ReadBinary(L"none", buffer, size);
         },
         ERROR_FILE_NOT_FOUND},
        {"ReadBinary into too little room",
         [&]
         {
             size = sizeof(buffer);
             return reader.ReadBinary(L"long", buffer, size);
         },
         ERROR_MORE_DATA},
        {"WriteDword through a key opened for reading", [&] { return reader.WriteDword(L"x", 1); },
         ERROR_ACCESS_DENIED},
        {"WriteQword through a key opened for reading", [&] { return reader.WriteQword(L"x", 1); },
         ERROR_ACCESS_DENIED},
        {"WriteString through a key opened for reading", [&] { return reader.WriteString(L"x", L"t"); },
         ERROR_ACCESS_DENIED},
        {"ReadDword of a closed key", [&] { return closed.ReadDword(L"long", dword); }, ERROR_INVALID_HANDLE},
        {"ReadString of a closed key", [&] { return closed.ReadString(L"long", text); }, ERROR_INVALID_HANDLE},
        {"WriteString of a closed key", [&] { return closed.WriteString(L"x", L"t"); }, ERROR_INVALID_HANDLE},
        {"ReadStringValue of a missing key",
         [&] { return RegistryKey::ReadStringValue(HKEY_CURRENT_USER, missingKey, L"s", text, L"default"); },
         ERROR_FILE_NOT_FOUND},
        {"ReadStringValue of a missing value",
         [&] { return RegistryKey::ReadStringValue(HKEY_CURRENT_USER, TestKeyPath, L"none", text, L"default"); },
         ERROR_FILE_NOT_FOUND},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // None of the rows expects this value, so a call that fails without setting an error is
        // noticed.
        SetLastError(0xdeadbeef);
        // Nothing that calls the system may be put between this line and the next, or it could
        // replace the error under test.
        EXPECT_EQ(0, row.call());
        EXPECT_EQ(row.status, GetLastError());
    }
    // The one-shot read still hands out its default after the failure.
    EXPECT_EQ(L"default", std::wstring(text.Str()));
    // The rows with refused writes all used this name, and none of them may have stored it.
    EXPECT_FALSE(Stored(L"x").found);
}

TEST(RegistryKeyView, FilterKeepsViewFlagsOnlyUnderWow64)
{
    // This test program is a 32-bit program: under WOW64 on a 64-bit system.
    const bool wow64 = NativeMachineIs64Bit();
    // Both outcomes stand side by side and the system the test runs on picks the column. Without
    // WOW64 only the view bits are removed: KEY_READ with the 64-bit flag becomes plain KEY_READ.
    struct Row
    {
        REGSAM flags;
        REGSAM underWow64;
        REGSAM native;
    };
    const Row rows[] = {
        {0, 0, 0},
        {KEY_WOW64_64KEY, KEY_WOW64_64KEY, 0},
        {KEY_WOW64_32KEY, KEY_WOW64_32KEY, 0},
        {KEY_WOW64_64KEY | KEY_WOW64_32KEY, KEY_WOW64_64KEY | KEY_WOW64_32KEY, 0},
        {KEY_READ | KEY_WOW64_64KEY, KEY_READ | KEY_WOW64_64KEY, KEY_READ},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(wow64 ? rows[i].underWow64 : rows[i].native, RegistryKey::FilterViewFlags(rows[i].flags));
    }
}

// Stores a value in the 64-bit view only, then reads it with each choice of view; the default of 7
// differs from the stored 1, so the number returned tells which view was looked at.
TEST(RegistryKeyView, SixtyFourBitViewIsReadWithFlag0x100)
{
    if (!NativeMachineIs64Bit())
        GTEST_SKIP() << "32-bit system: one registry view only";
    // HKLM\Software is kept apart for 32-bit programs (HKCU\Software is shared
    // by both views), so the value goes there, in the 64-bit view only.
    HKEY key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, ViewTestKeyPath, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                                  nullptr, &key, nullptr);
    // Writing below this root normally takes administrator rights, so a lack of them skips the
    // test instead of failing it. Nothing has been created by then.
    if (status == ERROR_ACCESS_DENIED)
        GTEST_SKIP() << "no write access to HKEY_LOCAL_MACHINE";
    ASSERT_EQ(ERROR_SUCCESS, status);
    const DWORD enabled = 1;
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, L"LocationSyncEnabled", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&enabled),
                             sizeof(enabled)));
    const wchar_t text[] = L"64";
    ASSERT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, L"Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof(text)));
    RegCloseKey(key);
    // Guards the reads below: a value in the 32-bit view would make them return it in place of the
    // default.
    ASSERT_FALSE(QueryStored(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"LocationSyncEnabled").found)
        << "the 32-bit view should not hold the value";

    EXPECT_EQ(1u,
              RegistryKey::ReadQwordValue(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"LocationSyncEnabled", 7,
                                          RegistryKey::View64));
    // Without flags a 32-bit program gets the 32-bit view, the same as with View32.
    EXPECT_EQ(7u, RegistryKey::ReadQwordValue(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"LocationSyncEnabled", 7, 0));
    EXPECT_EQ(7u,
              RegistryKey::ReadQwordValue(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"LocationSyncEnabled", 7,
                                          RegistryKey::View32));
    WideString out;
    EXPECT_EQ(
        1,
        RegistryKey::ReadStringValue(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"Text", out, nullptr, RegistryKey::View64));
    EXPECT_EQ(L"64", std::wstring(out.Str()));

    // Writes with 0x100 go to the 64-bit view as well.
    ASSERT_EQ(1, RegistryKey::WriteQwordValue(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"Written", 9, RegistryKey::View64));
    EXPECT_TRUE(QueryStored(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"Written", KEY_WOW64_64KEY).found);
    EXPECT_FALSE(QueryStored(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"Written").found);

    // RegDeleteTreeW has no parameter for the view and follows the handle it is given. The parent
    // is therefore opened in the 64-bit view first; going by path from the root would reach the
    // 32-bit view.
    HKEY view64;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &view64));
    RegDeleteTreeW(view64, L"FolvaneTest");
    RegCloseKey(view64);
    EXPECT_FALSE(QueryStored(HKEY_LOCAL_MACHINE, ViewTestKeyPath, L"Written", KEY_WOW64_64KEY).found);
}
