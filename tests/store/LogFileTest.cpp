#include <gtest/gtest.h>

#include <windows.h>
#include <shlobj.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "foundation/FileSystem.h"
#include "store/LogFile.h"
#include "foundation/TimeFormat.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

namespace
{
std::string Utf8(const std::wstring& text)
{
    if (text.empty())
        return std::string();
    int needed =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(needed, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &out[0], needed, nullptr, nullptr);
    return out;
}

std::string Utf16Bytes(const std::wstring& text)
{
    return std::string(reinterpret_cast<const char*>(text.c_str()), text.size() * sizeof(wchar_t));
}

const std::string Utf8Mark = "\xEF\xBB\xBF";
const std::string Utf16Mark = "\xFF\xFE";

using support::Exists;

// The whole file; empty when it cannot be opened.
std::string ReadBytes(const std::wstring& path)
{
    std::string bytes;
    support::ReadFileBytes(path, bytes);
    return bytes;
}

std::wstring ProgramName()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name = wcsrchr(path, L'\\') + 1;
    return name.substr(0, name.rfind(L'.'));
}

// The prefix of a line written now with `options` (date and time of the user
// locale, or the local millisecond count).
std::wstring ExpectedPrefix(unsigned int options, const SYSTEMTIME& now)
{
    if (!(options & LogTimestamp))
        return std::wstring();
    if (options & LogEpochMs)
        return std::to_wstring(ToUnixTime(now, 1)) + L" ";
    wchar_t date[100], time[100];
    GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, 100);
    GetTimeFormatW(LOCALE_USER_DEFAULT, (options & LogNoSeconds) ? TIME_NOSECONDS : 0, &now, nullptr, time, 100);
    std::wstring stamp = std::wstring(date) + L" " + time;
    if (options & LogCsv)
        return L"\"" + stamp + L"\",";
    if (options & LogNoColon)
        return stamp;
    return stamp + L": ";
}

class LogFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = support::MakeTestFolder(L"LogTest");
        ASSERT_FALSE(folder.empty());
        folder += L"\\";
    }
    void TearDown() override { support::RemoveTree(folder.substr(0, folder.size() - 1)); }

    std::wstring folder;   // with a trailing backslash
};
}   // namespace

// File contents --------------------------------------------------------------------

TEST_F(LogFileTest, ByteOrderMarkOnlyAtTheStartOfAnEmptyFile)
{
    struct Case
    {
        unsigned int options;
        bool existing;        // the file exists before Open
        std::string before;   // its content then
        std::string expected;
    };
    const Case cases[] = {
        {0, false, "", Utf8Mark + "first\r\nsecond\r\n"},
        {LogUtf16, false, "", Utf16Mark + Utf16Bytes(L"first\r\nsecond\r\n")},
        {0, true, "", Utf8Mark + "first\r\nsecond\r\n"},      // empty file: gets a mark
        {0, true, "old\r\n", "old\r\nfirst\r\nsecond\r\n"},   // content: no mark
        {0, true, Utf8Mark + "old\r\n", Utf8Mark + "old\r\nfirst\r\nsecond\r\n"},
        {LogUtf16, true, Utf16Mark + Utf16Bytes(L"old\r\n"), Utf16Mark + Utf16Bytes(L"old\r\nfirst\r\nsecond\r\n")},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::wstring name = L"mark" + std::to_wstring(i) + L".log";
        if (cases[i].existing)
            ASSERT_TRUE(support::WriteFileBytes(folder + name, cases[i].before));
        LogFile log;
        log.SetOptions(cases[i].options);
        log.Open(folder.c_str(), name.c_str());
        EXPECT_STREQ((folder + name).c_str(), log.Path());
        log.Write(L"first");
        log.Write(L"%s", L"second");
        EXPECT_EQ(cases[i].expected, ReadBytes(folder + name));
    }
}

