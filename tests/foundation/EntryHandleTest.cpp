#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/EntryHandle.h"
#include "support/TestSupport.h"

namespace
{

std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::string Read(const std::wstring& path)
{
    std::string bytes;
    return support::ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
}

std::wstring FullPath(const std::wstring& path)
{
    wchar_t full[MAX_PATH];
    const DWORD length = GetFullPathNameW(path.c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : path;
}

// The short 8.3 form of an existing `path`, or `path` where there is none.
std::wstring ShortForm(const std::wstring& path)
{
    wchar_t shortPath[MAX_PATH];
    const DWORD length = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    return length > 0 && length < MAX_PATH ? std::wstring(shortPath, length) : path;
}

class EntryHandleTest : public testing::Test
{
protected:
    void SetUp() override
    {
        root = support::MakeTestFolder(L"entry");
        outside = support::MakeTestFolder(L"entryoutside");
        ASSERT_FALSE(root.empty());
        ASSERT_FALSE(outside.empty());
        root = FullPath(root) + L"\\";
        outside = FullPath(outside) + L"\\";
        ASSERT_TRUE(support::WriteFileBytes(outside + L"target.txt", "target"));
        ASSERT_TRUE(support::MakeFolders(outside + L"folder"));
        ASSERT_TRUE(support::WriteFileBytes(outside + L"folder\\inside.txt", "inside"));
    }
    void TearDown() override
    {
        support::RemoveTree(root);
        support::RemoveTree(outside);
    }
    std::wstring root, outside;
};

// What RemoveEntry does to one kind of entry; a result and what is left on
// disk, on Windows and under Wine.
struct RemovalRow
{
    const char* kind;
    int windowsResult;   // RemoveEntry's result on Windows
    bool windowsLeft;    // the entry is still there on Windows
    int wineResult;
    bool wineLeft;
};

}   // namespace

TEST_F(EntryHandleTest, AnEntryGoesAsItselfNeverItsTargetAndNeverAFolder)
{
    // Wine cannot open a Unix link as itself: the open follows it, the
    // handle shows the target's path, and the link is left. A link made on
    // Windows (a symbolic link to a file, a junction) goes as a link.
    const RemovalRow rows[] = {
        {"file", 1, false, 1, false},    {"file link", 1, false, 0, true},   {"folder link", 1, false, 0, true},
        {"folder", 0, true, 0, true},    {"short name", 1, false, 1, false}, {"read-only file", 1, false, 1, false},
        {"missing", 1, false, 1, false},
    };
    const bool wine = support::RunningOnWine();
    for (const RemovalRow& row : rows)
    {
        SCOPED_TRACE(row.kind);
        const std::string kind = row.kind;
        std::wstring entry = root + L"entry of a long name";
        std::wstring given = entry;
        if (kind == "file" || kind == "read-only file")
        {
            ASSERT_TRUE(support::WriteFileBytes(entry, "own"));
            if (kind == "read-only file")
                ASSERT_TRUE(SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_READONLY));
        }
        else if (kind == "file link")
        {
            if (!support::MakeFileLink(entry, outside + L"target.txt"))
            {
                ADD_FAILURE() << "no file link could be made";
                continue;
            }
        }
        else if (kind == "folder link")
        {
            ASSERT_TRUE(support::MakeFolderLink(entry, outside + L"folder"));
        }
        else if (kind == "folder")
        {
            ASSERT_TRUE(support::MakeFolders(entry));
            ASSERT_TRUE(support::WriteFileBytes(entry + L"\\inside.txt", "inside"));
        }
        else if (kind == "short name")
        {
            ASSERT_TRUE(support::MakeFolders(root + L"folder of a long name"));
            entry = root + L"folder of a long name\\file of a long name.text";
            ASSERT_TRUE(support::WriteFileBytes(entry, "own"));
            given = ShortForm(entry);
            // Both systems make short names here: Windows on a volume that
            // keeps them, Wine from a hash of every long name.
            EXPECT_NE(Narrow(given), Narrow(entry)) << "the row needs a short form";
        }

        const int wantResult = support::WindowsOrWine(row.windowsResult, row.wineResult);
        const bool wantLeft = support::WindowsOrWine(row.windowsLeft, row.wineLeft);
        EXPECT_EQ(wantResult, EntryHandle::RemoveEntry(given.c_str(), 1)) << Narrow(given);
        EXPECT_EQ(wantLeft, GetFileAttributesW(entry.c_str()) != INVALID_FILE_ATTRIBUTES) << Narrow(entry);
        // Whatever a link pointed to is as it was.
        EXPECT_EQ("target", Read(outside + L"target.txt"));
        EXPECT_EQ("inside", Read(outside + L"folder\\inside.txt"));
        if (kind == "folder")
            EXPECT_EQ("inside", Read(entry + L"\\inside.txt"));

        // The next row starts from an empty folder; a link left under Wine
        // goes with the Unix tools.
        SetFileAttributesW(entry.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (wine && (kind == "file link" || kind == "folder link"))
            support::RunUnixScript("rm -f \"$2\" && touch \"$1\"", {entry}, root + L"unlinked");
        support::RemoveTree(root);
        ASSERT_TRUE(support::MakeFolders(root));
    }
}

TEST_F(EntryHandleTest, AReadOnlyFileStaysWhenItIsSomeonesToKeep)
{
    const std::wstring file = root + L"kept.txt";
    ASSERT_TRUE(support::WriteFileBytes(file, "kept"));
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(0, EntryHandle::RemoveEntry(file.c_str(), 0));
    EXPECT_EQ("kept", Read(file));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_READONLY), GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_READONLY);
    SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST_F(EntryHandleTest, AHandleShowsItsPathInLongAndShortFormOnly)
{
    ASSERT_TRUE(support::MakeFolders(root + L"folder of a long name"));
    const std::wstring file = root + L"folder of a long name\\file of a long name.text";
    ASSERT_TRUE(support::WriteFileBytes(file, "own"));
    ASSERT_TRUE(support::WriteFileBytes(root + L"other.txt", "other"));
    HANDLE opened = CreateFileW(file.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, opened);
    std::wstring upper = file;
    CharUpperBuffW(&upper[0], static_cast<DWORD>(upper.size()));
    struct Row
    {
        const char* given;
        std::wstring path;
        int shows;
    };
    const Row rows[] = {
        {"as made", file, 1},
        {"in capitals", upper, 1},
        {"short form", ShortForm(file), 1},
        {"short folder, long name", ShortForm(root + L"folder of a long name") + L"\\file of a long name.text", 1},
        {"slashes", std::wstring(file).replace(file.find(L"\\folder of"), 1, L"/"), 1},
        {"another file", root + L"other.txt", 0},
        {"its folder", root + L"folder of a long name", 0},
        {"a relative name", L"file of a long name.text", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.given);
        EXPECT_EQ(row.shows, EntryHandle::ShowsPath(opened, row.path.c_str())) << Narrow(row.path);
    }
    CloseHandle(opened);
}

TEST_F(EntryHandleTest, AMarkTakenBackLeavesTheFileAndAMarkKeptTakesIt)
{
    struct Row
    {
        const char* what;
        int unmark;
        bool left;
    };
    const Row rows[] = {{"marked", 0, false}, {"marked, then taken back", 1, true}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const std::wstring file = root + L"download.part";
        ASSERT_TRUE(support::WriteFileBytes(file, "whole"));
        HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, opened);
        EXPECT_EQ(1, EntryHandle::MarkForDeletion(opened, 1));
        if (row.unmark)
            EXPECT_EQ(1, EntryHandle::MarkForDeletion(opened, 0));
        CloseHandle(opened);
        EXPECT_EQ(row.left, support::Exists(file));
        if (row.left)
            EXPECT_EQ("whole", Read(file));
        DeleteFileW(file.c_str());
    }
}
