/*
 * These tests write an archive into a fresh test folder, extract it with UnzipToFolder and read
 * the result back from the disk. The target is a subfolder of the test folder, so an entry that
 * climbs one level lands where the test can see it. The cases cover ordinary extraction, names
 * that point outside the target, and input that is no archive.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "update/ZipExtractor.h"
#include "update/ZipTestArchive.h"
#include "support/TestSupport.h"

namespace {

// UnzipToFolder takes narrow strings while the fixture keeps wide paths, so each path passes
// through here first.
std::string Ansi(const std::wstring& text)
{
    char buffer[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

// The archive lies beside the target and not in it, so root holds exactly two known names before
// an extraction.
class UnzipToFolderTest : public testing::Test {
protected:
    void SetUp() override
    {
        root = support::MakeTestFolder(L"unzip");
        ASSERT_FALSE(root.empty());
        target = root + L"\\target";
        ASSERT_TRUE(support::MakeFolders(target));
        archive = root + L"\\update.zip";
    }
    void TearDown() override { support::RemoveTree(root); }
    // Only a return of exactly 1 counts as success.
    bool Unzip() { return UnzipToFolder(Ansi(archive).c_str(), Ansi(target).c_str()) == 1; }
    std::string Read(const std::wstring& path)
    {
        std::string bytes;
        // The marker keeps a missing file apart from an empty one, which the check of empty.dat
        // relies on.
        if (!support::ReadFileBytes(path, bytes))
            return "<missing>";
        return bytes;
    }
    std::wstring root, target, archive;
};

}  // namespace

// The archive has no entry for the folder lang itself, so the extractor must create it on the way
// to de.txt. Folvane.exe exists beforehand and must end up with the new contents.
TEST_F(UnzipToFolderTest, ExtractsFoldersAndOverwritesFiles)
{
    ASSERT_TRUE(support::WriteFileBytes(target + L"\\Folvane.exe", "old program"));
    ASSERT_TRUE(support::WriteFileBytes(archive, ziptest::MakeArchive({{"Folvane.exe", "new program"},
                                                                         {"lang/de.txt", "Gr\xc3\xbc\xc3\x9f" "e"},
                                                                         {"empty.dat", ""}})));
    ASSERT_TRUE(Unzip());
    EXPECT_EQ(Read(target + L"\\Folvane.exe"), "new program");
    EXPECT_EQ(Read(target + L"\\lang\\de.txt"), "Gr\xc3\xbc\xc3\x9f" "e");
    EXPECT_EQ(Read(target + L"\\empty.dat"), "");
}

TEST_F(UnzipToFolderTest, EntriesThatClimbOutStayInsideTheFolder)
{
    // From root\target, one step up is root and two steps are its parent. In the third name sub/..
    // cancels out, which leaves one step up, so it would land in root as well. Rows with null have
    // no place relative to root and rely on the fixed paths on drive C below.
    const struct {
        const char* name;
        const wchar_t* outside;   // where the entry must not land
    } cases[] = {
        {"../climbed.txt", L"\\climbed.txt"},
        {"../../climbed2.txt", L"\\..\\climbed2.txt"},
        {"sub/../../climbed3.txt", L"\\climbed3.txt"},
        {"/absolute.txt", nullptr},
        {"C:/drive.txt", nullptr},
        {"C:drive2.txt", nullptr},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        // The same archive path is overwritten for each row, so root gains no further files from
        // the test itself.
        ASSERT_TRUE(support::WriteFileBytes(archive, ziptest::MakeArchive({{row.name, "payload"}})));
        Unzip();   // refusing the entry is as good as taming it
        if (row.outside)
            EXPECT_FALSE(support::Exists(root + row.outside));
        EXPECT_FALSE(support::Exists(L"C:\\absolute.txt"));
        EXPECT_FALSE(support::Exists(L"C:\\drive.txt"));
        EXPECT_FALSE(support::Exists(L"C:\\drive2.txt"));
        EXPECT_FALSE(support::Exists(L"C:\\climbed.txt"));
        // Whatever was written lies inside the target folder.
        WIN32_FIND_DATAW found;
        // This listing of root also catches an entry that landed there under a changed name, which
        // the checks for exact paths would miss.
        HANDLE search = FindFirstFileW((root + L"\\*").c_str(), &found);
        ASSERT_NE(search, INVALID_HANDLE_VALUE);
        do {
            std::wstring name = found.cFileName;
            // A plain expectation lets the loop go on after a stray file, so all of them are
            // reported and the search handle is still closed.
            EXPECT_TRUE(name == L"." || name == L".." || name == L"target" || name == L"update.zip")
                << "outside the target: " << Ansi(name);
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
}

// Both a text file and a missing file must fail. The second call bypasses Unzip because that
// helper always passes the fixture's archive path.
TEST_F(UnzipToFolderTest, NotAnArchiveFails)
{
    ASSERT_TRUE(support::WriteFileBytes(archive, "this is not a zip archive at all, just text"));
    EXPECT_FALSE(Unzip());
    std::wstring missing = root + L"\\missing.zip";
    EXPECT_EQ(UnzipToFolder(Ansi(missing).c_str(), Ansi(target).c_str()), 0);
}
