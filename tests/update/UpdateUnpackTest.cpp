#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "update/UpdateInstall.h"
#include "update/UpdateUnpack.h"
#include "update/ZipTestArchive.h"
#include "support/TestSupport.h"

namespace
{

std::string Ansi(const std::wstring& text)
{
    char buffer[MAX_PATH * 2] = {};
    WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return buffer;
}

// Folders the unpacking made under the temporary folder, by name.
std::string UnpackFolders()
{
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::string names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((std::wstring(temp) + L"FolvaneUpdate_*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
        names += Ansi(found.cFileName) + " ";
    while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// Sets the unpacked size that the central directory lists for `name`.
void ListSize(std::string& archive, const std::string& name, unsigned int size)
{
    for (size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 4))
    {
        unsigned int length =
            static_cast<unsigned char>(archive[at + 28]) | (static_cast<unsigned char>(archive[at + 29]) << 8);
        if (archive.compare(at + 46, length, name) == 0)
            for (int i = 0; i < 4; ++i)
                archive[at + 24 + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
    }
}

class UpdateUnpackTest : public testing::Test
{
protected:
    void SetUp() override
    {
        root = support::MakeTestFolder(L"unpack");
        ASSERT_FALSE(root.empty());
        program = root + L"\\program\\";
        ASSERT_TRUE(support::MakeFolders(program));
        archive = root + L"\\update.zip";
        before = UnpackFolders();
        publisher.size = 0;
    }
    void TearDown() override { support::RemoveTree(root); }
    std::string Read(const std::wstring& path)
    {
        std::string bytes;
        return support::ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
    }
    std::wstring root, program, archive;
    std::string before;
    PublisherName publisher;
};

}   // namespace

TEST_F(UpdateUnpackTest, UnpacksIntoAFolderOfItsOwnThatGoesWithIt)
{
    ASSERT_TRUE(support::WriteFileBytes(archive,
                                        ziptest::MakeArchive({{"readme.txt", "new readme"},
                                                              {"lang/", ""},
                                                              {"lang/de.txt",
                                                               "Gr\xc3\xbc\xc3\x9f"
                                                               "e"},
                                                              {"empty.dat", ""}})));
    {
        UpdateUnpack unpack;
        ASSERT_EQ(unpack.Unpack(archive.c_str(), L"README.TXT"), 1) << "the named file, found without case";
        EXPECT_NE(UnpackFolders(), before) << "a folder of its own under the temporary folder";
        EXPECT_EQ(unpack.Holds(L"lang\\de.txt"), 1);
        EXPECT_EQ(unpack.Holds(L"lang/de.txt"), 1);
        EXPECT_EQ(unpack.Holds(L"lang"), 0) << "a folder is not a file";
        EXPECT_EQ(unpack.Holds(L"other.txt"), 0);
        UpdateInstall install;
        ASSERT_EQ(unpack.Judge(program.c_str(), publisher, install), 1) << "plain data needs no signature";
        ASSERT_EQ(install.Stage(program.c_str()), 1);
        ASSERT_EQ(install.SetAside(), 1);
        ASSERT_EQ(install.Replace(), 1);
    }
    EXPECT_EQ(Read(program + L"readme.txt"), "new readme");
    EXPECT_EQ(Read(program + L"lang\\de.txt"),
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    EXPECT_EQ(Read(program + L"empty.dat"), "");
    EXPECT_EQ(UnpackFolders(), before) << "the folder goes with the object";
}

TEST_F(UpdateUnpackTest, AnArchiveOutsideItsBoundsLeavesNothing)
{
    ziptest::Entries many;
    many.push_back({"readme.txt", "x"});
    for (int i = 0; i < 1000; ++i)
        many.push_back({"e" + std::to_string(i) + ".txt", ""});
    std::string huge = ziptest::MakeArchive({{"readme.txt", "x"}, {"big.dat", "small"}});
    ListSize(huge, "big.dat", 256u * 1024 * 1024);
    std::string lying = ziptest::MakeArchive({{"readme.txt", "x"}, {"big.dat", std::string(100000, 'z')}});
    ListSize(lying, "big.dat", 10);
    const struct
    {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"without the named file", ziptest::MakeArchive({{"other.txt", "x"}})},
        {"the named file as a folder", ziptest::MakeArchive({{"readme.txt/", ""}, {"readme.txt/x.txt", "x"}})},
        {"the named file only in a folder", ziptest::MakeArchive({{"sub/readme.txt", "x"}})},
        {"1,001 entries", ziptest::MakeArchive(many)},
        {"more than 256 MiB listed", huge},
        {"more unpacked than listed", lying},
        {"a name that climbs out", ziptest::MakeArchive({{"readme.txt", "x"}, {"../climbed.txt", "x"}})},
        {"an absolute name", ziptest::MakeArchive({{"readme.txt", "x"}, {"/absolute.txt", "x"}})},
        {"a drive", ziptest::MakeArchive({{"readme.txt", "x"}, {"C:/drive.txt", "x"}})},
        {"a backslash", ziptest::MakeArchive({{"readme.txt", "x"}, {"a\\b.txt", "x"}})},
        {"a device name", ziptest::MakeArchive({{"readme.txt", "x"}, {"lang/con.txt", "x"}})},
        {"a wildcard", ziptest::MakeArchive({{"readme.txt", "x"}, {"a[1].txt", "x"}})},
        {"one name twice", ziptest::MakeArchive({{"readme.txt", "x"}, {"README.txt", "y"}})},
        {"not an archive", "this is not a zip archive at all, just text"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        ASSERT_TRUE(support::WriteFileBytes(archive, row.bytes));
        UpdateUnpack unpack;
        EXPECT_EQ(unpack.Unpack(archive.c_str(), L"readme.txt"), 0);
        EXPECT_EQ(UnpackFolders(), before) << "nothing unpacked stays";
        EXPECT_FALSE(support::Exists(root + L"\\climbed.txt"));
        EXPECT_FALSE(support::Exists(L"C:\\absolute.txt"));
        EXPECT_FALSE(support::Exists(L"C:\\drive.txt"));
    }
    UpdateUnpack unpack;
    EXPECT_EQ(unpack.Unpack((root + L"\\missing.zip").c_str(), L"readme.txt"), 0);
}

TEST_F(UpdateUnpackTest, EveryFileButPlainDataMustBeSigned)
{
    const struct
    {
        const char* name;
        int passes;
    } cases[] = {
        {"lang/de.txt", 1}, {"x.pif", 0}, {"data.lng", 0}, {"noextension", 0}, {"run.cmd", 0}, {"lib.dll", 0},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(
            support::WriteFileBytes(archive, ziptest::MakeArchive({{"readme.txt", "x"}, {row.name, "MZ unsigned"}})));
        UpdateUnpack unpack;
        ASSERT_EQ(unpack.Unpack(archive.c_str(), L"readme.txt"), 1);
        UpdateInstall install;
        EXPECT_EQ(unpack.Judge(program.c_str(), publisher, install), row.passes);
    }
}