TEST_F(LogFileTest, LineEnds)
{
    struct Case
    {
        const wchar_t* message;
        const char* expected;
    };
    const Case cases[] = {
        {L"abc", "abc\r\n"},         {L"abc\r\n", "abc\r\n"},   // no second line break
        {L"abc\n", "abc\r\n"},                                  // a bare LF becomes CR LF
        {L"a\nb", "a\nb\r\n"},                                  // inner breaks stay
        {L"a\r\nb\n", "a\r\nb\r\n"}, {L"", "\r\n"},           {L"\n", "\r\n"}, {L"abc\r", "abc\r\r\n"},
        {L"abc\n\n", "abc\n\r\n"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::wstring name = L"ends" + std::to_wstring(i) + L".log";
        LogFile log;
        log.SetOptions(0);
        log.Open(folder.c_str(), name.c_str());
        log.Write(L"%s", cases[i].message);
        EXPECT_EQ(Utf8Mark + cases[i].expected, ReadBytes(folder + name));

        LogFile memory;
        memory.SetOptions(LogInMemory);
        memory.WriteText(cases[i].message);
        EXPECT_EQ(cases[i].expected, Utf8(memory.MemoryText().Str()));
    }
}

TEST_F(LogFileTest, PrefixesAndCsv)
{
    struct Case
    {
        unsigned int options;
        const wchar_t* message;
        std::wstring body;   // what follows the prefix
    };
    const Case cases[] = {
        {LogTimestamp, L"abc", L"abc\r\n"},
        {LogTimestamp | LogNoSeconds, L"abc", L"abc\r\n"},
        {LogTimestamp | LogNoColon, L"abc", L"abc\r\n"},
        {LogTimestamp | LogCsv, L"abc", L"\"abc\"\r\n"},
        {LogTimestamp | LogCsv | LogNoSeconds, L"C:\\a b\\c.txt", L"\"C:\\a b\\c.txt\"\r\n"},
        {LogTimestamp | LogCsv, L"say \"hi\"", L"\"say \"\"hi\"\"\"\r\n"},   // quotes doubled
        {LogCsv, L"abc", L"\"abc\"\r\n"},                                    // no prefix without LogTimestamp
        {LogTimestamp | LogEpochMs, L"abc", L"abc\r\n"},
        {LogTimestamp | LogEpochMs | LogCsv, L"abc", L"\"abc\"\r\n"},
        {LogEpochMs, L"abc", L"abc\r\n"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const Case& c = cases[i];
        std::wstring name = L"prefix" + std::to_wstring(i) + L".log";
        LogFile log;
        log.SetOptions(c.options);
        log.Open(folder.c_str(), name.c_str());

        // The clock may move on during the call: accept the line of either
        // reading (and, for the millisecond count, any value in between).
        SYSTEMTIME before, after;
        GetLocalTime(&before);
        log.Write(L"%s", c.message);
        GetLocalTime(&after);
        std::string line = ReadBytes(folder + name);
        ASSERT_EQ(0u, line.find(Utf8Mark));
        line = line.substr(Utf8Mark.size());

        if ((c.options & LogTimestamp) && (c.options & LogEpochMs))
        {
            size_t blank = line.find(' ');
            ASSERT_NE(std::string::npos, blank) << line;
            unsigned long long stamp = _strtoui64(line.substr(0, blank).c_str(), nullptr, 10);
            EXPECT_GE(stamp, ToUnixTime(before, 1)) << line;
            EXPECT_LE(stamp, ToUnixTime(after, 1)) << line;
            EXPECT_EQ(Utf8(c.body), line.substr(blank + 1));
            continue;
        }
        std::string early = Utf8(ExpectedPrefix(c.options, before) + c.body);
        std::string late = Utf8(ExpectedPrefix(c.options, after) + c.body);
        EXPECT_TRUE(line == early || line == late) << "line: " << line << "\nexpected: " << early;
    }
}

TEST_F(LogFileTest, TextOfOutsideOriginIsNeverAFormat)
{
    const wchar_t* path = L"C:\\100%\\a%sb%d%n\\f%%.txt";
    LogFile log;
    log.SetOptions(0);
    log.Open(folder.c_str(), L"percent.log");
    log.Write(L"deleted %s", path);
    log.WriteText(path);
    log.Write(L"%d%%", 50);
    EXPECT_EQ(Utf8Mark + "deleted " + Utf8(path) + "\r\n" + Utf8(path) + "\r\n50%\r\n",
              ReadBytes(folder + L"percent.log"));
}

TEST_F(LogFileTest, Utf8AndUtf16Encodings)
{
    const wchar_t* text = L"Gr\u00FC\u00DFe \u2713 \U0001F600";
    LogFile narrow;
    narrow.SetOptions(0);
    narrow.Open(folder.c_str(), L"utf8.log");
    narrow.Write(L"%s", text);
    EXPECT_EQ(Utf8Mark
                  + "Gr\xC3\xBC\xC3\x9F"
                    "e \xE2\x9C\x93 \xF0\x9F\x98\x80\r\n",
              ReadBytes(folder + L"utf8.log"));

    LogFile wide;
    wide.SetOptions(LogUtf16);
    wide.Open(folder.c_str(), L"utf16.log");
    wide.Write(L"%s", text);
    EXPECT_EQ(Utf16Mark + Utf16Bytes(std::wstring(text) + L"\r\n"), ReadBytes(folder + L"utf16.log"));
}

TEST_F(LogFileTest, LongMessageIsNotCut)
{
    std::wstring message(5000, L'x');
    message += L"end";
    LogFile log;
    log.SetOptions(0);
    log.Open(folder.c_str(), L"long.log");
    log.Write(L"%s", message.c_str());
    EXPECT_EQ(Utf8Mark + Utf8(message) + "\r\n", ReadBytes(folder + L"long.log"));
}

// Open -----------------------------------------------------------------------------

TEST_F(LogFileTest, OpenLeavesNoNewFileButKeepsAnOldOne)
{
    {
        LogFile log;
        log.Open(folder.c_str(), L"never.log");
        EXPECT_STREQ((folder + L"never.log").c_str(), log.Path());
    }
    EXPECT_FALSE(Exists(folder + L"never.log"));

    ASSERT_TRUE(support::WriteFileBytes(folder + L"kept.log", "content\r\n"));
    {
        LogFile log;
        log.Open(folder.c_str(), L"kept.log");
    }
    EXPECT_EQ("content\r\n", ReadBytes(folder + L"kept.log"));

    // Missing folders are made; the file still waits for the first line.
    std::wstring deep = folder + L"one\\two";
    {
        LogFile log;
        log.SetOptions(0);
        log.Open(deep.c_str(), nullptr);   // no trailing backslash, default name
        EXPECT_STREQ((deep + L"\\Log.txt").c_str(), log.Path());
        EXPECT_TRUE(IsFolder(deep.c_str()));
        EXPECT_FALSE(Exists(deep + L"\\Log.txt"));
        log.Write(L"x");
    }
    EXPECT_EQ(Utf8Mark + "x\r\n", ReadBytes(deep + L"\\Log.txt"));
}

TEST_F(LogFileTest, OpenInTheProgramFolder)
{
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    *(wcsrchr(program, L'\\') + 1) = 0;
    std::wstring name = L"FolvaneLogTest-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    LogFile log;
    log.Open(LogFile::ProgramFolder(), name.c_str());
    EXPECT_EQ(std::wstring(program) + name, log.Path());
    EXPECT_FALSE(Exists(std::wstring(program) + name));
}

TEST_F(LogFileTest, TimestampedName)
{
    LogFile log;
    log.SetOptions(LogTimestampedName);
    SYSTEMTIME before, after;
    GetLocalTime(&before);
    log.Open(folder.c_str(), L"Run");
    GetLocalTime(&after);
    auto nameAt = [&](const SYSTEMTIME& t)
    {
        wchar_t name[100];
        wsprintfW(name, L"Run %u.%u.%u %uh%02um%02us.txt", t.wDay, t.wMonth, t.wYear, t.wHour, t.wMinute, t.wSecond);
        return folder + name;
    };
    std::wstring path = log.Path();
    EXPECT_TRUE(path == nameAt(before) || path == nameAt(after)) << Utf8(path);

    LogFile defaultName;
    defaultName.SetOptions(LogTimestampedName);
    defaultName.Open(folder.c_str(), nullptr);
    std::wstring file = defaultName.Path() + folder.size();
    EXPECT_EQ(0u, file.find(L"Log ")) << Utf8(file);
    EXPECT_EQ(file.size() - 4, file.rfind(L"s.txt") + 1) << Utf8(file);
}

TEST_F(LogFileTest, UnusableFolderFallsBackToLocalApplicationData)
{
    wchar_t local[MAX_PATH];
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE));
    std::wstring name = L"FolvaneLogTest-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    std::wstring expected = std::wstring(local) + L"\\" + ProgramName() + L"\\" + name;

    // A file in the way of the folder, and a drive that does not exist.
    ASSERT_TRUE(support::WriteFileBytes(folder + L"blocker", "x"));
    const std::wstring unusable[] = {folder + L"blocker\\sub\\", L"Q:\\folvane-missing\\"};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        LogFile log;
        log.SetOptions(0);
        log.Open(unusable[i].c_str(), name.c_str());
        EXPECT_EQ(expected, log.Path());
        log.Write(L"line %d", static_cast<int>(i));
    }
    EXPECT_EQ(Utf8Mark + "line 0\r\nline 1\r\n", ReadBytes(expected));
    DeleteFileW(expected.c_str());
    RemoveDirectoryW((std::wstring(local) + L"\\" + ProgramName()).c_str());
}

