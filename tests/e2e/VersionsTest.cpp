// Section 1 in the real dialog: the agent's version folders in
// C:\Windows\Prey\versions, counted, named and removed.
#include <gtest/gtest.h>

#include <vector>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

const std::wstring agent = L"C:\\Windows\\Prey\\versions";

// Each test gets an empty agent folder and one program object. Tests fill the folder first and
// then start the program, whose dialog shows what it found.
class Versions : public testing::Test
{
protected:
    void SetUp() override
    {
        e2e::RemoveTree(agent);
        ASSERT_TRUE(e2e::MakeFolders(agent));
    }
    void TearDown() override
    {
        // Tests that leave their dialog open have it closed here, and a clean exit with code 0 is
        // part of what they check. The folder goes only after that, when the program no longer
        // uses it.
        if (app.Dialog())
        {
            app.CloseBox();
            EXPECT_EQ(app.WaitExit(), 0u);
        }
        e2e::RemoveTree(agent);
    }
    // Makes one version folder with two nested levels, so that removing it takes a recursive
    // delete. An ASSERT that fails in here leaves only this helper; the test itself goes on.
    void Folder(const std::wstring& name, bool withFiles = true)
    {
        ASSERT_TRUE(e2e::MakeFolders(agent + L"\\" + name + L"\\lib\\deep"));
        if (withFiles)
        {
            ASSERT_TRUE(e2e::WriteFileBytes(agent + L"\\" + name + L"\\agent.js", "x"));
            ASSERT_TRUE(e2e::WriteFileBytes(agent + L"\\" + name + L"\\lib\\deep\\index.js", "y"));
        }
    }
    // Presses Remove and returns the text of the box it shows (empty if none).
    std::wstring Remove()
    {
        app.Click(IDC_VERSIONS_REMOVE);
        HWND box = app.WaitMessageBox();
        if (box == nullptr)
            return L"";
        // The text is read before the answer, since the box is gone afterwards. When no box came,
        // the empty string makes the caller's comparison fail.
        std::wstring text = e2e::App::MessageBoxText(box);
        EXPECT_EQ(e2e::App::WindowText(box), L"Folvane Helper");
        EXPECT_TRUE(app.AnswerMessageBox(box));
        return text;
    }
    e2e::App app;
};

TEST_F(Versions, RemovesEveryFolderOlderThanTheLatest)
{
    // 2.0.1 is the highest by its first number, so the other two are old: 3 found, 2 removed, 1
    // left.
    Folder(L"1.2.3");
    Folder(L"1.10.0");
    Folder(L"2.0.1");
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Text(IDC_VERSIONS_STATUS), L"3 Prey Versions found, Latest: 2.0.1");
    EXPECT_TRUE(app.IsEnabled(IDC_VERSIONS_REMOVE));

    EXPECT_EQ(Remove(), L"2 old Prey versions removed.");
    EXPECT_EQ(app.Text(IDC_VERSIONS_STATUS), L"1 Prey Version 2.0.1 found");
    // With a single version left there is nothing older to remove, so the button goes grey.
    EXPECT_FALSE(app.IsEnabled(IDC_VERSIONS_REMOVE));
    EXPECT_FALSE(e2e::Exists(agent + L"\\1.2.3"));
    EXPECT_FALSE(e2e::Exists(agent + L"\\1.10.0"));
    EXPECT_TRUE(e2e::Exists(agent + L"\\2.0.1\\lib\\deep\\index.js"));
    EXPECT_TRUE(e2e::Exists(agent + L"\\2.0.1\\agent.js"));
}

// One content of the agent folder and the dialog it must lead to. The folders are made without
// their two files, and the entries of `files` are plain files beside them.
struct StatusCase
{
    const char* what;
    std::vector<const wchar_t*> folders;
    std::vector<const wchar_t*> files;
    const wchar_t* status;
    bool enabled;
};

