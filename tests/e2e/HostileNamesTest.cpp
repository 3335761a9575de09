// Sections 1 and 2 in the real dialog against an agent folder that someone
// with write access to it has prepared: names with trailing blanks and dots,
// names holding backslashes, links, signed version numbers, device names, and
// a folder swapped for a link while the removal runs. Whatever the names,
// nothing outside the agent tree and nothing of the newest version changes,
// the box reports what is gone, and the log names exactly the deleted files.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

const std::wstring agent = L"C:\\Windows\\Prey\\versions";
const std::wstring outside = L"C:\\outside";

// Every file below `root`, by path, with its bytes; names are taken as the
// listing gives them (the \\?\ form keeps trailing blanks and dots).
void Snapshot(const std::wstring& root, std::map<std::wstring, std::string>& files)
{
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((L"\\\\?\\" + root + L"\\*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return;
    do
    {
        std::wstring name = entry.cFileName;
        if (name == L"." || name == L".." || name.find(L'\\') != std::wstring::npos)
            continue;
        std::wstring path = root + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        {
            Snapshot(path, files);
        }
        else
        {
            std::string bytes;
            e2e::ReadFileBytes(L"\\\\?\\" + path, bytes);
            files[path] = bytes;
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

// The Unix side of the arrangement: run with $1 = the file to create when
// done, $2 = the agent folder, $3 = the outside folder.
bool Arrange(const std::string& script)
{
    const std::wstring done = L"C:\\arranged.done";
    return e2e::RunUnixScript(script + "\ntouch \"$1\"\n", {agent, outside}, done);
}

struct Row
{
    const char* what;
    int section;                        // 1 or 2
    const char* unix;                   // shell lines that build the agent tree and the outside folder
    const wchar_t* statusBefore;        // status line of the section before Remove
    const wchar_t* box;                 // the box after Remove
    std::vector<const wchar_t*> gone;   // paths below the agent folder that Remove deletes
};

// Every row has C:\outside with files, and a newest version 10.0.0 with files.
const char* const common =
    "mkdir -p \"$3/sub\" \"$2/10.0.0/lib\"\n"
    "echo outside > \"$3/keep.txt\"; echo outside > \"$3/README.md\"; echo outside > \"$3/LICENSE\"\n"
    "echo data > \"$3/data.bin\"; echo sub > \"$3/sub/AUTHORS\"\n"
    "echo newest > \"$2/10.0.0/agent.js\"; echo newest > \"$2/10.0.0/lib/index.js\"\n";

const Row rows[] = {
    {"a link with a trailing blank to an outside folder",
     1,
     "ln -s \"$3\" \"$2/1.0.0 \"",
     L"2 Prey Versions found, Latest: 10.0.0",
     L"0 old Prey versions removed.",
     {}},
    {"a link with a trailing blank to the newest version",
     1,
     "ln -s \"$2/10.0.0\" \"$2/1.0.0 \"",
     L"2 Prey Versions found, Latest: 10.0.0",
     L"0 old Prey versions removed.",
     {}},
    {"a version name that climbs out with backslashes",
     1,
     "mkdir -p \"$2/9.0.0\" \"$2/1.0.0\\\\..\\\\..\\\\..\\\\..\\\\outside\"; echo x > \"$2/9.0.0/a.js\"",
     L"2 Prey Versions found, Latest: 10.0.0",
     L"1 old Prey versions removed.",
     {L"9.0.0\\a.js"}},
    {"a file inside an old version that climbs out with backslashes",
     1,
     "mkdir -p \"$2/1.0.0\"; echo x > \"$2/1.0.0/a.js\"; echo x > \"$2/1.0.0/..\\\\..\\\\..\\\\..\\\\..\\\\outside\\\\data.bin\"",
     L"2 Prey Versions found, Latest: 10.0.0",
     L"0 old Prey versions removed.",
     {L"1.0.0\\a.js"}},
    {"a signed version is no version",
     1,
     "mkdir -p \"$2/-1.0.0\" \"$2/9.0.0\" \"$2/1.256.0\"; echo x > \"$2/-1.0.0/a.js\"; echo x > \"$2/9.0.0/a.js\"; "
     "echo x > \"$2/1.256.0/a.js\"",
     L"2 Prey Versions found, Latest: 10.0.0",
     L"1 old Prey versions removed.",
     {L"9.0.0\\a.js"}},
    {"real old folders with a trailing blank and a trailing dot",
     1,
     "mkdir -p \"$2/1.0.0 /lib\" \"$2/1.0.0./lib\"; echo x > \"$2/1.0.0 /lib/a.js\"; echo x > \"$2/1.0.0./lib/a.js\"",
     L"3 Prey Versions found, Latest: 10.0.0",
     L"2 old Prey versions removed.",
     {L"1.0.0 \\lib\\a.js", L"1.0.0.\\lib\\a.js"}},
    {"a real folder x. beside a link x",
     2,
     "mkdir -p \"$2/10.0.0/x.\"; echo x > \"$2/10.0.0/x./README.md\"; ln -s \"$3\" \"$2/10.0.0/x\"",
     L"1 Files, 2 Byte",
     L"1 Files removed.",
     {L"10.0.0\\x.\\README.md"}},
    {"file and folder names that climb out with backslashes",
     2,
     "echo x > \"$2/10.0.0/..\\\\..\\\\..\\\\..\\\\outside\\\\README.md\"; "
     "mkdir -p \"$2/10.0.0/a\\\\..\\\\..\\\\..\\\\..\\\\outside\"; "
     "echo x > \"$2/10.0.0/a\\\\..\\\\..\\\\..\\\\..\\\\outside/LICENSE\"",
     L"0 Files, 0 Byte",
     L"0 Files removed.",
     {}},
    {"device names are plain names",
     2,
     "echo ab > \"$2/10.0.0/con.md\"; echo ab > \"$2/10.0.0/nul.md\"",
     L"2 Files, 6 Byte",
     L"2 Files removed.",
     {L"10.0.0\\con.md", L"10.0.0\\nul.md"}},
    {"a name with characters that no Windows name holds is neither counted nor touched",
     2,
     "echo x > \"$2/10.0.0/a*?\\\"<>|.md\"; echo ab > \"$2/10.0.0/ok.md\"; echo ab > \"$2/10.0.0/ok2.md\"",
     L"2 Files, 6 Byte",
     L"2 Files removed.",
     {L"10.0.0\\ok.md", L"10.0.0\\ok2.md"}},
    {"a file link to an outside file",
     2,
     "ln -s \"$3/LICENSE\" \"$2/10.0.0/LICENSE\"",
     L"1 Files, 8 Byte",
     L"0 Files removed.",
     {}},
};

class HostileNames : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!e2e::RunningOnWine())
            GTEST_SKIP() << "the names and links are made with Unix tools under Wine";
        Clean();
        e2e::ClearRecords();
        ASSERT_TRUE(e2e::MakeFolders(agent));
        ASSERT_TRUE(e2e::MakeFolders(outside));
        ASSERT_TRUE(e2e::RegisterRecorder(L".log"));
    }
    void TearDown() override
    {
        if (app.Dialog())
        {
            app.CloseBox();
            EXPECT_EQ(app.WaitExit(), 0u);
        }
        Clean();
        e2e::UnregisterRecorder(L".log");
    }
    void Clean()
    {
        app.Kill();
        e2e::RemoveTree(agent);   // links first, then what they point to
        e2e::RemoveTree(outside);
        // An empty log, so that opening it after a run that deletes nothing
        // shows no error box of the shell.
        e2e::WriteFileBytes(e2e::DesktopLog(), "\xEF\xBB\xBF");
    }
    // Presses a section's Remove, answers the box and returns its text.
    std::wstring Remove(int section)
    {
        app.Click(section == 1 ? IDC_VERSIONS_REMOVE : IDC_FILES_REMOVE);
        HWND box = app.WaitMessageBox(60000);
        if (box == nullptr)
            return L"<no message box>";
        std::wstring text = e2e::App::MessageBoxText(box);
        EXPECT_TRUE(app.AnswerMessageBox(box));
        return text;
    }
    // The log's lines without their date-and-time prefix.
    std::vector<std::string> LoggedDeletions()
    {
        std::vector<std::string> lines;
        std::string log;
        if (!e2e::ReadFileBytes(e2e::DesktopLog(), log))
            return lines;
        size_t start = log.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
        while (start < log.size())
        {
            size_t end = log.find("\r\n", start);
            if (end == std::string::npos)
                end = log.size();
            std::string line = log.substr(start, end - start);
            size_t text = line.find(": File Deleted: ");
            lines.push_back(text == std::string::npos ? line : line.substr(text + 2));
            start = end + 2;
        }
        return lines;
    }
    e2e::App app;
};

TEST_F(HostileNames, NoNameSteersTheRemovalOutOfTheTreeOrOntoTheNewestVersion)
{
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.what);
        Clean();
        ASSERT_TRUE(e2e::MakeFolders(agent));
        ASSERT_TRUE(Arrange(std::string(common) + row.unix));
        std::map<std::wstring, std::string> outsideBefore, agentBefore;
        Snapshot(outside, outsideBefore);
        Snapshot(agent, agentBefore);
        ASSERT_FALSE(outsideBefore.empty());

        ASSERT_TRUE(app.Start());
        const int status = row.section == 1 ? IDC_VERSIONS_STATUS : IDC_FILES_STATUS;
        EXPECT_EQ(app.Text(status), row.statusBefore);
        EXPECT_EQ(Remove(row.section), row.box);

        std::map<std::wstring, std::string> outsideAfter, agentAfter;
        Snapshot(outside, outsideAfter);
        Snapshot(agent, agentAfter);
        EXPECT_EQ(outsideAfter, outsideBefore) << "the outside folder changed";
        std::vector<std::string> expectedLog;
        for (const auto& file : agentBefore)
        {
            bool deleted = false;
            for (const wchar_t* gone : row.gone)
                deleted = deleted || file.first == agent + L"\\" + gone;
            auto after = agentAfter.find(file.first);
            if (deleted)
            {
                EXPECT_TRUE(after == agentAfter.end()) << "kept: " << testing::PrintToString(file.first);
                expectedLog.push_back("File Deleted: " + e2e::Utf8(file.first));
            }
            else
            {
                EXPECT_TRUE(after != agentAfter.end() && after->second == file.second)
                    << "changed: " << testing::PrintToString(file.first);
            }
        }
        if (row.section == 2)
        {
            std::vector<std::string> logged = LoggedDeletions();
            std::sort(logged.begin(), logged.end());
            std::sort(expectedLog.begin(), expectedLog.end());
            EXPECT_EQ(logged, expectedLog);
        }
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(), 0u);
    }
}