TEST_F(LogFileTest, SecondFailureMakesTheLogInert)
{
    LogFile log;
    log.SetOptions(0);
    log.Open(L"Q:\\folvane-missing\\", L"bad|name?.log");   // no folder takes this name
    EXPECT_STREQ(L"", log.Path());
    log.Write(L"dropped");   // does nothing, and does not fail

    wchar_t local[MAX_PATH];
    if (SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE))
        RemoveDirectoryW((std::wstring(local) + L"\\" + ProgramName()).c_str());
}

// Options --------------------------------------------------------------------------

TEST_F(LogFileTest, LogOffTouchesNothing)
{
    LogFile log;
    log.SetOptions(LogOff | LogTimestamp);
    log.Open(folder.c_str(), L"off.log");
    log.Write(L"nothing");
    log.WriteText(L"nothing");
    EXPECT_FALSE(Exists(folder + L"off.log"));

    LogFile memory;
    memory.SetOptions(LogInMemory);
    memory.Write(L"kept");
    memory.SetOptions(LogInMemory | LogOff);
    memory.Write(L"dropped");
    EXPECT_STREQ(L"kept\r\n", memory.MemoryText().Str());
}

TEST_F(LogFileTest, InMemoryTextKeepsItsNewerHalf)
{
    LogFile log;
    log.SetOptions(LogInMemory);
    log.Open(folder.c_str(), L"memory.log");   // a memory log touches no file
    std::wstring expected;
    for (int i = 0; i < 200; ++i)
    {
        std::wstring line = std::to_wstring(i) + L":" + std::wstring(997, L'a' + i % 26);
        log.Write(L"%s", line.c_str());
        expected += line + L"\r\n";
        if (expected.size() > 65536)
            expected = expected.substr(expected.size() / 2);
        ASSERT_EQ(expected, log.MemoryText().Str()) << "after line " << i;
    }
    EXPECT_LE(log.MemoryText().Length(), 65536);
    EXPECT_FALSE(Exists(folder + L"memory.log"));
}

