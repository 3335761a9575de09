/*
 * Checks on real files that HeldFile keeps others from changing a file it has open, and that it
 * renames and deletes through that hold. EntryHandle::RemoveEntry is tested beside it on folders,
 * missing names, read-only files and links. The fixture gives each test two folders, one to work
 * in and one outside it, whose read-only file serves as the link target that must survive.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/EntryHandle.h"
#include "update/HeldFile.h"
#include "support/TestSupport.h"

namespace
{

class HeldFileTest : public testing::Test
{
protected:
    void SetUp() override
    {
        root = support::MakeTestFolder(L"held");
        ASSERT_FALSE(root.empty());
        wchar_t full[MAX_PATH];
        // Both folders become absolute paths with a trailing backslash, so the tests can append
        // plain names.
        GetFullPathNameW(root.c_str(), MAX_PATH, full, nullptr);
        root = std::wstring(full) + L"\\";
        outside = support::MakeTestFolder(L"heldoutside");
        ASSERT_FALSE(outside.empty());
        GetFullPathNameW(outside.c_str(), MAX_PATH, full, nullptr);
        outside = std::wstring(full) + L"\\";
        ASSERT_TRUE(support::WriteFileBytes(outside + L"keep.txt", "outside"));
        // The attribute is a second witness: had a removal through the link reached this file, the
        // attribute might be cleared even if the content survived.
        ASSERT_TRUE(SetFileAttributesW((outside + L"keep.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    }
    void TearDown() override
    {
        // Windows refuses to delete a read-only file, so this has to come before RemoveTree.
        SetFileAttributesW((outside + L"keep.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
        support::RemoveTree(root);
        support::RemoveTree(outside);
    }
    std::string Read(const std::wstring& path)
    {
        std::string bytes;
        // The marker keeps a missing file apart from an empty one.
        return support::ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
    }
    std::wstring root, outside;
};

}   // namespace

TEST_F(HeldFileTest, AHeldFileCannotBeWrittenOrSwappedAndMovesThroughItsHandle)
{
    ASSERT_TRUE(support::WriteFileBytes(root + L"a_new.exe", "checked"));
    HeldFile file;
    ASSERT_EQ(file.Open((root + L"a_new.exe").c_str()), 1);
    // This open shares everything, so the refusal can only come from what the held handle doesn't
    // share.
    HANDLE writer =
        CreateFileW((root + L"a_new.exe").c_str(), GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    EXPECT_FALSE(MoveFileW((root + L"a_new.exe").c_str(), (root + L"swapped.exe").c_str()));

    ASSERT_TRUE(support::WriteFileBytes(root + L"taken.exe", "someone's"));
    EXPECT_EQ(file.Rename((root + L"taken.exe").c_str()), 0) << "never over an existing file";
    EXPECT_EQ(Read(root + L"taken.exe"), "someone's");
    // The refused rename above must leave the file held under its old name, or this second one
    // could not succeed.
    ASSERT_EQ(file.Rename((root + L"a.exe").c_str()), 1);
    EXPECT_STREQ(file.Path(), (root + L"a.exe").c_str());
    EXPECT_EQ(Read(root + L"a.exe"), "checked");
    EXPECT_FALSE(support::Exists(root + L"a_new.exe"));
    ASSERT_EQ(file.Delete(), 1);
    EXPECT_FALSE(support::Exists(root + L"a.exe"));
}

TEST_F(HeldFileTest, LinksAndFoldersAreNeverHeldAndOnlyLinksThemselvesGo)
{
    ASSERT_TRUE(support::MakeFolders(root + L"folder"));
    HeldFile file;
    EXPECT_EQ(file.Open((root + L"folder").c_str()), 0);
    EXPECT_EQ(EntryHandle::RemoveEntry((root + L"folder").c_str(), 1), 0) << "a folder is never removed";
    EXPECT_TRUE(support::Exists(root + L"folder"));
    EXPECT_EQ(EntryHandle::RemoveEntry((root + L"nothing.exe").c_str(), 1), 1) << "nothing there is nothing left";

    ASSERT_TRUE(support::WriteFileBytes(root + L"plain.txt", "x"));
    ASSERT_TRUE(SetFileAttributesW((root + L"plain.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // A read-only attribute alone must not stop the removal.
    EXPECT_EQ(EntryHandle::RemoveEntry((root + L"plain.txt").c_str(), 1), 1);
    EXPECT_FALSE(support::Exists(root + L"plain.txt"));

    if (!support::MakeFileLink(root + L"link.exe", outside + L"keep.txt"))
        GTEST_SKIP() << "no file link can be made here";
    EXPECT_EQ(file.Open((root + L"link.exe").c_str()), 0) << "a link is not a file to hold";
    // Windows opens the link as itself, so it goes as a link. Wine lists a
    // Unix symbolic link as a plain file and opens it only by following it,
    // so the handle shows the target, and the link stays.
    EXPECT_EQ(EntryHandle::RemoveEntry((root + L"link.exe").c_str(), 1), support::WindowsOrWine(1, 0));
    EXPECT_EQ(support::Exists(root + L"link.exe"), support::WindowsOrWine(false, true));
    // Holds on both systems, whether the link was removed or stayed.
    EXPECT_EQ(Read(outside + L"keep.txt"), "outside");
    EXPECT_EQ(GetFileAttributesW((outside + L"keep.txt").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
}
