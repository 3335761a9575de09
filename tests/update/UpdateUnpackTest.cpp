/*
 * Feeds zip archives made in memory to the unpacking and follows them up to the installed files.
 * Unpack fills a folder under the temporary folder, Holds answers what is in it, and Judge decides
 * on the files and hands them to an UpdateInstall, whose three passes then place them. The fixture
 * notes the existing unpack folders before each test, so one left behind shows as a difference. A
 * separate test reads the access list of such a folder back from Windows and checks who may write
 * there.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <string>

#include "update/UpdateInstall.h"
#include "update/UpdateUnpack.h"
#include "update/ZipTestArchive.h"
#include "support/TestSupport.h"

namespace
{

// Two bytes for each character leave room for double-byte code pages. The length of -1 makes the
// call convert the final NUL as well, which ends the text in the buffer.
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
    // GetTempPathW returns a path that ends in a backslash, so the pattern can follow directly.
    // Any folder that matches counts, so another run using the same temporary folder at the same
    // time would change the result.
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
    // Walks the central directory records by their signature. The local headers and the packed
    // data stay as they are, so afterwards the archive says one thing and contains another.
    for (size_t at = archive.find("PK\x01\x02"); at != std::string::npos; at = archive.find("PK\x01\x02", at + 4))
    {
        // In a central directory record the name length is at offset 28, low byte first, and the
        // name itself at 46. The casts keep a byte above 127 from turning negative before it is
        // shifted.
        unsigned int length =
            static_cast<unsigned char>(archive[at + 28]) | (static_cast<unsigned char>(archive[at + 29]) << 8);
        // Compares the full stored length, so only an exact name matches. The size goes in at
        // offset 24, low byte first: 10 becomes 0A 00 00 00, and 256 MiB becomes 00 00 00 10.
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
        // Taken before the test unpacks anything, so folders that were already there do not count
        // against it.
        before = UnpackFolders();
        // An empty publisher: files that pass Judge in these tests have to do so without a signer
        // to compare with.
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
        // Declared before the UpdateInstall because the files to be staged lie in this object's
        // folder. Locals are destroyed in reverse order, so the folder outlives the install that
        // uses it.
        UpdateUnpack unpack;
        ASSERT_EQ(unpack.Unpack(archive.c_str(), L"README.TXT"), 1) << "the named file, found without case";
        EXPECT_NE(UnpackFolders(), before) << "a folder of its own under the temporary folder";
        // Both kinds of slash must find the entry, although the archive itself stores only forward
        // slashes.
        EXPECT_EQ(unpack.Holds(L"lang\\de.txt"), 1);
        EXPECT_EQ(unpack.Holds(L"lang/de.txt"), 1);
        EXPECT_EQ(unpack.Holds(L"lang"), 0) << "a folder is not a file";
        EXPECT_EQ(unpack.Holds(L"other.txt"), 0);
        UpdateInstall install;
        // The test never calls Add: Judge registers the files it accepts with `install`, and the
        // passes below work on those.
        ASSERT_EQ(unpack.Judge(program.c_str(), publisher, install), 1) << "plain data needs no signature";
        ASSERT_EQ(install.Stage(program.c_str()), 1);
        ASSERT_EQ(install.SetAside(), 1);
        ASSERT_EQ(install.Replace(), 1);
    }
    EXPECT_EQ(Read(program + L"readme.txt"), "new readme");
    // The literal is split before the "e" because a hex escape takes every hex digit that follows;
    // unsplit, \x9fe would be read as one value.
    EXPECT_EQ(Read(program + L"lang\\de.txt"),
              "Gr\xc3\xbc\xc3\x9f"
              "e");
    // An empty file must be created too; had it been left out, Read would give "<missing>".
    EXPECT_EQ(Read(program + L"empty.dat"), "");
    EXPECT_EQ(UnpackFolders(), before) << "the folder goes with the object";
}

TEST_F(UpdateUnpackTest, AnArchiveOutsideItsBoundsLeavesNothing)
{
    ziptest::Entries many;
    // The named file plus the 1,000 empty ones make 1,001 entries, so the archive is refused for
    // its count and not for lacking readme.txt.
    many.push_back({"readme.txt", "x"});
    for (int i = 0; i < 1000; ++i)
        many.push_back({"e" + std::to_string(i) + ".txt", ""});
    std::string huge = ziptest::MakeArchive({{"readme.txt", "x"}, {"big.dat", "small"}});
    // 256 * 1024 * 1024 is 268,435,456 bytes; with the one byte of readme.txt the listed total is
    // a single byte over 256 MiB. The real content is tiny, so the refusal has to come from the
    // listed sizes.
    ListSize(huge, "big.dat", 256u * 1024 * 1024);
    std::string lying = ziptest::MakeArchive({{"readme.txt", "x"}, {"big.dat", std::string(100000, 'z')}});
    // The reverse case: 10 bytes listed and 100,000 packed. Adding up the listed sizes cannot
    // catch this; the unpacked data itself has to be held to its listed size.
    ListSize(lying, "big.dat", 10);
    // The rows with a bad name also contain a valid readme.txt, so only the bad name can be the
    // cause of the refusal.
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
        // Checked while `unpack` still exists, so the failed Unpack must have removed its folder
        // itself and not left that to the destructor.
        EXPECT_EQ(UnpackFolders(), before) << "nothing unpacked stays";
        EXPECT_FALSE(support::Exists(root + L"\\climbed.txt"));
        EXPECT_FALSE(support::Exists(L"C:\\absolute.txt"));
        EXPECT_FALSE(support::Exists(L"C:\\drive.txt"));
    }
    // A missing archive cannot be a row of the table, because the loop writes the archive file
    // before each try.
    UpdateUnpack unpack;
    EXPECT_EQ(unpack.Unpack((root + L"\\missing.zip").c_str(), L"readme.txt"), 0);
}

// The content is the same in every row and carries no signature, so the name alone decides. Unpack
// accepts all of them; it is Judge that refuses, and one refused file is enough although
// readme.txt beside it is plain data.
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

// The folder that unpacked programs are started from, elevated: its access
// list, read back from the folder, lets only Administrators, the system and
// the folder's owner (Administrators for an elevated program) change anything
// in it or below it, and takes nothing from the temporary folder.
TEST(UpdateUnpackFolder, OnlyAdministratorsAndTheSystemMayWriteInIt)
{
    wchar_t folder[MAX_PATH] = L"";
    ASSERT_EQ(1, UpdateUnpack::MakeUnpackFolder(folder));
    DWORD needed = 0;
    // Called with no buffer only to learn the size; this call is meant to fail and sets `needed`.
    GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, nullptr, 0, &needed);
    ASSERT_GT(needed, 0u);
    // Holds the descriptor, and the access list and its entries are read in place from it, so it
    // must stay alive and unchanged until the end of the test.
    std::string bytes(needed, '\0');
    PSECURITY_DESCRIPTOR descriptor = &bytes[0];
    ASSERT_TRUE(GetFileSecurityW(folder, DACL_SECURITY_INFORMATION, descriptor, needed, &needed));
    // Removed as soon as the descriptor has been copied, so that a failed check below leaves no
    // folder behind.
    RemoveDirectoryW(folder);
    wchar_t* sddl = nullptr;
    // The text form serves only as a trace for failed checks. If the conversion fails the pointer
    // stays null, which LocalFree accepts.
    ConvertSecurityDescriptorToStringSecurityDescriptorW(descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &sddl,
                                                         nullptr);
    SCOPED_TRACE(sddl ? Ansi(sddl) : std::string("<no SDDL>"));
    LocalFree(sddl);

    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ASSERT_TRUE(GetSecurityDescriptorControl(descriptor, &control, &revision));
    // Seen under Wine 8.0 on this run's files (in memory): the folder showed
    // Wine's default list for a new one (the system and the user, not
    // protected) instead of the one given; Windows keeps the given one.
    if (support::RunningOnWine() && !(control & SE_DACL_PROTECTED))
        GTEST_SKIP() << "Wine did not keep the access list given at creation";
    // A protected list does not take on inheritable entries of the parent folder, which could
    // otherwise give other users write access.
    EXPECT_TRUE(control & SE_DACL_PROTECTED) << "the list takes nothing from the temporary folder";
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted));
    // A missing or null list grants everyone full access, unlike an empty one, which grants
    // nothing.
    ASSERT_TRUE(present && dacl) << "no access list: everyone may write";

    BYTE system[SECURITY_MAX_SID_SIZE], administrators[SECURITY_MAX_SID_SIZE], owner[SECURITY_MAX_SID_SIZE];
    // CreateWellKnownSid reads the buffer size from this variable and writes the SID's size back,
    // so it has to be set again before each call.
    DWORD size = sizeof owner;
    ASSERT_TRUE(CreateWellKnownSid(WinCreatorOwnerRightsSid, nullptr, owner, &size));
    size = sizeof system;
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &size));
    size = sizeof administrators;
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size));
    // Besides plain writing, this covers deleting, which would allow a file to be swapped, and
    // changing the list or the owner, with which an account could give itself the rest.
    const DWORD writes = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD
        | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    const DWORD inherited = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    bool systemWrites = false, administratorsWrite = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        SCOPED_TRACE(testing::Message() << "entry " << i);
        ACE_HEADER* header = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&header)));
        // The cast below fits only this type of entry. A deny entry takes rights away, so it
        // cannot let anyone write.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE)
            continue;
        ACCESS_ALLOWED_ACE* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
        // The SID is stored inside the entry; SidStart is merely its first four bytes, so its
        // address serves as the SID.
        PSID sid = &ace->SidStart;
        const bool isSystem = EqualSid(sid, system) != FALSE;
        const bool isAdministrators = EqualSid(sid, administrators) != FALSE;
        const bool isOwner = EqualSid(sid, owner) != FALSE;
        // One writing right is enough to trigger the check. Entries that let others only read are
        // allowed.
        if (ace->Mask & writes)
        {
            EXPECT_TRUE(isSystem || isAdministrators || isOwner)
                << "someone else may write: mask 0x" << std::hex << ace->Mask;
            // Both flags are needed, one for files and one for subfolders; with only one, part of
            // what is unpacked would not get the entry.
            EXPECT_EQ(inherited, header->AceFlags & inherited) << "what is unpacked below gets the same";
        }
        // Compares with the full mask because a test for nonzero would pass on a single right. The
        // result is carried over the loop, since the entry can stand anywhere in the list.
        systemWrites = systemWrites || (isSystem && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
        administratorsWrite =
            administratorsWrite || (isAdministrators && (ace->Mask & FILE_ALL_ACCESS) == FILE_ALL_ACCESS);
    }
    // Without these two checks an empty list would pass, as the loop would then have nothing to
    // object to.
    EXPECT_TRUE(systemWrites);
    EXPECT_TRUE(administratorsWrite);
}