namespace
{
struct LockedWriter
{
    LogFile* log;
    int thread;
};

DWORD WINAPI WriteLines(void* parameter)
{
    LockedWriter* writer = static_cast<LockedWriter*>(parameter);
    for (int i = 0; i < 100; ++i)
        writer->log->Write(L"thread %d line %03d %s", writer->thread, i,
                           L"................................................");
    return 0;
}
}   // namespace

TEST_F(LogFileTest, LockedLogSerializesThreads)
{
    LogFile log;
    log.SetOptions(LogLocked);
    log.Open(folder.c_str(), L"locked.log");
    LockedWriter writers[4];
    HANDLE threads[4];
    for (int i = 0; i < 4; ++i)
    {
        writers[i] = {&log, i};
        threads[i] = CreateThread(nullptr, 0, WriteLines, &writers[i], 0, nullptr);
        ASSERT_NE(nullptr, threads[i]);
    }
    WaitForMultipleObjects(4, threads, TRUE, INFINITE);
    for (HANDLE thread : threads)
        CloseHandle(thread);

    std::string content = ReadBytes(folder + L"locked.log");
    ASSERT_EQ(0u, content.find(Utf8Mark));
    EXPECT_EQ(std::string::npos, content.find(Utf8Mark, 1));
    int lines[4] = {};
    size_t start = Utf8Mark.size();
    while (start < content.size())
    {
        size_t end = content.find("\r\n", start);
        ASSERT_NE(std::string::npos, end);
        std::string line = content.substr(start, end - start);
        int thread = -1, number = -1;
        ASSERT_EQ(2, sscanf(line.c_str(), "thread %d line %d", &thread, &number)) << line;
        ASSERT_TRUE(thread >= 0 && thread < 4) << line;
        EXPECT_EQ(lines[thread], number) << line;
        EXPECT_EQ(66u, line.size()) << line;
        ++lines[thread];
        start = end + 2;
    }
    for (int count : lines)
        EXPECT_EQ(100, count);
}

