// The dialog's own work on its worker (a removal in either section, the Find
// My Device switch waiting for the settings program) met by the close box or
// by another command. A close takes the window at once and ends the program
// with 0 soon after, no box comes after it, and a removal's log holds every
// file that is gone; a command that would start a task while one runs starts
// nothing. The close while the check waits on the network is in
// UpdateCheckTest.cpp.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

const std::wstring agent = L"C:\\Windows\\Prey\\versions";
const wchar_t settingsProgram[] = L"\\SystemSettingsAdminFlows.exe";
const wchar_t fmdKey[] = L"SOFTWARE\\Microsoft\\MdmCommon\\SettingValues";

// The number at the start of a status line that ends with `suffix`; 0 when
// the line is another one.
unsigned long CountIn(const std::wstring& status, const wchar_t* suffix)
{
    return status.find(suffix) == std::wstring::npos ? 0ul : wcstoul(status.c_str(), nullptr, 10);
}

enum Kind
{
    VersionsMidway,
    FilesMidway,
    FilesAfterTheLast,
    SwitchWaiting
};

class DialogWork : public testing::Test
{
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(e2e::PlaceSettingsStandIn()); }
    static void TearDownTestSuite()
    {
        e2e::RemoveSettingsStandIn();
        e2e::DeleteKeyTree(HKEY_LOCAL_MACHINE, fmdKey, KEY_WOW64_64KEY);
    }
    void SetUp() override
    {
        Clean();
        ASSERT_TRUE(e2e::RegisterRecorder(L".log"));
    }
    void TearDown() override
    {
        app.Kill();
        // The program leaves the settings program to itself when it stops
        // waiting for it.
        e2e::EndProcesses(
            [](const std::wstring& path)
            {
                return path.size() >= wcslen(settingsProgram)
                    && _wcsicmp(path.c_str() + path.size() - wcslen(settingsProgram), settingsProgram) == 0;
            });
        SetEnvironmentVariableW(L"FOLVANE_STANDIN_KEEP", nullptr);
        SetEnvironmentVariableW(L"FOLVANE_STANDIN_HANG", nullptr);
        e2e::UnregisterRecorder(L".log");
        Clean();
    }
    void Clean()
    {
        e2e::RemoveTree(agent);
        e2e::MakeFolders(agent);
        DeleteFileW(e2e::DesktopLog().c_str());
        e2e::ClearRecords();
    }
    // `count` files README<i>.md in `folders` folders below version 1.0.0,
    // made by the Unix shell (quicker than one Wine call a file).
    std::vector<std::wstring> MakeFiles(int count, int folders)
    {
        const std::wstring base = agent + L"\\1.0.0";
        EXPECT_TRUE(e2e::MakeFolders(base));
        const std::wstring done = agent + L"\\made";
        EXPECT_TRUE(e2e::RunUnixScript("j=0; while [ $j -lt " + std::to_string(folders)
                                           + " ]; do mkdir -p \"$2/p$j\"; "
                                             "j=$((j + 1)); done; i=0; while [ $i -lt "
                                           + std::to_string(count)
                                           + " ]; do "
                                             "printf x > \"$2/p$((i % "
                                           + std::to_string(folders)
                                           + "))/README$i.md\"; "
                                             "i=$((i + 1)); done; touch \"$1\"",
                                       {base}, done));
        DeleteFileW(done.c_str());
        std::vector<std::wstring> made;
        for (int i = 0; i < count; ++i)
            made.push_back(base + L"\\p" + std::to_wstring(i % folders) + L"\\README" + std::to_wstring(i) + L".md");
        return made;
    }
    // `count` version folders 1.<i / 250>.<i % 250> with ten files each (the
    // parts of a version go up to 255); the newest is the last.
    std::vector<std::wstring> MakeVersions(int count)
    {
        const std::wstring done = agent + L"\\made";
        EXPECT_TRUE(e2e::RunUnixScript(
            "i=0; while [ $i -lt " + std::to_string(count)
                + " ]; do "
                  "v=\"$2/1.$((i / 250)).$((i % 250))\"; mkdir -p \"$v/lib\"; for f in 0 1 2 3 4 5 6 7 8 9; do "
                  "printf y > \"$v/lib/f$f.js\"; done; i=$((i + 1)); done; touch \"$1\"",
            {agent}, done));
        DeleteFileW(done.c_str());
        std::vector<std::wstring> made;
        for (int i = 0; i < count; ++i)
            made.push_back(agent + L"\\1." + std::to_wstring(i / 250) + L"." + std::to_wstring(i % 250));
        return made;
    }
    // Waits until the status line of `item` shows a count above 0 with `suffix`.
    bool WaitCountShown(int item, const wchar_t* suffix)
    {
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < 30000)
        {
            if (CountIn(app.Text(item), suffix) > 0)
                return true;
            Sleep(5);
        }
        return false;
    }
    // Every gone file of `files` has exactly one whole line in the desktop
    // log, and no line names a file that is still there. The number gone.
    size_t ExpectGoneFilesLogged(const std::vector<std::wstring>& files)
    {
        std::string bytes;
        e2e::ReadFileBytes(e2e::DesktopLog(), bytes);
        std::vector<std::string> named;
        size_t start = bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        while (start < bytes.size())
        {
            const size_t end = bytes.find("\r\n", start);
            EXPECT_NE(end, std::string::npos) << "a line without its end: " << bytes.substr(start);
            if (end == std::string::npos)
                break;
            const std::string line = bytes.substr(start, end - start);
            const size_t text = line.find(": File Deleted: ");
            EXPECT_NE(text, std::string::npos) << "not a whole line: " << line;
            if (text != std::string::npos)
                named.push_back(line.substr(text + 16));
            start = end + 2;
        }
        size_t gone = 0;
        for (const std::wstring& file : files)
        {
            const std::string path = e2e::Utf8(file);
            const auto lines = std::count(named.begin(), named.end(), path);
            if (e2e::Exists(file))
                EXPECT_EQ(lines, 0) << "still there: " << path;
            else
            {
                ++gone;
                EXPECT_EQ(lines, 1) << "gone: " << path;
            }
        }
        EXPECT_EQ(named.size(), gone);
        return gone;
    }
    e2e::App app;
};

}   // namespace

