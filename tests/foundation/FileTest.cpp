/*
 * Tests how a File object opens, writes, seeks, sizes and maps real files on disk, with direct
 * Win32 calls as an independent witness. A typical test acts through the File, closes it and then
 * checks from outside: ReadAll compares the bytes left on disk, and NotHeldOpen tells whether a
 * handle is still open. The close has to come first where the file was opened without sharing,
 * since a second open would be refused. Operations report success as 1 and failure as 0, while
 * Map, View, Handle and Size return the value itself.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <winioctl.h>

#include <string>
#include <vector>

#include "foundation/File.h"
#include "support/TestSupport.h"

namespace
{
using support::Exists;
using support::RunningOnWine;

// The whole file, or "<missing>" when it cannot be opened.
std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    // An empty file gives "" and an absent one "<missing>", so the tests can tell a truncated file
    // from one that was never created.
    return support::ReadFileBytes(path, bytes) ? bytes : "<missing>";
}

// Nobody holds the file open: an exclusive open succeeds.
bool NotHeldOpen(const std::wstring& path)
{
    // Share mode 0 makes this open fail while another handle has the file open for reading or
    // writing. It also fails when the file does not exist, so a true result proves both that the
    // file is there and that nobody holds it.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // The probe is itself an exclusive open; left open, it would block the test's next access to
    // the same file.
    CloseHandle(h);
    return true;
}

// A fresh folder below the temporary folder for one test, removed afterwards.
class FileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        folder = support::MakeTestFolder(L"FileTest");
        // A fatal failure in SetUp keeps the test body from running without a folder.
        ASSERT_FALSE(folder.empty()) << "error " << GetLastError();
    }

    void TearDown() override { support::RemoveTree(folder); }

    std::wstring Path(const wchar_t* name) const { return folder + L"\\" + name; }

    std::wstring folder;
};
}

// Open and Close ----------------------------------------------------------------------

TEST_F(FileTest, OpenFollowsTheModeTable)
{
    struct Row
    {
        unsigned int mode;
        bool existing;       // the file is there before Open
        int opened;          // result of Open
        const char* after;   // content afterwards without the probe byte ("<missing>": absent)
        bool canRead;
        bool canWrite;   // a probe byte "x" is appended when writing works
    };
    // Example: OpenWrite on an absent file creates it empty, the probe read is refused, the probe
    // byte is written, and the file ends as "x". With the file present the same mode keeps "old"
    // and ends as "oldx", whereas CreateWrite empties it first and ends as "x".
    const Row rows[] = {
        {ReadExisting, true, 1, "old", true, false},     {ReadExisting, false, 0, "<missing>", false, false},
        {CreateWrite, true, 1, "", false, true},         {CreateWrite, false, 1, "", false, true},
        {WriteExisting, true, 1, "old", false, true},    {WriteExisting, false, 0, "<missing>", false, false},
        {OpenWrite, true, 1, "old", false, true},        {OpenWrite, false, 1, "", false, true},
        {OpenReadWrite, true, 1, "old", true, true},     {OpenReadWrite, false, 1, "", true, true},
        {ReadWriteExisting, true, 1, "old", true, true}, {ReadWriteExisting, false, 0, "<missing>", false, false},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i << ", mode " << rows[i].mode);
        const Row& row = rows[i];
        std::wstring path = Path(L"mode.txt");
        // All rows share one file name. Without the delete, row 1, which needs the file absent,
        // would find the "old" that row 0 left behind.
        DeleteFileW(path.c_str());
        if (row.existing)
            ASSERT_TRUE(support::WriteFileBytes(path, "old"));

        File file;
        // DeleteFileW above may itself have left ERROR_FILE_NOT_FOUND. Overwriting it means the
        // code checked below must come from Open.
        SetLastError(0xdeadbeef);
        EXPECT_EQ(row.opened, file.Open(path.c_str(), row.mode, FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ));
        EXPECT_EQ(row.opened, file.IsOpen());
        if (!row.opened)
        {
            EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
            EXPECT_EQ(nullptr, file.Handle());   // never INVALID_HANDLE_VALUE
        }
        else
        {
            char byte;
            DWORD got = 0;
            // This tests the access right, not the content: reading an empty file with read access
            // succeeds with 0 bytes, as in the row where OpenReadWrite creates the file.
            EXPECT_EQ(row.canRead, ReadFile(file.Handle(), &byte, 1, &got, nullptr) != 0);
            // Moves to the end so that the probe byte is appended. In "old" the read above may
            // have advanced the position to 1, and writing there would give "oxd" instead of
            // "oldx".
            EXPECT_EQ(1, file.Seek(FILE_END, 0, 0));
            EXPECT_EQ(row.canWrite ? 1 : 0, file.Write(1, "x"));
        }
        // Runs for failed opens too. An open handle without delete sharing would also make
        // DeleteFileW fail in the next row.
        file.Close();
        EXPECT_EQ(std::string(row.after) + (row.canWrite ? "x" : ""), ReadAll(path));
    }
}

TEST_F(FileTest, UnknownModeClosesWhatWasOpen)
{
    std::wstring path = Path(L"held.txt");
    File file;
    ASSERT_EQ(1, file.Open(path.c_str(), CreateWrite, 0, 0));
    EXPECT_FALSE(NotHeldOpen(path));

    // The old file is given up even though the new open is rejected, so a caller cannot fall back
    // on it after a failed Open.
    EXPECT_EQ(0, file.Open(path.c_str(), 6, 0, 0));
    EXPECT_EQ(0, file.IsOpen());
    EXPECT_TRUE(NotHeldOpen(path));
    EXPECT_EQ(0, file.Close());   // nothing left to close
}

TEST_F(FileTest, OpenClosesThePreviousFileFirst)
{
    std::wstring first = Path(L"first.txt");
    std::wstring second = Path(L"second.txt");
    File file;
    ASSERT_EQ(1, file.Open(first.c_str(), CreateWrite, 0, 0));
    // No Close in between: the second Open has to release the first file by itself.
    ASSERT_EQ(1, file.Open(second.c_str(), CreateWrite, 0, 0));
    EXPECT_TRUE(NotHeldOpen(first));
    EXPECT_FALSE(NotHeldOpen(second));
    // A failing open leaves the object closed as well.
    EXPECT_EQ(0, file.Open(Path(L"missing.txt").c_str(), ReadExisting, 0, 0));
    EXPECT_TRUE(NotHeldOpen(second));
}

TEST_F(FileTest, CloseReportsWhetherAnythingWasOpenAndDestructorCloses)
{
    std::wstring path = Path(L"close.txt");
    {
        File file;
        EXPECT_EQ(0, file.Close());
        ASSERT_EQ(1, file.Open(path.c_str(), CreateWrite, 0, 0));
        EXPECT_EQ(1, file.Close());
        EXPECT_EQ(0, file.Close());
        // Left open on purpose, so that only the destructor at the end of this block can release
        // the file.
        ASSERT_EQ(1, file.Open(path.c_str(), OpenReadWrite, 0, 0));
        EXPECT_FALSE(NotHeldOpen(path));
    }
    EXPECT_TRUE(NotHeldOpen(path));
}

TEST_F(FileTest, AttachedHandlesAreClosedAndDetachedOnesAreNot)
{
    std::wstring path = Path(L"attach.txt");
    // Opened without sharing, so NotHeldOpen stays false for as long as this raw handle is open,
    // whoever owns it.
    HANDLE raw = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, raw);
    {
        File file;
        // The value a failed CreateFileW returns is refused, so it never counts as an open file.
        EXPECT_EQ(0, file.Attach(INVALID_HANDLE_VALUE));
        EXPECT_EQ(1, file.Attach(raw));
        EXPECT_EQ(1, file.Write(3, "abc"));
        EXPECT_EQ(raw, file.Detach());
        EXPECT_EQ(0, file.IsOpen());
    }
    // Still open after the owner went: the handle was given up, not closed.
    EXPECT_FALSE(NotHeldOpen(path));
    {
        File file;
        // Attaching passes ownership again, and the destructor closes the handle. The test must
        // not close raw itself afterwards.
        file.Attach(raw);
    }
    EXPECT_TRUE(NotHeldOpen(path));
    std::string bytes;
    ASSERT_TRUE(support::ReadFileBytes(path, bytes));
    EXPECT_EQ("abc", bytes);
}

// Writing -------------------------------------------------------------------------------

TEST_F(FileTest, WritesLandOnDiskWithTheirMarks)
{
    struct Row
    {
        // A plain function pointer, so the lambdas in the table cannot capture anything and get
        // the file as their argument.
        int (*write)(File&);
        // Compared as a C string, so an expected value cannot contain a zero byte.
        const char* expected;
    };
    // Writing 0 bytes counts as success, even from a null pointer, and leaves the file empty. The
    // last expected string is split in two because a and b are hex digits: in one literal they
    // would be read as part of the \xBF escape.
    const Row rows[] = {
        {[](File& f) { return f.WriteUtf16Mark(); }, "\xFF\xFE"},
        {[](File& f) { return f.WriteUtf8Mark(); }, "\xEF\xBB\xBF"},
        {[](File& f) { return f.Write(5, "hello"); }, "hello"},
        {[](File& f) { return f.Write(0, "hello"); }, ""},
        {[](File& f) { return f.Write(0, nullptr); }, ""},
        {[](File& f) { return f.WriteUtf8Mark() && f.Write(2, "ab") ? 1 : 0; },
         "\xEF\xBB\xBF"
         "ab"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        std::wstring path = Path(L"write.bin");
        File file;
        // CreateWrite empties the file left by the previous row, so each row's bytes are compared
        // alone.
        ASSERT_EQ(1, file.Open(path.c_str(), CreateWrite, 0, 0));
        EXPECT_EQ(1, rows[i].write(file));
        file.Close();
        EXPECT_EQ(std::string(rows[i].expected), ReadAll(path));
    }
}

TEST_F(FileTest, WriteExReportsTheCountAndPassesTheOverlappedRecord)
{
    std::wstring path = Path(L"writeex.bin");
    ASSERT_TRUE(support::WriteFileBytes(path, "0123456789"));
    File file;
    ASSERT_EQ(1, file.Open(path.c_str(), WriteExisting, 0, 0));

    DWORD written = 0xdeadbeef;
    EXPECT_EQ(1, file.WriteEx(3, &written, "abc", nullptr));
    EXPECT_EQ(3u, written);

    // On a handle opened for synchronous use the record gives the position.
    OVERLAPPED at = {};
    // The first write left the position at 3, but the record puts this one at 8. Four bytes from 8
    // overwrite "89" and extend the file from 10 to 12 bytes, giving "abc34567WXYZ".
    at.Offset = 8;
    written = 0;
    EXPECT_EQ(1, file.WriteEx(4, &written, "WXYZ", &at));
    EXPECT_EQ(4u, written);
    file.Close();
    EXPECT_EQ("abc34567WXYZ", ReadAll(path));
}

TEST_F(FileTest, WritesFailWithoutAFileOrWithoutWriteAccess)
{
    File closed;
    EXPECT_EQ(0, closed.Write(1, "x"));
    EXPECT_EQ(0, closed.WriteUtf8Mark());
    // Starts out nonzero to show that WriteEx sets the count to 0 even when there is no file to
    // write to.
    DWORD written = 0xdeadbeef;
    EXPECT_EQ(0, closed.WriteEx(1, &written, "x", nullptr));
    EXPECT_EQ(0u, written);

    std::wstring path = Path(L"readonly-access.txt");
    ASSERT_TRUE(support::WriteFileBytes(path, "keep"));
    File reader;
    ASSERT_EQ(1, reader.Open(path.c_str(), ReadExisting, 0, FILE_SHARE_READ));
    SetLastError(0xdeadbeef);
    EXPECT_EQ(0, reader.Write(3, "new"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    reader.Close();
    EXPECT_EQ("keep", ReadAll(path));
}

// Size, Seek, Truncate, Flush -----------------------------------------------------------

TEST_F(FileTest, SeekMovesFromEachOriginAndTruncateCuts)
{
    std::wstring path = Path(L"seek.txt");
    ASSERT_TRUE(support::WriteFileBytes(path, "0123456789"));
    File file;
    ASSERT_EQ(1, file.Open(path.c_str(), ReadWriteExisting, 0, 0));
    EXPECT_EQ(10u, file.Size());

    // The steps give "01a3456789" with the position at 3, then skip one byte and give
    // "01a3b56789", then append for "01a3b56789c", which is 11 bytes long.
    EXPECT_EQ(1, file.Seek(FILE_BEGIN, 2, 0));
    EXPECT_EQ(1, file.Write(1, "a"));
    EXPECT_EQ(1, file.Seek(FILE_CURRENT, 1, 0));
    EXPECT_EQ(1, file.Write(1, "b"));
    EXPECT_EQ(1, file.Seek(FILE_END, 0, 0));
    EXPECT_EQ(1, file.Write(1, "c"));
    // The two numbers are the low and high halves of one 64-bit distance, so a negative move needs
    // -1 as its high half. Three back from 11 is 8, where Truncate cuts off "89c".
    EXPECT_EQ(1, file.Seek(FILE_END, -3, -1));
    EXPECT_EQ(1, file.Truncate());
    EXPECT_EQ(8u, file.Size());
    EXPECT_EQ(1, file.Flush());

    SetLastError(0xdeadbeef);
    EXPECT_EQ(0, file.Seek(FILE_BEGIN, -5, -1));   // before the start
    EXPECT_EQ(static_cast<DWORD>(ERROR_NEGATIVE_SEEK), GetLastError());
    file.Close();
    EXPECT_EQ("01a3b567", ReadAll(path));

    // With the file closed, the same calls that worked above report 0.
    EXPECT_EQ(0, file.Seek(FILE_BEGIN, 0, 0));
    EXPECT_EQ(0, file.Truncate());
    EXPECT_EQ(0, file.Flush());
}

TEST_F(FileTest, SizeAndSeekUseBothHalves)
{
    std::wstring path = Path(L"large.bin");
    File file;
    ASSERT_EQ(1, file.Open(path.c_str(), CreateWrite, 0, 0));
    DWORD returned = 0;
    // A sparse file lets the size pass 4 GiB without using that much disk space. Under Wine the
    // test goes on even if the request is refused.
    const bool sparse =
        DeviceIoControl(file.Handle(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr) != 0;
    if (!sparse && !RunningOnWine())
        GTEST_SKIP() << "the temporary folder's file system has no sparse files";

    // 4 GiB + 16 bytes, and a position whose low half is 0xFFFFFFFF.
    ASSERT_EQ(1, file.Seek(FILE_BEGIN, 16, 1));
    // Seeking past the end does not change the size by itself. Truncate sets the end of the file
    // at the current position, so here it grows the file.
    ASSERT_EQ(1, file.Truncate());
    EXPECT_EQ(0x100000010ull, file.Size());
    // The low half -1 with high half 0 means 4 GiB minus 1, not one byte before the start.
    // SetFilePointer returns this same low value on failure, so success cannot be judged from it
    // alone.
    EXPECT_EQ(1, file.Seek(FILE_BEGIN, -1, 0));   // 0xFFFFFFFF is a valid position
    LARGE_INTEGER zero = {};
    LARGE_INTEGER position = {};
    // A move by zero from the current position reads that position back without relying on File.
    ASSERT_TRUE(SetFilePointerEx(file.Handle(), zero, &position, FILE_CURRENT));
    EXPECT_EQ(0xFFFFFFFFll, position.QuadPart);
    ASSERT_EQ(1, file.Seek(FILE_BEGIN, 0, 0));
    ASSERT_EQ(1, file.Truncate());
    EXPECT_EQ(0u, file.Size());
}

// Mapping -------------------------------------------------------------------------------

TEST_F(FileTest, MapShowsTheFileAndReadOnlyModeMapsReadOnly)
{
    std::wstring path = Path(L"map.txt");
    ASSERT_TRUE(support::WriteFileBytes(path, "mapped bytes"));
    File file;
    ASSERT_EQ(1, file.Open(path.c_str(), ReadExisting, 0, FILE_SHARE_READ));
    // All zeros map the whole file from its start.
    const char* view = static_cast<const char*>(file.Map(0, 0, 0, 0));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(view, file.View());
    EXPECT_EQ(0, memcmp(view, "mapped bytes", 12));

    MEMORY_BASIC_INFORMATION region;
    // Asks the system for the page protection, since trying a write on a read-only view would
    // fault.
    ASSERT_NE(0u, VirtualQuery(view, &region, sizeof(region)));
    EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), region.Protect);

    // Close also drops the view, so the pointer in view must not be used from here on.
    EXPECT_EQ(1, file.Close());
    EXPECT_EQ(nullptr, file.View());
    EXPECT_TRUE(NotHeldOpen(path));
}

TEST_F(FileTest, MapForWritingGrowsTheFileAndReplacesTheView)
{
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    // A view's offset must be a multiple of this granularity. Using exactly one unit means that
    // the failing Map below is refused for its range and not for its alignment.
    const DWORD granularity = system.dwAllocationGranularity;

    std::wstring path = Path(L"mapwrite.bin");
    File file;
    ASSERT_EQ(1, file.Open(path.c_str(), OpenReadWrite, 0, 0));
    // The file was just created empty; asking for a 16-byte mapping extends it to 16 bytes.
    char* view = static_cast<char*>(file.Map(0, 0, 16, 0));
    ASSERT_NE(nullptr, view);
    EXPECT_EQ(16u, file.Size());
    memcpy(view, "written via map!", 16);

    // The mapping is made once, with its first size; a later view of it
    // replaces the earlier one.
    EXPECT_EQ(nullptr, file.Map(granularity, 0, 4, 0));   // beyond the 16-byte mapping
    EXPECT_EQ(0, file.IsOpen());                          // a failed Map closes everything
    // Bytes written through the view reach the file even though a failed Map, not an explicit
    // Close, ended its use.
    EXPECT_EQ("written via map!", ReadAll(path));

    // Eight bytes longer than one granularity unit, so the second view, at offset granularity,
    // covers exactly the "SECOND!!" tail.
    std::string big(granularity + 8, '.');
    memcpy(&big[granularity], "SECOND!!", 8);
    ASSERT_TRUE(support::WriteFileBytes(path, big));
    ASSERT_EQ(1, file.Open(path.c_str(), ReadWriteExisting, 0, 0));
    char* first = static_cast<char*>(file.Map(0, 0, 0, 0));   // a mapping of the whole file
    ASSERT_NE(nullptr, first);
    char* second = static_cast<char*>(file.Map(granularity, 0, 8, 0));
    ASSERT_NE(nullptr, second);
    EXPECT_EQ(second, file.View());
    EXPECT_EQ(0, memcmp(second, "SECOND!!", 8));
    MEMORY_BASIC_INFORMATION region;
    // The system may place the second view at the address the first one freed. The old address can
    // only be checked for being free when the two differ.
    if (first != second)
    {
        ASSERT_NE(0u, VirtualQuery(first, &region, sizeof(region)));
        EXPECT_EQ(static_cast<DWORD>(MEM_FREE), region.State);   // the first view is gone
    }
    file.Close();
    EXPECT_TRUE(NotHeldOpen(path));
}

TEST_F(FileTest, MapOfAnEmptyFileFailsAndClosesTheFile)
{
    std::wstring path = Path(L"empty.bin");
    ASSERT_TRUE(support::WriteFileBytes(path, ""));
    File file;
    ASSERT_EQ(1, file.Open(path.c_str(), ReadExisting, 0, 0));
    // Windows cannot create a mapping of size zero, and zero here means the file's own size, which
    // is 0.
    EXPECT_EQ(nullptr, file.Map(0, 0, 0, 0));
    EXPECT_EQ(0, file.IsOpen());
    EXPECT_EQ(nullptr, file.View());
    EXPECT_TRUE(NotHeldOpen(path));
    EXPECT_EQ(0, file.Close());
}

TEST_F(FileTest, MapOpensANamedMappingWithTheGivenAccess)
{
    wchar_t name[64];
    // The process id keeps test runs going on at the same time from sharing a mapping. The name
    // takes at most 33 characters, 23 of text and 10 digits, so it fits the buffer.
    wsprintfW(name, L"FolvaneFileTestMapping-%lu", GetCurrentProcessId());
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file instead of a disk file. The
    // handle must stay open until File has opened the name, which disappears with the mapping.
    HANDLE shared = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, name);
    ASSERT_NE(nullptr, shared);
    void* writer = MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, 0);
    ASSERT_NE(nullptr, writer);
    // Seven bytes include the terminating zero, which the string comparison below needs.
    memcpy(writer, "shared", 7);

    {
        File file;   // no file needed for a named mapping
        const char* view = static_cast<const char*>(file.Map(0, 0, 0, 0, name, FILE_MAP_READ));
        ASSERT_NE(nullptr, view);
        EXPECT_STREQ("shared", view);
        MEMORY_BASIC_INFORMATION region;
        // The mapping itself is read-write and has a writable view, so read-only pages here come
        // from the access passed to Map.
        ASSERT_NE(0u, VirtualQuery(view, &region, sizeof(region)));
        EXPECT_EQ(static_cast<DWORD>(PAGE_READONLY), region.Protect);
    }
    {
        File file;
        EXPECT_EQ(nullptr, file.Map(0, 0, 0, 0, L"FolvaneFileTestNoSuchMapping", FILE_MAP_READ));
        EXPECT_EQ(0, file.IsOpen());
    }
    UnmapViewOfFile(writer);
    CloseHandle(shared);
}