// Encryption -----------------------------------------------------------------------

namespace
{
// Decrypts one record of the file format (type 2, length, salt, ciphertext).
std::string DecryptRecord(const std::string& key, const std::string& salt, const std::string& cipher)
{
    HCRYPTPROV provider = 0;
    HCRYPTHASH hash = 0;
    HCRYPTKEY derived = 0;
    std::string plain = cipher;
    EXPECT_TRUE(CryptAcquireContextW(&provider, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT));
    EXPECT_TRUE(CryptCreateHash(provider, CALG_MD5, 0, 0, &hash));
    CryptHashData(hash, reinterpret_cast<const BYTE*>(salt.data()), static_cast<DWORD>(salt.size()), 0);
    CryptHashData(hash, reinterpret_cast<const BYTE*>(key.data()), static_cast<DWORD>(key.size()), 0);
    EXPECT_TRUE(CryptDeriveKey(provider, CALG_RC4, hash, 128 << 16, &derived));
    DWORD length = static_cast<DWORD>(plain.size());
    EXPECT_TRUE(CryptDecrypt(derived, 0, TRUE, 0, reinterpret_cast<BYTE*>(&plain[0]), &length));
    plain.resize(length);
    CryptDestroyKey(derived);
    CryptDestroyHash(hash);
    CryptReleaseContext(provider, 0);
    return plain;
}

struct Record
{
    DWORD type;
    std::string salt;
    std::string cipher;
};

std::vector<Record> ParseRecords(const std::string& bytes, size_t start)
{
    std::vector<Record> records;
    while (start + 8 + LogFile::SaltLength <= bytes.size())
    {
        DWORD header[2];
        memcpy(header, bytes.data() + start, 8);
        Record record;
        record.type = header[0];
        record.salt = bytes.substr(start + 8, LogFile::SaltLength);
        record.cipher = bytes.substr(start + 8 + LogFile::SaltLength, header[1]);
        records.push_back(record);
        start += 8 + LogFile::SaltLength + header[1];
    }
    EXPECT_EQ(bytes.size(), start) << "trailing bytes after the last record";
    return records;
}
}   // namespace

TEST_F(LogFileTest, EncryptedRecordsDecryptWithTheCallersKey)
{
    const std::string key = "caller's key material \x01\x02";
    struct Case
    {
        unsigned int options;
        std::string mark;
        std::string plain;   // the line's bytes
    };
    const Case cases[] = {
        {LogEncrypt, Utf8Mark, "secret \xC3\xBC line\r\n"},
        {LogEncrypt | LogUtf16, Utf16Mark, Utf16Bytes(L"secret \u00FC line\r\n")},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::wstring name = L"crypt" + std::to_wstring(i) + L".log";
        LogFile log;
        log.SetOptions(cases[i].options);
        ASSERT_EQ(1, log.SetKeyMaterial(key.data(), static_cast<unsigned int>(key.size())));
        log.Open(folder.c_str(), name.c_str());
        log.Write(L"secret \u00FC line");
        log.Write(L"secret \u00FC line");

        std::string bytes = ReadBytes(folder + name);
        ASSERT_EQ(0u, bytes.find(cases[i].mark));   // the mark stays in clear
        EXPECT_EQ(std::string::npos, bytes.find("secret"));
        std::vector<Record> records = ParseRecords(bytes, cases[i].mark.size());
        ASSERT_EQ(2u, records.size());
        for (const Record& record : records)
        {
            EXPECT_EQ(2u, record.type);
            EXPECT_EQ(cases[i].plain.size(), record.cipher.size());   // RC4 keeps the length
            EXPECT_EQ(cases[i].plain, DecryptRecord(key, record.salt, record.cipher));
        }
        // Equal lines do not share a key stream.
        EXPECT_NE(records[0].salt, records[1].salt);
        EXPECT_NE(records[0].cipher, records[1].cipher);
    }
}