TEST_F(Versions, StatusAndButtonFollowTheFoldersFound)
{
    const StatusCase cases[] = {
        {"empty folder", {}, {}, L"No Prey Versions found", false},
        {"a file is no version", {L"1.0.0"}, {L"3.0.0"}, L"1 Prey Version 1.0.0 found", false},
        {"names that do not parse", {L"abc", L"1.2", L"v1.2.3", L"node_modules"}, {}, L"No Prey Versions found", false},
        {"trailing text is ignored", {L"1.2.3-beta", L"1.2.4.7"}, {}, L"2 Prey Versions found, Latest: 1.2.4.7", true},
        {"a number above 255 or a sign makes no version",
         {L"1.256.0", L"-1.0.0", L"1.+1.0", L"1.1.0"},
         {},
         L"1 Prey Version 1.1.0 found",
         false},
        {"a lone 0.0.0 has no latest name", {L"0.0.0"}, {}, L"1 Prey Version  found", false},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        const StatusCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": " << c.what);
        // The cases share the fixture's folder, so it is emptied before each one; a folder left
        // from the previous case would change the count.
        e2e::RemoveTree(agent);
        ASSERT_TRUE(e2e::MakeFolders(agent));
        for (const wchar_t* name : c.folders)
            Folder(name, false);
        for (const wchar_t* name : c.files)
            ASSERT_TRUE(e2e::WriteFileBytes(agent + L"\\" + name, "file"));
        ASSERT_TRUE(app.Start());
        EXPECT_EQ(app.Text(IDC_VERSIONS_STATUS), c.status);
        EXPECT_EQ(app.IsEnabled(IDC_VERSIONS_REMOVE), c.enabled);
        // One program object serves all cases, so each run has to end before the next Start.
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(), 0u);
        app.Kill();
    }
}

TEST_F(Versions, MissingAgentFolderShowsNoVersions)
{
    // SetUp made the folder, so it is taken away again before the program starts.
    e2e::RemoveTree(agent);
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Text(IDC_VERSIONS_STATUS), L"No Prey Versions found");
    EXPECT_FALSE(app.IsEnabled(IDC_VERSIONS_REMOVE));
}

TEST_F(Versions, EqualPackingsAreBothKept)
{
    // Both names give 1.2.3, so neither is older than the other and both stay. Which of them is
    // named as the latest is left open, and the check below accepts either.
    Folder(L"01.02.03");
    Folder(L"1.2.3");
    ASSERT_TRUE(app.Start());
    std::wstring status = app.Text(IDC_VERSIONS_STATUS);
    EXPECT_TRUE(status == L"2 Prey Versions found, Latest: 01.02.03"
                || status == L"2 Prey Versions found, Latest: 1.2.3")
        << testing::PrintToString(status);
    EXPECT_EQ(Remove(), L"0 old Prey versions removed.");
    EXPECT_TRUE(e2e::Exists(agent + L"\\01.02.03\\agent.js"));
    EXPECT_TRUE(e2e::Exists(agent + L"\\1.2.3\\agent.js"));
}

TEST_F(Versions, NoVersionAboveTheRangeOrWithASignIsTouched)
{
    // The first two names are no versions, although one holds a number above 255 and the other a
    // sign. Of the two real versions, 1.0.0 is older than 10.0.0, which makes the count 1.
    Folder(L"1.256.0");
    Folder(L"-1.0.0");
    Folder(L"1.0.0");
    Folder(L"10.0.0");
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(Remove(), L"1 old Prey versions removed.");
    EXPECT_FALSE(e2e::Exists(agent + L"\\1.0.0"));
    for (const wchar_t* kept : {L"1.256.0", L"-1.0.0", L"10.0.0"})
    {
        EXPECT_TRUE(e2e::Exists(agent + L"\\" + kept + L"\\agent.js")) << testing::PrintToString(kept);
    }
}

