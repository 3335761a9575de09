// Updates that must be refused as a whole, in the real dialog against the
// tests' web server: archives that do not deliver what they are offered for
// or break the bounds, unsigned programs under any name, links planted under
// the update's working names, and signers that only look like the publisher.
// Each leaves the program folder, the desktop, the temporary folder and an
// outside read-only file exactly as they were, and the program starting.
// The publisher's own update still installs, held until it has started.
#include <gtest/gtest.h>

#include <shlobj.h>
#include <time.h>

#include <map>
#include <string>

#include "e2e/Driver.h"
#include "e2e/UpdateFixture.h"

namespace
{

const wchar_t programFolder[] = L"C:\\FolvaneRefusal\\";
const wchar_t outsideFolder[] = L"C:\\FolvaneOutside\\";

using e2e::Read;

// 64-bit FNV-1a of the bytes: enough to tell two contents apart here.
unsigned long long Hash(const std::string& bytes)
{
    unsigned long long hash = 14695981039346656037ull;
    // The bytes are taken as unsigned, since a negative char would be sign-extended and flip the
    // upper bits of the hash. The product wraps modulo 2^64, as FNV expects. Empty content gives
    // the starting value, never 0.
    for (unsigned char c : bytes)
        hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// What is compared for one directory entry. Times are left out, so a file rewritten with the same
// bytes and attributes counts as unchanged.
struct Seen
{
    DWORD attributes;
    unsigned long long size;
    unsigned long long hash;
    bool operator==(const Seen& other) const
    {
        return attributes == other.attributes && size == other.size && hash == other.hash;
    }
};
// Keyed by the path relative to the snapshot's root. The map's sorted order also fixes the order
// of the lines that Changes returns.
typedef std::map<std::wstring, Seen> Snapshot;

// Every entry below `folder` with its attributes, size and content hash.
void Take(const std::wstring& folder, const std::wstring& prefix, Snapshot& out, int depth = 0)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
    // A folder that does not exist adds nothing, so its snapshot is simply empty.
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
    {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        // The high half is widened before the shift, since shifting a 32-bit value by 32 is
        // undefined. High 1 and low 5 give 4294967301. The hash starts at 0 and stays so for
        // folders.
        Seen seen = {found.dwFileAttributes,
                     (static_cast<unsigned long long>(found.nFileSizeHigh) << 32) | found.nFileSizeLow, 0};
        const bool folderEntry = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!folderEntry)
            seen.hash = Hash(Read(folder + name));
        out[prefix + name] = seen;
        // Links to folders are recorded but not entered, which keeps the walk out of foreign trees
        // and loops. The first call has depth 0, so the deepest listing is at depth 8, and folders
        // found there are recorded without their contents. The prefix grows along with the path,
        // giving keys such as lang\de.txt.
        if (folderEntry && !(found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && depth < 8)
            Take(folder + name + L"\\", prefix + name + L"\\", out, depth + 1);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

std::wstring Desktop()
{
    wchar_t desktop[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, desktop);
    return std::wstring(desktop) + L"\\";
}

std::wstring Temp()
{
    wchar_t temp[MAX_PATH] = L"";
    GetTempPathW(MAX_PATH, temp);
    // GetTempPathW already ends the path with a backslash, unlike the desktop's path above.
    return temp;
}

// What changed between two snapshots, one name a line.
std::string Changes(const Snapshot& before, const Snapshot& after)
{
    // Added and changed names come first in key order, then the removed ones. An empty result
    // means that the two snapshots are equal.
    std::string out;
    for (const auto& entry : after)
    {
        auto was = before.find(entry.first);
        if (was == before.end())
            out += "added " + e2e::Utf8(entry.first) + "\n";
        else if (!(was->second == entry.second))
            out += "changed " + e2e::Utf8(entry.first) + "\n";
    }
    for (const auto& entry : before)
        if (after.find(entry.first) == after.end())
            out += "removed " + e2e::Utf8(entry.first) + "\n";
    return out;
}

// The four places an update could touch, taken together. Take adds to the maps without clearing
// them, so each moment needs a fresh World; a second Take on the same one would keep names that
// have since gone.
struct World
{
    Snapshot program, desktop, temp, outside;
    // The leading :: is needed because this member hides the free function of the same name.
    void Take()
    {
        ::Take(programFolder, L"", program);
        ::Take(Desktop(), L"", desktop);
        ::Take(Temp(), L"", temp);
        ::Take(outsideFolder, L"", outside);
    }
};

class UpdateRefusal : public e2e::UpdateFixture
{
protected:
    UpdateRefusal() : UpdateFixture(programFolder, L"refusal") {}
    void SetUp() override
    {
        UpdateFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!e2e::Exists(L"http-server\\site\\nulcn.exe"))
            GTEST_SKIP() << "the web server's setup made no update files";
        RemoveOutside();
        ASSERT_TRUE(e2e::MakeFolders(outsideFolder));
        ASSERT_TRUE(e2e::WriteFileBytes(Outside(), "a file of the user's, outside the program's folder"));
        ASSERT_TRUE(SetFileAttributesW(Outside().c_str(), FILE_ATTRIBUTE_READONLY));
    }
    void TearDown() override
    {
        UpdateFixture::TearDown();
        RemoveOutside();
    }
    void RemoveOutside()
    {
        SetFileAttributesW(Outside().c_str(), FILE_ATTRIBUTE_NORMAL);
        e2e::RemoveTree(outsideFolder);
    }
    std::wstring Outside() { return std::wstring(outsideFolder) + L"keep.txt"; }
    HWND StartAndWaitQuestion()
    {
        int before = e2e::UpdateQueryCount();
        if (!app.Start(Program(L"Folvane.exe")))
            return nullptr;
        e2e::WaitUpdateQuery(before);
        return app.WaitMessageBox(30000);
    }
};

}   // namespace

TEST_F(UpdateRefusal, ARefusedUpdateLeavesEverythingAsItWas)
{
    const std::wstring exe = L"<url name=\"Folvane.exe\">";
    const std::wstring zip = L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">";
    const struct
    {
        const char* what;
        std::wstring files;
        const wchar_t* link;   // a link of this name in the program folder to the outside file
    } cases[] = {
        {"an archive without the named file", zip + Site(L"missing.zip") + L"</url>", nullptr},
        {"an archive with a folder of that name", zip + Site(L"folder.zip") + L"</url>", nullptr},
        {"an archive bomb", zip + Site(L"bomb.zip") + L"</url>", nullptr},
        {"an entry that unpacks to more than it lists", zip + Site(L"liar.zip") + L"</url>", nullptr},
        {"an archive of 2,000 entries", zip + Site(L"many.zip") + L"</url>", nullptr},
        {"two installers, one unsigned",
         L"<url>" + Site(L"signed.exe") + L"</url><url>" + Site(L"unsigned.exe") + L"</url>", nullptr},
        {"an unsigned x.pif in an archive", zip + Site(L"pif.zip") + L"</url>", nullptr},
        {"a link named Folvane_new.exe", exe + Site(L"signed.exe") + L"</url>", L"Folvane_new.exe"},
        {"a link named Folvane_old.exe", exe + Site(L"signed.exe") + L"</url>", L"Folvane_old.exe"},
        {"a link named Folvane_new.zip", zip + Site(L"update.zip") + L"</url>", L"Folvane_new.zip"},
        {"a signer for server authentication only", exe + Site(L"serverauth.exe") + L"</url>", nullptr},
        {"a signer with a NUL in its common name", exe + Site(L"nulcn.exe") + L"</url>", nullptr},
        {"a signer with only the organisation", exe + Site(L"onlyo.exe") + L"</url>", nullptr},
        {"a signer with the right name and another organisation", exe + Site(L"othero.exe") + L"</url>", nullptr},
        {"an older signed program", exe + Site(L"old.exe") + L"</url>", nullptr},
        {"a signed program without a version block", exe + Site(L"noversion.exe") + L"</url>", nullptr},
        {"an archive whose program is older", zip + Site(L"old.zip") + L"</url>", nullptr},
        {"a signer whose certificate has ended, without a time stamp", exe + Site(L"unstamped.exe") + L"</url>",
         nullptr},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        ClearSettings();
        if (row.link)
            ASSERT_TRUE(support::MakeFileLink(Program(row.link), Outside()));
        Answer(row.files);
        World before;
        before.Take();

        HWND question = StartAndWaitQuestion();
        ASSERT_NE(question, nullptr);
        ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
        // Closing waits for the check to end; a restart question would keep
        // the program from ending.
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(60000), 0u);
        EXPECT_EQ(app.OtherWindows(), "");
        app.Kill();

        World after;
        after.Take();
        EXPECT_EQ(Changes(before.program, after.program), "") << "the program folder";
        EXPECT_EQ(Changes(before.desktop, after.desktop), "") << "the desktop";
        EXPECT_EQ(Changes(before.temp, after.temp), "") << "the temporary folder";
        EXPECT_EQ(Changes(before.outside, after.outside), "") << "the outside file";
        EXPECT_EQ(Read(Program(L"Folvane.exe")), original);

        // The program still starts (the check just ran, so none now).
        ASSERT_TRUE(app.Start(Program(L"Folvane.exe"))) << "the installed program starts";
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(30000), 0u);
        app.Kill();
        if (row.link)
            e2e::RemoveTree(Program(row.link));
    }
}