TEST_F(LogFileTest, EncryptionWithoutKeyMaterialWritesNothing)
{
    LogFile log;
    log.SetOptions(LogEncrypt);
    log.Open(folder.c_str(), L"nokey.log");
    log.Write(L"secret");
    EXPECT_FALSE(Exists(folder + L"nokey.log"));

    // Key material that was removed again is gone as well.
    LogFile removed;
    removed.SetOptions(LogEncrypt);
    ASSERT_EQ(1, removed.SetKeyMaterial("k", 1));
    ASSERT_EQ(1, removed.SetKeyMaterial(nullptr, 0));
    removed.Open(folder.c_str(), L"removed.log");
    removed.Write(L"secret");
    EXPECT_FALSE(Exists(folder + L"removed.log"));
}

// A verified log, whole lines and taking a line back ---------------------------------

namespace
{
std::wstring FallbackFor(const wchar_t* name)
{
    wchar_t local[MAX_PATH];
    SHGetSpecialFolderPathW(nullptr, local, CSIDL_LOCAL_APPDATA, FALSE);
    return std::wstring(local) + L"\\" + ProgramName() + L"\\" + name;
}
}

TEST_F(LogFileTest, AVerifiedLogIsOnlyTheFoldersOwnFile)
{
    const std::wstring name = L"FolvaneVerified-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    const std::wstring fallback = FallbackFor(name.c_str());
    support::WriteFileBytes(folder + L"outside.txt", "outside");
    enum Kind
    {
        Missing,
        Own,
        HardLink,
        SymbolicLink,
        NoFolder
    };
    const struct
    {
        Kind kind;
        bool inFolder;
    } cases[] = {{Missing, true}, {Own, true}, {HardLink, false}, {SymbolicLink, false}, {NoFolder, false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "case " << c.kind);
        DeleteFileW(fallback.c_str());
        const std::wstring path = folder + name;
        DeleteFileW(path.c_str());
        if (c.kind == Own)
            ASSERT_TRUE(support::WriteFileBytes(path, Utf8Mark + "old\r\n"));
        if (c.kind == HardLink)
            ASSERT_TRUE(CreateHardLinkW(path.c_str(), (folder + L"outside.txt").c_str(), nullptr));
        if (c.kind == SymbolicLink && !support::MakeFileLink(path, folder + L"outside.txt"))
            continue;   // no file links here
        LogFile log;
        log.SetOptions(LogVerified);
        log.Open(c.kind == NoFolder ? nullptr : folder.c_str(), name.c_str());
        EXPECT_EQ(c.inFolder ? path : fallback, log.Path());
        EXPECT_EQ(1, log.AppendLine(L"line", nullptr));
        log.Close();
        EXPECT_EQ("outside", ReadBytes(folder + L"outside.txt"));
        EXPECT_EQ(Utf8Mark + (c.kind == Own ? "old\r\n" : "") + "line\r\n", ReadBytes(log.Path()));
        if (c.kind == SymbolicLink)
            support::RunUnixScript("rm -f \"$2\"; touch \"$1\"", {path}, folder + L"rm.done");
        DeleteFileW(path.c_str());
    }
    DeleteFileW(fallback.c_str());
    RemoveDirectoryW(fallback.substr(0, fallback.rfind(L'\\')).c_str());
}

namespace
{
// Appends `bytes` at the file's end as a writer that takes no lock does.
bool AppendUnlocked(const std::wstring& path, const std::string& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    OVERLAPPED atEnd = {};
    atEnd.Offset = atEnd.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    const bool ok =
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, &atEnd) && written == bytes.size();
    CloseHandle(file);
    return ok;
}
}

TEST_F(LogFileTest, ALineIsTakenBackOnlyWhileNothingFollowsIt)
{
    const std::wstring path = folder + L"back.log";
    LogFile log;
    log.SetOptions(LogVerified);
    log.Open(folder.c_str(), L"back.log");
    LogLine first, second;
    ASSERT_EQ(1, log.AppendLine(L"first", &first));
    EXPECT_EQ(0u, first.start);
    EXPECT_EQ(Utf8Mark.size() + 7, first.end);
    EXPECT_EQ(1, log.TakeBack(first));
    EXPECT_EQ("", ReadBytes(path)) << "the mark goes with the only line";

    ASSERT_EQ(1, log.AppendLine(L"kept", nullptr));
    ASSERT_EQ(1, log.AppendLine(L"second", &second));
    ASSERT_TRUE(AppendUnlocked(path, "other writer\r\n"));
    EXPECT_EQ(0, log.TakeBack(second)) << "a line of another writer follows";
    EXPECT_EQ(Utf8Mark + "kept\r\nsecond\r\nother writer\r\n", ReadBytes(path));
    ASSERT_EQ(1, log.AppendLine(L"third", nullptr));
    EXPECT_EQ(Utf8Mark + "kept\r\nsecond\r\nother writer\r\nthird\r\n", ReadBytes(path));
}

