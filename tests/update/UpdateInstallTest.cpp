/*
 * Runs the file swap of an update on real files in a scratch folder and judges it by what is then
 * on disk. New files are registered with Add, and the passes go in the order Stage, SetAside,
 * Replace, each returning 1 or 0. After a pass that returns 0, the tests call RollBack and then
 * DeleteSources and expect the old files back under their own names. An interrupted swap is
 * imitated by letting the UpdateInstall object go out of scope after SetAside; CompleteCutShort
 * then gets only the program folder and must work from what lies there.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "update/UpdateInstall.h"
#include "support/TestSupport.h"

namespace
{

// Keeps ASCII and turns every other UTF-16 unit into '?', so the result is for traces and
// comparisons, not for opening files. A character outside the basic plane gives two question
// marks, and two names that differ only in non-ASCII letters look alike.
std::string Narrow(const std::wstring& text)
{
    std::string result;
    for (wchar_t c : text)
        result += c < 0x80 ? static_cast<char>(c) : '?';
    return result;
}

// Gives each test a fresh folder tree with two branches: the installed program and the unpacked
// update. Both paths end in a backslash so that names can be appended directly; `root` has none,
// so tests that write beside the two branches add it themselves.
class UpdateInstallTest : public testing::Test
{
protected:
    void SetUp() override
    {
        root = support::MakeTestFolder(L"install");
        // With an empty root, `program` would become "\program\", a path from the top of the
        // current drive, so the setup stops before it makes any folder.
        ASSERT_FALSE(root.empty());
        program = root + L"\\program\\";
        unpacked = root + L"\\unpacked\\";
        ASSERT_TRUE(support::MakeFolders(program));
        ASSERT_TRUE(support::MakeFolders(unpacked));
    }
    void TearDown() override { support::RemoveTree(root); }
    // A failed assertion in a helper leaves only the helper: the test is marked failed but its
    // next lines still run.
    void Write(const std::wstring& path, const std::string& bytes)
    {
        ASSERT_TRUE(support::WriteFileBytes(path, bytes));
    }
    // A file that cannot be read gives "<missing>" and not an empty string, so a comparison can
    // tell an absent file from an empty one.
    std::string Read(const std::wstring& path)
    {
        std::string bytes;
        return support::ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
    }
    // Every name directly in `folder`, sorted, each followed by a blank.
    std::string Listing(const std::wstring& folder)
    {
        std::vector<std::string> found;
        std::string names;
        WIN32_FIND_DATAW entry;
        // The pattern is the folder text plus "*", so `folder` must end in a backslash; without it
        // the search would look for siblings whose names begin with the folder's name.
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
        // A folder that cannot be searched gives the same empty text as one with nothing in it.
        if (search == INVALID_HANDLE_VALUE)
            return names;
        do
        {
            std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..")
                found.push_back(Narrow(name));
        } while (FindNextFileW(search, &entry));
        FindClose(search);
        // The search order depends on the file system, so the names are sorted to allow comparison
        // with a fixed text. The sort goes by character code, capitals first: "Folvane.exe" comes
        // before "blocked".
        std::sort(found.begin(), found.end());
        for (const std::string& name : found)
            names += name + " ";
        return names;
    }
    // This program's file name without its extension.
    static std::wstring OwnName()
    {
        wchar_t own[MAX_PATH] = L"";
        GetModuleFileNameW(nullptr, own, MAX_PATH);
        std::wstring name = own;
        // Without a backslash rfind gives npos, and npos + 1 wraps to 0, so the whole name is
        // kept.
        name = name.substr(name.rfind(L'\\') + 1);
        // Only the last extension goes: "a.b.exe" gives "a.b". With no dot at all, npos as the
        // length keeps everything.
        return name.substr(0, name.rfind(L'.'));
    }
    std::wstring root, program, unpacked;
};

}   // namespace

// The suffix goes in before the dot, so a working file keeps its extension; a name without a dot,
// such as README, gets it at the end.
TEST(UpdateInstallNames, NewAndOldNamesGoBeforeAShortExtension)
{
    const struct
    {
        const wchar_t* target;
        const wchar_t* suffix;
        const wchar_t* expected;
    } cases[] = {
        {L"C:\\p\\Folvane.exe", L"_new", L"C:\\p\\Folvane_new.exe"},
        {L"C:\\p\\Folvane.exe", L"_old", L"C:\\p\\Folvane_old.exe"},
        {L"C:\\p\\Folvane.zip", L"_new", L"C:\\p\\Folvane_new.zip"},
        {L"C:\\p\\README", L"_old", L"C:\\p\\README_old"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(Narrow(row.target));
        // Cleared for each row, so that text left from the row before cannot satisfy the
        // comparison.
        wchar_t out[MAX_PATH] = {};
        ASSERT_EQ(UpdateInstall::WorkingName(row.target, row.suffix, out), 1);
        EXPECT_STREQ(out, row.expected);
    }
}

// Covers both ways a new file can arrive: already beside its target under its "_new" name, as the
// program does, or in the unpacked folder, from where Stage has to bring it over.
TEST_F(UpdateInstallTest, SetsAsideReplacesAndAddsNewFiles)
{
    Write(program + L"Folvane.exe", "old program");
    // A set-aside file left by an earlier update. It must give way, since the "_old" name is
    // expected to hold "old program" at the end.
    Write(program + L"Folvane_old.exe", "older program");
    Write(program + L"Folvane_new.exe", "new program");
    ASSERT_TRUE(support::MakeFolders(unpacked + L"lang"));
    Write(unpacked + L"lang\\de.txt", "deutsch");
    UpdateInstall install;
    ASSERT_EQ(install.Add((program + L"Folvane_new.exe").c_str(), (program + L"Folvane.exe").c_str()), 1);
    // The program folder has no "lang" folder yet and the test makes none, so Stage has to create
    // it.
    ASSERT_EQ(install.Add((unpacked + L"lang\\de.txt").c_str(), (program + L"lang\\de.txt").c_str()), 1);
    ASSERT_EQ(install.Stage(program.c_str()), 1);
    // Every new file is beside its target, and nothing is set aside yet.
    EXPECT_EQ(Read(program + L"Folvane.exe"), "old program");
    EXPECT_EQ(Read(program + L"lang\\de_new.txt"), "deutsch");
    EXPECT_FALSE(support::Exists(unpacked + L"lang\\de.txt"));
    // lang\de.txt has no installed predecessor, so there is nothing to rename for it; SetAside
    // must pass over it and still return 1.
    ASSERT_EQ(install.SetAside(), 1) << "a file the update adds is not a failure";
    ASSERT_EQ(install.Replace(), 1);
    EXPECT_EQ(Read(program + L"Folvane.exe"), "new program");
    EXPECT_EQ(Read(program + L"Folvane_old.exe"), "old program");
    EXPECT_EQ(Read(program + L"lang\\de.txt"), "deutsch");
    EXPECT_FALSE(support::Exists(program + L"Folvane_new.exe"));
    EXPECT_FALSE(support::Exists(unpacked + L"lang\\de.txt"));
}

TEST_F(UpdateInstallTest, AStagePassThatFailsSetsNothingAside)
{
    Write(program + L"Folvane.exe", "old program");
    Write(program + L"helper.dll", "old helper");
    // Since "blocked" is a file, no path below it can be created, which makes blocked\inner.txt
    // fail on any run.
    Write(program + L"blocked", "a file where the update needs a folder");
    Write(program + L"Folvane_new.exe", "new program");
    Write(unpacked + L"helper.dll", "new helper");
    Write(unpacked + L"inner.txt", "cannot go in");
    UpdateInstall install;
    ASSERT_EQ(install.Add((program + L"Folvane_new.exe").c_str(), (program + L"Folvane.exe").c_str()), 1);
    ASSERT_EQ(install.Add((unpacked + L"helper.dll").c_str(), (program + L"helper.dll").c_str()), 1);
    // Added last, so that two good entries come before the one that fails and the clean-up has
    // something to undo.
    ASSERT_EQ(install.Add((unpacked + L"inner.txt").c_str(), (program + L"blocked\\inner.txt").c_str()), 1);
    ASSERT_EQ(install.Stage(program.c_str()), 0) << "the last file cannot be staged";
    install.RollBack();
    install.DeleteSources();
    EXPECT_EQ(Read(program + L"Folvane.exe"), "old program");
    EXPECT_EQ(Read(program + L"helper.dll"), "old helper");
    EXPECT_EQ(Read(program + L"blocked"), "a file where the update needs a folder");
    // The full listing catches leftovers that checks on single files would miss: no "_new" or
    // "_old" name and no record of the swap may remain.
    EXPECT_EQ(Listing(program), "Folvane.exe blocked helper.dll ");
    EXPECT_FALSE(support::Exists(unpacked + L"inner.txt"));
}

// The first two files replace installed ones and the third is an addition, so the rollback has to
// deal with both kinds after a Replace that fails.
TEST_F(UpdateInstallTest, AReplacePassThatFailsHalfwayPutsEverythingBack)
{
    Write(program + L"Folvane.exe", "old program");
    Write(program + L"helper.dll", "old helper");
    Write(program + L"Folvane_new.exe", "new program");
    Write(program + L"helper_new.dll", "new helper");
    Write(unpacked + L"inner.txt", "new file");
    UpdateInstall install;
    ASSERT_EQ(install.Add((program + L"Folvane_new.exe").c_str(), (program + L"Folvane.exe").c_str()), 1);
    ASSERT_EQ(install.Add((program + L"helper_new.dll").c_str(), (program + L"helper.dll").c_str()), 1);
    ASSERT_EQ(install.Add((unpacked + L"inner.txt").c_str(), (program + L"inner.txt").c_str()), 1);
    ASSERT_EQ(install.Stage(program.c_str()), 1);
    ASSERT_EQ(install.SetAside(), 1);
    // Someone else's file takes the new file's name before it is placed.
    Write(program + L"inner.txt", "someone else's");
    ASSERT_EQ(install.Replace(), 0) << "the last file cannot be placed";
    install.RollBack();
    install.DeleteSources();
    EXPECT_EQ(Read(program + L"Folvane.exe"), "old program");
    EXPECT_EQ(Read(program + L"helper.dll"), "old helper");
    // The rollback may remove only what the update itself placed. A file that merely has the name
    // of an added one is not the update's to delete.
    EXPECT_EQ(Read(program + L"inner.txt"), "someone else's");
    EXPECT_EQ(Listing(program), "Folvane.exe helper.dll inner.txt ");
    EXPECT_FALSE(support::Exists(unpacked + L"inner.txt"));
}

TEST_F(UpdateInstallTest, FilesFromAnotherVolumeAreCopiedBesideTheirTargetsFirst)
{
    // The prefix's drive Z: is the machine's root, another volume than C:.
    const std::wstring other = support::MakeFolderOnAnotherVolume(L"stage");
    if (other.empty())
        GTEST_SKIP() << "no folder on another volume";
    Write(program + L"data.dat", "old data");
    // 3 << 20 is 3,145,728 bytes. A rename cannot cross volumes, so the content has to be copied,
    // and comparing all of it later shows a short copy.
    Write(other + L"data.dat", std::string(3 << 20, 'n'));
    UpdateInstall install;
    ASSERT_EQ(install.Add((other + L"data.dat").c_str(), (program + L"data.dat").c_str()), 1);
    ASSERT_EQ(install.Stage(program.c_str()), 1);
    EXPECT_EQ(Read(program + L"data.dat"), "old data") << "nothing set aside while staging";
    EXPECT_EQ(Read(program + L"data_new.dat"), std::string(3 << 20, 'n'));
    // Staging moves the file: once the copy is beside its target, the source on the other volume
    // is gone.
    EXPECT_FALSE(support::Exists(other + L"data.dat"));
    ASSERT_EQ(install.SetAside(), 1);
    ASSERT_EQ(install.Replace(), 1);
    EXPECT_EQ(Read(program + L"data.dat"), std::string(3 << 20, 'n'));
    EXPECT_EQ(Read(program + L"data_old.dat"), "old data");
    // This folder lies outside `root`, so TearDown does not reach it.
    support::RemoveTree(other);
}

TEST_F(UpdateInstallTest, ASetAsidePassThatFailsGivesNamesBack)
{
    Write(program + L"a.dll", "old a");
    Write(program + L"a_new.dll", "new a");
    ASSERT_TRUE(support::MakeFolders(program + L"b.dll"));   // a folder cannot be set aside as a file
    Write(program + L"b_new.dll", "new b");
    UpdateInstall install;
    ASSERT_EQ(install.Add((program + L"a_new.dll").c_str(), (program + L"a.dll").c_str()), 1);
    ASSERT_EQ(install.Add((program + L"b_new.dll").c_str(), (program + L"b.dll").c_str()), 1);
    // Stage is not called, as both new files already have their "_new" names beside their targets.
    // The file a.dll can be set aside but the folder b.dll cannot, so the pass has to fail with
    // one name possibly already changed.
    ASSERT_EQ(install.SetAside(), 0);
    install.RollBack();
    install.DeleteSources();
    EXPECT_EQ(Read(program + L"a.dll"), "old a");
    EXPECT_FALSE(support::Exists(program + L"a_old.dll"));
    // Giving the old names back is not enough: the new files of the abandoned update have to go as
    // well.
    EXPECT_FALSE(support::Exists(program + L"a_new.dll"));
    EXPECT_FALSE(support::Exists(program + L"b_new.dll"));
}

TEST_F(UpdateInstallTest, ASwapCutShortIsPutRightAtTheNextStart)
{
    Write(program + L"a.txt", "old a");
    Write(program + L"a_new.txt", "new a");
    ASSERT_TRUE(support::MakeFolders(program + L"lang"));
    Write(program + L"lang\\b.txt", "old b");
    Write(unpacked + L"b.txt", "new b");
    Write(unpacked + L"c.txt", "new c");
    {
        // The inner block ends the object's life before the recovery starts, so nothing held in
        // memory can help CompleteCutShort.
        UpdateInstall install;
        ASSERT_EQ(install.Add((program + L"a_new.txt").c_str(), (program + L"a.txt").c_str()), 1);
        ASSERT_EQ(install.Add((unpacked + L"b.txt").c_str(), (program + L"lang\\b.txt").c_str()), 1);
        ASSERT_EQ(install.Add((unpacked + L"c.txt").c_str(), (program + L"c.txt").c_str()), 1);
        ASSERT_EQ(install.Stage(program.c_str()), 1);
        ASSERT_EQ(install.SetAside(), 1);
        // The process ends here: no rollback, no end of the record.
    }
    // Shows that destroying the object does not roll back: a.txt is still set aside when the
    // recovery begins.
    EXPECT_FALSE(support::Exists(program + L"a.txt"));
    // The running program's staged copy: it was not placed yet.
    Write(program + OwnName() + L"_new.exe", "new program");
    UpdateInstall::CompleteCutShort(program.c_str());
    EXPECT_EQ(Read(program + L"a.txt"), "old a");
    EXPECT_EQ(Read(program + L"lang\\b.txt"), "old b");
    // (The program's own staged copy goes with the next check's clean-up.)
    EXPECT_EQ(Listing(program), Narrow(OwnName()) + "_new.exe a.txt lang ");
    EXPECT_EQ(Listing(program + L"lang\\"), "b.txt ");
}

TEST_F(UpdateInstallTest, ASwapCutShortAfterTheProgramWasPlacedIsCompleted)
{
    Write(program + L"a.txt", "old a");
    Write(program + L"a_new.txt", "new a");
    Write(unpacked + L"c.txt", "new c");
    {
        UpdateInstall install;
        ASSERT_EQ(install.Add((program + L"a_new.txt").c_str(), (program + L"a.txt").c_str()), 1);
        ASSERT_EQ(install.Add((unpacked + L"c.txt").c_str(), (program + L"c.txt").c_str()), 1);
        ASSERT_EQ(install.Stage(program.c_str()), 1);
        ASSERT_EQ(install.SetAside(), 1);
        // The running program is in place (no staged copy of it), the rest
        // is not.
    }
    // With no staged copy of the running program, recovery goes forward: a_new.txt becomes a.txt,
    // and c.txt, which has no old version, is placed too.
    UpdateInstall::CompleteCutShort(program.c_str());
    EXPECT_EQ(Read(program + L"a.txt"), "new a");
    EXPECT_EQ(Read(program + L"a_old.txt"), "old a");
    EXPECT_EQ(Read(program + L"c.txt"), "new c");
    // The set-aside a_old.txt stays after a completed swap, as after an ordinary one; the record
    // does not.
    EXPECT_EQ(Listing(program), "a.txt a_old.txt c.txt ");
}

TEST_F(UpdateInstallTest, TheRecordOfASwapReachesNothingOutsideTheProgramsFolder)
{
    const std::wstring name = OwnName();
    // Bait for a record entry that climbs out: for "..\outside.txt" the matching staged name would
    // be this file.
    Write(root + L"\\outside_new.txt", "the user's");
    // Bait for the other direction: if the entry for gone.txt were followed, this file could be
    // renamed to it, which the check on gone.txt would show.
    Write(root + L"\\gone_old.txt", "the user's too");
    Write(program + L"kept.txt", "kept");
    Write(program + L"kept_new.txt", "staged");
    // A hand-made record with one name per line. Only the first is a plain name inside the folder;
    // the others climb with "..", give a full path, or begin with a backslash.
    const std::wstring record = L"kept.txt\r\n..\\outside.txt\r\n" + root + L"\\gone.txt\r\n\\gone.txt\r\n";
    // The record is raw UTF-16 without a byte order mark or a final NUL, so the byte count is the
    // number of characters times sizeof(wchar_t).
    Write(program + name + L"_swap.txt",
          std::string(reinterpret_cast<const char*>(record.c_str()), record.size() * sizeof(wchar_t)));
    UpdateInstall::CompleteCutShort(program.c_str());
    EXPECT_EQ(Read(root + L"\\outside_new.txt"), "the user's");
    EXPECT_EQ(Read(root + L"\\gone_old.txt"), "the user's too");
    EXPECT_FALSE(support::Exists(root + L"\\gone.txt"));
    EXPECT_EQ(Listing(program), "kept.txt ") << "the staged file and the record go";
}