TEST_F(DialogWork, TheCloseBoxWhileItRunsTakesTheWindowAtOnceAndEndsTheProgram)
{
    const struct
    {
        Kind kind;
        const char* name;
        int rounds;
    } rows[] = {
        {VersionsMidway, "the close box during a removal of old versions", 1},
        {FilesMidway, "the close box during a 20,000-file removal", 1},
        // The close comes when the last file has gone: right before, with or
        // after the box that the end of the removal shows.
        {FilesAfterTheLast, "the close box as a removal ends", 6},
        {SwitchWaiting, "the close box while the switch waits for the settings program", 1},
    };
    for (const auto& row : rows)
    {
        for (int round = 0; round < row.rounds; ++round)
        {
            SCOPED_TRACE(testing::Message() << row.name << ", round " << round + 1);
            TearDown();
            SetUp();
            std::vector<std::wstring> files, versions;
            if (row.kind == VersionsMidway)
                versions = MakeVersions(3000);
            else if (row.kind == FilesMidway)
                files = MakeFiles(20000, 200);
            else if (row.kind == FilesAfterTheLast)
                files = MakeFiles(100 + 60 * round, 5);
            else
            {
                ASSERT_TRUE(e2e::SetDword(HKEY_LOCAL_MACHINE, fmdKey, L"LocationSyncEnabled", 1, KEY_WOW64_64KEY));
                SetEnvironmentVariableW(L"FOLVANE_STANDIN_KEEP", L"1");
                SetEnvironmentVariableW(L"FOLVANE_STANDIN_HANG", L"60000");
            }
            ASSERT_TRUE(app.Start());

            switch (row.kind)
            {
            case VersionsMidway:
                app.Click(IDC_VERSIONS_REMOVE);
                ASSERT_TRUE(WaitCountShown(IDC_VERSIONS_STATUS, L" old Prey versions removed."));
                break;
            case FilesMidway:
                app.Click(IDC_FILES_REMOVE);
                ASSERT_TRUE(WaitCountShown(IDC_FILES_STATUS, L" Files removed."));
                break;
            case FilesAfterTheLast:
            {
                app.Click(IDC_FILES_REMOVE);
                const DWORD start = GetTickCount();
                auto allGone = [&files]()
                {
                    for (const std::wstring& file : files)
                        if (e2e::Exists(file))
                            return false;
                    return true;
                };
                while (!allGone() && GetTickCount() - start < 60000)
                    Sleep(1);
                ASSERT_TRUE(allGone());
                break;
            }
            case SwitchWaiting:
                app.Click(IDC_FMD_TOGGLE);
                ASSERT_NE(e2e::Record(L"SystemSettingsAdminFlows.paths", 20000), "")
                    << "the settings program did not start";
                break;
            }

            const e2e::App::CloseOutcome closed = app.CloseAndWatch(30000);
            EXPECT_LE(closed.windowGoneMs, 2000u) << "the window was still shown";
            EXPECT_LE(closed.endedMs, 12000u) << "the program ran on after the close";
            EXPECT_EQ(closed.exitCode, 0u);
            EXPECT_EQ(closed.otherWindows, "") << "a window came after the close";

            if (row.kind == VersionsMidway)
            {
                size_t gone = 0;
                for (const std::wstring& version : versions)
                    gone += e2e::Exists(version) ? 0 : 1;
                EXPECT_GT(gone, 0u);
                EXPECT_LT(gone, versions.size() - 1) << "the removal did not stop";
                EXPECT_TRUE(e2e::Exists(versions.back() + L"\\lib\\f9.js")) << "the latest version stays whole";
            }
            else if (row.kind == FilesMidway)
            {
                const size_t gone = ExpectGoneFilesLogged(files);
                EXPECT_GT(gone, 0u);
                EXPECT_LT(gone, files.size()) << "the removal did not stop";
            }
            else if (row.kind == FilesAfterTheLast)
            {
                EXPECT_EQ(ExpectGoneFilesLogged(files), files.size());
            }
        }
    }
}