namespace
{
struct Appender
{
    std::wstring folder;
    HANDLE done;
};

DWORD WINAPI AppendFromOtherLog(void* context)
{
    Appender* appender = static_cast<Appender*>(context);
    LogFile other;
    other.SetOptions(LogVerified);
    other.Open(appender->folder.c_str(), L"held.log");
    other.AppendLine(L"other", nullptr);
    SetEvent(appender->done);
    return 0;
}
}

// From a line until it is kept or taken back, no other LogFile appends: the
// line can always be taken back, and the other line follows afterwards.
TEST_F(LogFileTest, ALineHoldsTheAppendLockUntilItIsKeptOrTakenBack)
{
    const std::wstring path = folder + L"held.log";
    for (int takeBack = 0; takeBack < 2; ++takeBack)
    {
        SCOPED_TRACE(takeBack ? "taken back" : "kept");
        DeleteFileW(path.c_str());
        LogFile log;
        log.SetOptions(LogVerified);
        log.Open(folder.c_str(), L"held.log");
        ASSERT_EQ(1, log.AppendLine(L"first", nullptr));
        LogLine where;
        ASSERT_EQ(1, log.AppendLine(L"line", &where));
        Appender appender = {folder, CreateEventW(nullptr, TRUE, FALSE, nullptr)};
        HANDLE thread = CreateThread(nullptr, 0, AppendFromOtherLog, &appender, 0, nullptr);
        ASSERT_NE(thread, nullptr);
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(appender.done, 300)) << "the other log appended meanwhile";
        EXPECT_EQ(Utf8Mark + "first\r\nline\r\n", ReadBytes(path));
        if (takeBack)
            EXPECT_EQ(1, log.TakeBack(where));
        else
            log.KeepLine(where);
        EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(appender.done, 10000));
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        CloseHandle(appender.done);
        EXPECT_EQ(Utf8Mark + "first\r\n" + (takeBack ? "" : "line\r\n") + "other\r\n", ReadBytes(path));
    }
}

// A log whose last line lacks its line end gets one before the first new
// line, which then still goes back alone.
TEST_F(LogFileTest, ALastLineWithoutItsEndGetsOneFirst)
{
    const struct
    {
        const char* name;
        unsigned int options;
        std::string before;
        std::string after;
    } cases[] = {
        {"UTF-8, no line end", LogVerified, Utf8Mark + "old", Utf8Mark + "old\r\nnew\r\n"},
        {"UTF-8, a bare LF", LogVerified, Utf8Mark + "old\n", Utf8Mark + "old\nnew\r\n"},
        {"UTF-8, whole", LogVerified, Utf8Mark + "old\r\n", Utf8Mark + "old\r\nnew\r\n"},
        {"only the mark", LogVerified, Utf8Mark, Utf8Mark + "new\r\n"},
        {"no mark, no line end", LogVerified, "old", "old\r\nnew\r\n"},
        {"not held", 0, Utf8Mark + "old", Utf8Mark + "old\r\nnew\r\n"},
        {"UTF-16, no line end", LogVerified | LogUtf16, Utf16Mark + Utf16Bytes(L"old"),
         Utf16Mark + Utf16Bytes(L"old\r\nnew\r\n")},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::wstring path = folder + L"end.log";
        ASSERT_TRUE(support::WriteFileBytes(path, c.before));
        {
            LogFile log;
            log.SetOptions(c.options);
            log.Open(folder.c_str(), L"end.log");
            EXPECT_EQ(1, log.AppendLine(L"new", nullptr));
            LogLine where;
            EXPECT_EQ(1, log.AppendLine(L"next", &where));
            EXPECT_EQ(1, log.TakeBack(where));
        }
        EXPECT_EQ(c.after, ReadBytes(path));
        if (c.options & LogVerified)
        {
            // Taken back, the first new line leaves the added line end.
            ASSERT_TRUE(support::WriteFileBytes(path, c.before));
            LogFile log;
            log.SetOptions(c.options);
            log.Open(folder.c_str(), L"end.log");
            LogLine where;
            EXPECT_EQ(1, log.AppendLine(L"new", &where));
            EXPECT_EQ(1, log.TakeBack(where));
            EXPECT_EQ(1, log.AppendLine(L"new", nullptr));
            log.Close();
            EXPECT_EQ(c.after, ReadBytes(path));
        }
        DeleteFileW(path.c_str());
    }
}