TEST_F(Versions, ReadOnlyFilesGoAndFilesInUseKeepTheirFolder)
{
    Folder(L"1.0.0");
    Folder(L"1.1.0");
    Folder(L"2.0.0");
    // Windows refuses to delete a file with the read-only attribute, so 1.0.0 can go only if the
    // program deals with the attribute first.
    std::wstring readOnly = agent + L"\\1.0.0\\lib\\locked-down.txt";
    ASSERT_TRUE(e2e::WriteFileBytes(readOnly, "r"));
    ASSERT_TRUE(SetFileAttributesW(readOnly.c_str(), FILE_ATTRIBUTE_READONLY));
    std::wstring inUse = agent + L"\\1.1.0\\lib\\deep\\index.js";
    // A share mode of 0 keeps everyone else from opening or deleting the file while this handle is
    // open.
    HANDLE held = CreateFileW(inUse.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    ASSERT_TRUE(app.Start());
    EXPECT_EQ(Remove(), L"1 old Prey versions removed.");
    EXPECT_FALSE(e2e::Exists(agent + L"\\1.0.0"));
    EXPECT_TRUE(e2e::Exists(inUse));
    // The folder that could not go is still found and counted, and the button stays enabled for
    // another try.
    EXPECT_EQ(app.Text(IDC_VERSIONS_STATUS), L"2 Prey Versions found, Latest: 2.0.0");
    EXPECT_TRUE(app.IsEnabled(IDC_VERSIONS_REMOVE));

    // With the handle closed, a second press in the same dialog removes what the first one had to
    // leave.
    CloseHandle(held);
    EXPECT_EQ(Remove(), L"1 old Prey versions removed.");
    EXPECT_FALSE(e2e::Exists(agent + L"\\1.1.0"));
    EXPECT_EQ(app.Text(IDC_VERSIONS_STATUS), L"1 Prey Version 2.0.0 found");
}

TEST_F(Versions, LinkedFolderIsRemovedAsALinkOnly)
{
    const std::wstring outside = L"C:\\outside-versions";
    e2e::RemoveTree(outside);
    ASSERT_TRUE(e2e::MakeFolders(outside + L"\\sub"));
    for (const wchar_t* file : {L"\\keep.txt", L"\\LICENSE", L"\\sub\\data.bin"})
    {
        ASSERT_TRUE(e2e::WriteFileBytes(outside + file, "outside"));
    }
    Folder(L"1.0.0");
    Folder(L"2.0.0");
    ASSERT_TRUE(e2e::MakeFolderLink(agent + L"\\1.0.0\\lib\\linked", outside));

    ASSERT_TRUE(app.Start());
    // Windows removes the link as a link, and the old version with it. Wine 8
    // opens a folder link as its target, so the link cannot be told from a
    // folder when it is to be removed: the program leaves it, and with it the
    // old version, rather than delete through it.
    EXPECT_EQ(Remove(), e2e::WindowsOrWine(L"1 old Prey versions removed.", L"0 old Prey versions removed."));
    EXPECT_EQ(e2e::Exists(agent + L"\\1.0.0"), e2e::WindowsOrWine(false, true));
    EXPECT_EQ(e2e::Exists(agent + L"\\1.0.0\\lib\\linked"), e2e::WindowsOrWine(false, true));
    for (const wchar_t* file : {L"\\keep.txt", L"\\LICENSE", L"\\sub\\data.bin"})
    {
        EXPECT_TRUE(e2e::Exists(outside + file)) << testing::PrintToString(file);
    }
    e2e::RemoveTree(agent);   // the link first, then what it points to
    e2e::RemoveTree(outside);
}

// Folders that the system keeps although it accepted their deletion (the
// agent folder itself cannot be changed: chattr +i) are not counted as
// removed, whatever went from inside them.
TEST_F(Versions, AFolderThatCannotReallyGoIsNotCounted)
{
    if (!e2e::RunningOnWine())
        GTEST_SKIP() << "the folder is made unchangeable with the Unix chattr";
    Folder(L"1.0.0");
    Folder(L"1.1.0");
    Folder(L"2.0.0");
    // The && creates the done file only if chattr worked, so a system without the flag fails here
    // and not in the checks below.
    ASSERT_TRUE(e2e::RunUnixScript("chattr +i \"$2\" && touch \"$1\"", {agent}, L"C:\\chattr.done"))
        << "chattr +i is not available here";
    ASSERT_TRUE(app.Start());
    const std::wstring text = Remove();
    // The flag comes off before the checks, because TearDown could not delete the folder
    // otherwise. Here touch runs whether or not chattr succeeded.
    e2e::RunUnixScript("chattr -i \"$2\"; touch \"$1\"", {agent}, L"C:\\chattr.done");
    EXPECT_EQ(text, L"0 old Prey versions removed.");
    EXPECT_TRUE(e2e::Exists(agent + L"\\1.0.0"));
    EXPECT_TRUE(e2e::Exists(agent + L"\\1.1.0"));
    // All three folders are still there, so the status counts them as it would have before the
    // press.
    EXPECT_EQ(app.Text(IDC_VERSIONS_STATUS), L"3 Prey Versions found, Latest: 2.0.0");
    DeleteFileW(L"C:\\chattr.done");
}

}   // namespace