// A folder of an old version is replaced by a link to the outside folder
// while the removal is already deleting a large sibling that comes first.
TEST_F(HostileNames, AFolderSwappedForALinkDuringTheRemovalIsNeverFollowed)
{
    for (int section = 1; section <= 2; ++section)
    {
        SCOPED_TRACE(testing::Message() << "section " << section);
        Clean();
        ASSERT_TRUE(e2e::MakeFolders(agent));
        const std::string version = section == 1 ? "1.0.0" : "10.0.0";
        ASSERT_TRUE(Arrange(std::string(common) + "v=\"$2/" + version
                            + "\"; mkdir -p \"$v/big\" \"$v/victim\"\n"
                              "for i in $(seq 1 400); do echo x > \"$v/big/f$i.md\"; done\n"
                              "echo victim > \"$v/victim/README.md\"\n"));
        // The swapper waits until the removal has deleted the first files of
        // the large folder, then puts the link where the victim folder was.
        ASSERT_TRUE(e2e::RunUnixScript(
            "touch \"$1\"\nv=\"$2/" + version
                + "\"\n"
                  "for i in $(seq 1 3000); do [ $(ls \"$v/big\" | wc -l) -lt 390 ] && break; sleep 0.01; done\n"
                  "mv \"$v/victim\" \"$v/victim.moved\" && ln -s \"$3\" \"$v/victim\"\n",
            {agent, outside}, L"C:\\swapper.started"));
        std::map<std::wstring, std::string> outsideBefore;
        Snapshot(outside, outsideBefore);

        ASSERT_TRUE(app.Start());
        Remove(section);
        std::map<std::wstring, std::string> outsideAfter;
        Snapshot(outside, outsideAfter);
        EXPECT_EQ(outsideAfter, outsideBefore) << "the outside folder changed";
        std::string newest;
        EXPECT_TRUE(e2e::ReadFileBytes(agent + L"\\10.0.0\\agent.js", newest));
        EXPECT_EQ(newest, "newest\n");
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(), 0u);
    }
}

}   // namespace