// A verified log's folders are used only where their handles show plain
// folders at exactly their paths; a link to a folder elsewhere (the given
// folder, a folder above it, the fallback's program folder) leads nowhere.
TEST_F(LogFileTest, AVerifiedLogFollowsNoFolderLink)
{
    const std::wstring name = L"FolvaneFolders-" + std::to_wstring(GetCurrentProcessId()) + L".log";
    const std::wstring fallback = FallbackFor(name.c_str());
    const std::wstring programFolder = fallback.substr(0, fallback.rfind(L'\\'));
    const std::wstring outside = folder + L"outside";
    const std::wstring real = folder + L"real";
    ASSERT_TRUE(CreateDirectoryW(outside.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(real.c_str(), nullptr));
    support::RemoveTree(programFolder);
    enum Kind
    {
        Plain,
        FolderLink,
        LinkAbove,
        FallbackLink
    };
    const struct
    {
        Kind kind;
        const char* name;
    } cases[] = {{Plain, "a plain folder"},
                 {FolderLink, "the folder is a link"},
                 {LinkAbove, "a folder above it is a link"},
                 {FallbackLink, "the folder and the fallback's program folder are links"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::wstring given = real;
        if (c.kind == FolderLink || c.kind == FallbackLink)
        {
            given = folder + L"linked";
            ASSERT_TRUE(support::MakeFolderLink(given, outside));
        }
        if (c.kind == LinkAbove)
        {
            ASSERT_TRUE(support::MakeFolderLink(folder + L"above", folder));
            given = folder + L"above\\real";
        }
        if (c.kind == FallbackLink)
            ASSERT_TRUE(support::MakeFolderLink(programFolder, outside));
        LogFile log;
        log.SetOptions(LogVerified);
        log.Open(given.c_str(), name.c_str());
        const std::wstring expected = c.kind == Plain ? given + L"\\" + name
            : c.kind == FallbackLink                  ? std::wstring()
                                                      : fallback;
        EXPECT_EQ(expected, log.Path());
        EXPECT_EQ(c.kind == FallbackLink ? 0 : 1, log.AppendLine(L"line", nullptr));
        log.Close();
        if (!expected.empty())
            EXPECT_EQ(Utf8Mark + "line\r\n", ReadBytes(expected));
        EXPECT_FALSE(Exists(outside + L"\\" + name)) << "a log through a link";
        EXPECT_FALSE(Exists(real + L"\\" + name) && c.kind != Plain) << "a log through a link above";
        support::RunUnixScript(
            "for p in \"$2\" \"$3\" \"$4\"; do [ -L \"$p\" ] && rm -f \"$p\"; done; rm -f \"$5\"; touch \"$1\"",
            {folder + L"linked", folder + L"above", programFolder, real + L"\\" + name}, folder + L"rm.done");
        DeleteFileW((folder + L"rm.done").c_str());
        if (!support::RunningOnWine())
        {
            // A junction goes as itself; what it points to stays.
            RemoveDirectoryW((folder + L"linked").c_str());
            RemoveDirectoryW((folder + L"above").c_str());
            DeleteFileW((real + L"\\" + name).c_str());
        }
        DeleteFileW(fallback.c_str());
        RemoveDirectoryW(programFolder.c_str());
    }
}

TEST_F(LogFileTest, UnpairedSurrogatesAreWrittenAsEscapes)
{
    LogFile log;
    log.SetOptions(0);
    log.Open(folder.c_str(), L"names.log");
    const wchar_t lone[] = {L'a', 0xD800, L'b', 0};
    const wchar_t other[] = {L'a', 0xDC01, L'b', 0};
    const wchar_t pair[] = {L'a', 0xD83D, 0xDE00, L'b', 0};
    log.Write(L"%s", lone);
    log.Write(L"%s", other);
    log.Write(L"%s", pair);
    EXPECT_EQ(Utf8Mark
                  + "a\\uD800b\r\na\\uDC01b\r\na\xF0\x9F\x98\x80"
                    "b\r\n",
              ReadBytes(folder + L"names.log"));
}