// Commands posted to the dialog during a removal, as any program may send
// them: the buttons stay disabled, the settings program is not started, a
// second removal does not begin, and the removal ends with its one box.
TEST_F(DialogWork, ACommandPostedWhileARemovalRunsStartsNothing)
{
    ASSERT_TRUE(e2e::SetDword(HKEY_LOCAL_MACHINE, fmdKey, L"LocationSyncEnabled", 1, KEY_WOW64_64KEY));
    const std::vector<std::wstring> files = MakeFiles(20000, 200);
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(app.IsEnabled(IDC_FMD_TOGGLE));
    app.Click(IDC_FILES_REMOVE);
    ASSERT_TRUE(WaitCountShown(IDC_FILES_STATUS, L" Files removed."));
    for (int id : {IDC_FMD_TOGGLE, IDC_FILES_REMOVE, IDC_VERSIONS_REMOVE})
        PostMessageW(app.Dialog(), WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(app.Item(id)));
    ASSERT_TRUE(app.WaitIdle());
    for (int id : {IDC_FMD_TOGGLE, IDC_FILES_REMOVE, IDC_VERSIONS_REMOVE})
        EXPECT_FALSE(app.IsEnabled(id)) << "control " << id << " during the removal";
    HWND box = app.WaitMessageBox(300000);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(e2e::App::MessageBoxText(box), L"20000 Files removed.");
    EXPECT_TRUE(app.AnswerMessageBox(box));
    EXPECT_EQ(app.WaitMessageBox(2000), nullptr) << "a second box: a second task ran";
    EXPECT_EQ(e2e::Record(L"SystemSettingsAdminFlows.paths", 1000), "") << "the settings program was started";
    EXPECT_EQ(ExpectGoneFilesLogged(files), files.size());
    EXPECT_EQ(app.CloseAndWatch(30000).exitCode, 0u);
}