TEST_F(UpdateRefusal, ThePublishersArchiveInstallsHeldUntilTheNewProgramStarts)
{
    Answer(L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">" + Site(L"update.zip") + L"</url>");
    World before;
    before.Take();
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
    HWND restart = app.WaitMessageBox(60000);
    ASSERT_NE(restart, nullptr) << "the restart question";
    EXPECT_EQ(e2e::App::MessageBoxText(restart), L"Restart now?");

    // In place and held: another process can neither write nor swap them.
    const wchar_t* held[] = {L"Folvane.exe", L"lang\\de.txt"};
    for (const wchar_t* name : held)
    {
        SCOPED_TRACE(e2e::Utf8(name));
        HANDLE writer =
            CreateFileW(Program(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                        nullptr, OPEN_EXISTING, 0, nullptr);
        DWORD error = GetLastError();
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a second process opened the installed file for writing";
        EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        EXPECT_FALSE(MoveFileW(Program(name).c_str(), Program(L"swapped.tmp").c_str()));
    }

    PostMessageW(GetDlgItem(restart, IDYES), BM_CLICK, 0, 0);
    EXPECT_EQ(app.WaitExit(30000), 0u) << "the dialog closes itself";
    const std::string record = WaitRecord();
    EXPECT_NE(record.find("C:\\FolvaneRefusal\\Folvane.exe"), std::string::npos)
        << "the new program started: " << record;
    EXPECT_EQ(Read(Program(L"Folvane.exe")), Read(L"http-server\\site\\signed.exe"));
    EXPECT_EQ(Read(Program(L"Folvane_old.exe")), original);
    EXPECT_EQ(Read(Program(L"lang\\de.txt")), "deutsch");

    World after;
    after.Take();
    EXPECT_EQ(Changes(before.temp, after.temp), "") << "no unpack folder stays";
    EXPECT_EQ(Changes(before.desktop, after.desktop), "");
    EXPECT_EQ(Changes(before.outside, after.outside), "");
    std::string added = Changes(before.program, after.program);
    EXPECT_EQ(added, "changed Folvane.exe\nadded Folvane_old.exe\nadded lang\nadded lang\\de.txt\n");
}

TEST_F(UpdateRefusal, TheNextStartRemovesDownloadsACheckLeftBehind)
{
    ASSERT_TRUE(e2e::WriteFileBytes(Program(L"Folvane_new.exe"), "left by a check that was cut short"));
    ASSERT_TRUE(e2e::WriteFileBytes(Program(L"Folvane_new.zip"), "also"));
    // A near miss: the name has the same ending but another beginning, so the clean-up must leave
    // it alone.
    ASSERT_TRUE(e2e::WriteFileBytes(Program(L"Other_new.exe"), "not the program's"));
    ASSERT_TRUE(support::MakeFileLink(Program(L"Folvane_new1.dat"), Outside()));
    const std::wstring stale = Temp() + L"FolvaneUpdate_0000DEAD_0\\";
    ASSERT_TRUE(e2e::MakeFolders(stale + L"lang"));
    ASSERT_TRUE(e2e::WriteFileBytes(stale + L"lang\\de.txt", "unpacked by a check that was cut short"));
    // A clean-up that followed this link would delete the user's file in the outside folder.
    ASSERT_TRUE(support::MakeFolderLink(stale + L"outside", outsideFolder));
    Answer(L"<url name=\"Folvane.exe\">" + Site(L"signed.exe") + L"</url>");
    World before;
    before.Take();
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    // Answering No keeps a new download from using the same working names, so the checks below see
    // only what the start removed.
    ASSERT_TRUE(app.AnswerMessageBox(question, IDNO));
    app.CloseBox();
    EXPECT_EQ(app.WaitExit(30000), 0u);
    EXPECT_FALSE(e2e::Exists(Program(L"Folvane_new.exe")));
    EXPECT_FALSE(e2e::Exists(Program(L"Folvane_new.zip")));
    EXPECT_EQ(Read(Program(L"Other_new.exe")), "not the program's");
    // Only the subfolder is checked, because the planted link may stay and keep its parent folder
    // in place.
    EXPECT_FALSE(e2e::Exists(stale + L"lang")) << "a stale unpack folder goes";
    e2e::RemoveTree(stale);
    World after;
    after.Take();
    EXPECT_EQ(Changes(before.outside, after.outside), "") << "a link goes as a link or stays, never its target";
}

TEST_F(UpdateRefusal, AnInstallerLeftByAnEarlierUpdateIsReplaced)
{
    const std::wstring installer = Desktop() + L"signed.exe";
    ASSERT_TRUE(e2e::WriteFileBytes(installer, "the installer of an earlier update"));
    ASSERT_TRUE(SetFileAttributesW(installer.c_str(), FILE_ATTRIBUTE_READONLY));
    Answer(L"<url>" + Site(L"signed.exe") + L"</url>", L"<restart><en></en></restart>");
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
    EXPECT_EQ(app.WaitExit(60000), 0u) << "the installer runs and the dialog closes";
    const std::string record = WaitRecord();
    EXPECT_NE(record.find("signed.exe"), std::string::npos) << "the installer started: " << record;
    EXPECT_EQ(Read(installer), Read(L"http-server\\site\\signed.exe"));
    EXPECT_EQ(Read(Program(L"Folvane.exe")), original);
    for (int i = 0; i < 50 && !DeleteFileW(installer.c_str()); ++i)
        Sleep(100);
}
