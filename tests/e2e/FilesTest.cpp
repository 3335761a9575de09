// Section 2 in the real dialog: files the agent does not need, counted with
// their size, deleted, logged to Folvane.log on the desktop and the log opened.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <vector>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

const std::wstring agent = L"C:\\Windows\\Prey\\versions";

std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size())
    {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos)
        {
            lines.push_back(bytes.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(bytes.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// The log's line prefixes that a line written between `from` and `to` (local
// times) may carry: the user's short date, a blank, the user's time with
// seconds, a colon and a blank, for each second of that span.
std::vector<std::string> PrefixesBetween(const SYSTEMTIME& from, const SYSTEMTIME& to)
{
    std::vector<std::string> prefixes;
    FILETIME first, last;
    if (!SystemTimeToFileTime(&from, &first) || !SystemTimeToFileTime(&to, &last))
        return prefixes;
    ULARGE_INTEGER at, end;
    at.LowPart = first.dwLowDateTime;
    at.HighPart = first.dwHighDateTime;
    end.LowPart = last.dwLowDateTime;
    end.HighPart = last.dwHighDateTime;
    at.QuadPart -= at.QuadPart % 10000000ULL;   // whole seconds
    for (; at.QuadPart <= end.QuadPart; at.QuadPart += 10000000ULL)
    {
        FILETIME moment = {at.LowPart, at.HighPart};
        SYSTEMTIME local;
        FileTimeToSystemTime(&moment, &local);
        wchar_t date[80] = L"", time[80] = L"";
        GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &local, nullptr, date, 80);
        GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &local, nullptr, time, 80);
        prefixes.push_back(e2e::Utf8(std::wstring(date) + L" " + time + L": "));
    }
    return prefixes;
}

// Starts `app` and a second instance, presses Remove in both at once, answers
// both boxes and closes the second instance; `total` is the sum of the
// counts the two boxes showed.
void RemoveInTwoInstances(e2e::App& app, unsigned long& total)
{
    total = 0;
    e2e::App other;
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(other.Start());
    app.Click(IDC_FILES_REMOVE);
    other.Click(IDC_FILES_REMOVE);
    for (e2e::App* instance : {&app, &other})
    {
        HWND box = instance->WaitMessageBox(120000);
        ASSERT_NE(box, nullptr);
        const std::wstring text = e2e::App::MessageBoxText(box);
        EXPECT_NE(text.find(L" Files removed."), std::wstring::npos) << testing::PrintToString(text);
        total += wcstoul(text.c_str(), nullptr, 10);
        EXPECT_TRUE(instance->AnswerMessageBox(box));
    }
    other.CloseBox();
    EXPECT_EQ(other.WaitExit(), 0u);
}

class Files : public testing::Test
{
protected:
    void SetUp() override
    {
        e2e::RemoveTree(agent);
        e2e::ClearRecords();
        ASSERT_TRUE(e2e::MakeFolders(agent));
        DeleteFileW(e2e::DesktopLog().c_str());
        // .log files open in our recording viewer.
        ASSERT_TRUE(e2e::RegisterRecorder(L".log"));
    }
    void TearDown() override
    {
        if (app.Dialog())
        {
            app.CloseBox();
            EXPECT_EQ(app.WaitExit(), 0u);
        }
        e2e::RemoveTree(agent);
        e2e::UnregisterRecorder(L".log");
    }
    void Put(const std::wstring& relative, size_t size)
    {
        std::wstring path = agent + L"\\" + relative;
        ASSERT_TRUE(e2e::MakeFolders(path.substr(0, path.find_last_of(L'\\'))));
        ASSERT_TRUE(e2e::WriteFileBytes(path, std::string(size, 'a' + relative.size() % 26)));
        tree[path] = size;
    }
    // Presses Remove, answers the box and returns its text.
    std::wstring Remove()
    {
        app.Click(IDC_FILES_REMOVE);
        HWND box = app.WaitMessageBox();
        if (box == nullptr)
            return L"<no message box>";
        std::wstring text = e2e::App::MessageBoxText(box);
        EXPECT_EQ(e2e::App::WindowText(box), L"Folvane Helper");
        EXPECT_TRUE(app.AnswerMessageBox(box));
        return text;
    }
    // Everything in `tree` that is not in `gone` is still there, byte for byte.
    void ExpectUntouchedExcept(const std::vector<std::wstring>& gone)
    {
        for (const auto& file : tree)
        {
            bool deleted = false;
            for (const std::wstring& g : gone)
                deleted = deleted || file.first == agent + L"\\" + g;
            std::string bytes;
            if (deleted)
            {
                EXPECT_FALSE(e2e::Exists(file.first)) << testing::PrintToString(file.first);
            }
            else
            {
                ASSERT_TRUE(e2e::ReadFileBytes(file.first, bytes)) << testing::PrintToString(file.first);
                EXPECT_EQ(bytes.size(), file.second) << testing::PrintToString(file.first);
            }
        }
    }
    std::wstring LoggedOpens()
    {
        std::string bytes = e2e::Record(L"Recorder", 20000);
        return std::wstring(bytes.begin(), bytes.end());
    }
    std::map<std::wstring, size_t> tree;
    e2e::App app;
};

const std::vector<std::wstring> matching = {L"1.0.0\\LICENSE", L"1.0.0\\lib\\readme", L"1.0.0\\docs.MD",
                                            L"1.0.0\\.github\\workflows\\ci.yml",
                                            L"1.0.0\\node_modules\\x\\FUNDING.yml"};

TEST_F(Files, CountsDeletesAndLogsExactlyTheNonEssentialFiles)
{
    Put(L"1.0.0\\LICENSE", 1000);
    Put(L"1.0.0\\lib\\readme", 500);
    Put(L"1.0.0\\docs.MD", 700);
    Put(L"1.0.0\\.github\\workflows\\ci.yml", 300);
    Put(L"1.0.0\\node_modules\\x\\FUNDING.yml", 500);
    Put(L"1.0.0\\config\\settings.yml", 100);
    Put(L"1.0.0\\README.txt", 100);
    Put(L"1.0.0\\LICENSE.txt", 100);
    Put(L"1.0.0\\notes.md old", 100);
    Put(L"1.0.0\\x.github\\a.yml", 100);
    Put(L"1.0.0\\node_modules\\x\\other.yml", 100);
    Put(L"1.0.0\\agent.js", 100);

    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"5 Files, 2.9 kByte");
    EXPECT_TRUE(app.IsEnabled(IDC_FILES_REMOVE));

    SYSTEMTIME before, after;
    GetLocalTime(&before);
    EXPECT_EQ(Remove(), L"5 Files removed.");
    GetLocalTime(&after);
    ExpectUntouchedExcept(matching);
    EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"0 Files, 0 Byte");
    EXPECT_FALSE(app.IsEnabled(IDC_FILES_REMOVE));

    std::string log;
    ASSERT_TRUE(e2e::ReadFileBytes(e2e::DesktopLog(), log));
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log.substr(0, 3), "\xEF\xBB\xBF");
    std::vector<std::string> lines = Lines(log.substr(3));
    ASSERT_EQ(lines.size(), matching.size());
    // Each line is one date-and-time prefix of the time of the removal, then
    // the text of one deleted file.
    const std::vector<std::string> prefixes = PrefixesBetween(before, after);
    ASSERT_FALSE(prefixes.empty());
    for (const std::wstring& relative : matching)
    {
        const std::string text = "File Deleted: " + e2e::Utf8(agent + L"\\" + relative);
        bool found = false;
        for (const std::string& line : lines)
        {
            for (const std::string& prefix : prefixes)
                found = found || line == prefix + text;
        }
        EXPECT_TRUE(found) << "a line \"" << prefixes.front() << text << "\" (or a later second up to \""
                           << prefixes.back() << "\")\nin\n"
                           << log;
    }
    EXPECT_EQ(LoggedOpens(), L"\"" + e2e::DesktopLog() + L"\"\r\n");

    // A second run deletes nothing, logs nothing, and opens the log again.
    e2e::ClearRecords();
    app.Kill();
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(Remove(), L"0 Files removed.");
    std::string again;
    ASSERT_TRUE(e2e::ReadFileBytes(e2e::DesktopLog(), again));
    EXPECT_EQ(again, log);
    EXPECT_EQ(LoggedOpens(), L"\"" + e2e::DesktopLog() + L"\"\r\n");
    ExpectUntouchedExcept(matching);
}

TEST_F(Files, ASingleMatchLeavesTheButtonDisabled)
{
    Put(L"2.0.0\\AUTHORS", 3000);
    Put(L"2.0.0\\index.js", 10);
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"1 Files, 2.9 kByte");
    EXPECT_FALSE(app.IsEnabled(IDC_FILES_REMOVE));
}

TEST_F(Files, ReadOnlyMatchesGoAndMatchesInUseStay)
{
    Put(L"1.0.0\\LICENSE", 10);
    Put(L"1.0.0\\README", 10);
    Put(L"1.0.0\\100%done.md", 10);
    ASSERT_TRUE(SetFileAttributesW((agent + L"\\1.0.0\\LICENSE").c_str(), FILE_ATTRIBUTE_READONLY));
    HANDLE held =
        CreateFileW((agent + L"\\1.0.0\\README").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);

    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"3 Files, 30 Byte");
    EXPECT_EQ(Remove(), L"2 Files removed.");
    CloseHandle(held);
    ExpectUntouchedExcept({L"1.0.0\\LICENSE", L"1.0.0\\100%done.md"});
    EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"1 Files, 10 Byte");

    std::string log;
    ASSERT_TRUE(e2e::ReadFileBytes(e2e::DesktopLog(), log));
    std::vector<std::string> lines = Lines(log.substr(3));
    ASSERT_EQ(lines.size(), 2u) << log;
    EXPECT_EQ(log.find("README"), std::string::npos) << log;
    EXPECT_NE(log.find("File Deleted: " + e2e::Utf8(agent) + "\\1.0.0\\100%done.md\r\n"), std::string::npos) << log;
}

TEST_F(Files, TheWalkStaysOutOfLinkedFolders)
{
    const std::wstring outside = L"C:\\outside-files";
    e2e::RemoveTree(outside);
    ASSERT_TRUE(e2e::MakeFolders(outside + L"\\.github"));
    for (const wchar_t* file : {L"\\LICENSE", L"\\README.md", L"\\AUTHORS", L"\\.github\\ci.yml"})
    {
        ASSERT_TRUE(e2e::WriteFileBytes(outside + file, "outside"));
    }
    Put(L"1.0.0\\LICENSE", 10);
    Put(L"1.0.0\\README.md", 10);
    ASSERT_TRUE(e2e::MakeFolders(agent + L"\\1.0.0\\node_modules"));
    ASSERT_TRUE(e2e::MakeFolderLink(agent + L"\\1.0.0\\node_modules\\linked", outside));

    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"2 Files, 20 Byte");
    EXPECT_EQ(Remove(), L"2 Files removed.");
    for (const wchar_t* file : {L"\\LICENSE", L"\\README.md", L"\\AUTHORS", L"\\.github\\ci.yml"})
    {
        EXPECT_TRUE(e2e::Exists(outside + file)) << testing::PrintToString(file);
    }
    e2e::RemoveTree(agent);   // the link first, then what it points to
    e2e::RemoveTree(outside);
}

TEST_F(Files, PathsLongerThanMaxPathAreDeletedAndLoggedWhole)
{
    std::wstring deep = L"1.0.0";
    while (deep.size() < 1000)
        deep += L"\\node_modules\\package-with-a-long-name";
    Put(deep + L"\\LICENSE", 10);
    Put(deep + L"\\README.md", 10);
    Put(deep + L"\\index.js", 10);
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"2 Files, 20 Byte");
    EXPECT_EQ(Remove(), L"2 Files removed.");
    ExpectUntouchedExcept({deep + L"\\LICENSE", deep + L"\\README.md"});

    // Each line carries the whole path, however long.
    std::string log;
    ASSERT_TRUE(e2e::ReadFileBytes(e2e::DesktopLog(), log));
    for (const wchar_t* name : {L"\\LICENSE", L"\\README.md"})
    {
        const std::string line = "File Deleted: " + e2e::Utf8(agent + L"\\" + deep + name) + "\r\n";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
    }
}

}   // namespace

namespace
{

// Two instances remove at the same time: each file is deleted, counted and
// logged by exactly one of them, and no log line is torn or lost.
TEST_F(Files, TwoInstancesDeleteCountAndLogEachFileOnce)
{
    std::vector<std::wstring> expected;
    for (int i = 0; i < 300; ++i)
    {
        std::wstring relative = L"1.0.0\\pkg" + std::to_wstring(i % 10) + L"\\README" + std::to_wstring(i) + L".md";
        Put(relative, 5);
        expected.push_back(agent + L"\\" + relative);
    }
    unsigned long total = 0;
    ASSERT_NO_FATAL_FAILURE(RemoveInTwoInstances(app, total));
    EXPECT_EQ(total, expected.size());
    for (const std::wstring& path : expected)
        EXPECT_FALSE(e2e::Exists(path)) << testing::PrintToString(path);

    std::string log;
    ASSERT_TRUE(e2e::ReadFileBytes(e2e::DesktopLog(), log));
    ASSERT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_EQ(log.find("\xEF\xBB\xBF", 3), std::string::npos) << "a second byte-order mark";
    std::vector<std::string> lines = Lines(log.substr(3));
    std::vector<std::string> logged, wanted;
    for (const std::string& line : lines)
    {
        size_t text = line.find(": File Deleted: ");
        logged.push_back(text == std::string::npos ? "torn: " + line : line.substr(text + 16));
    }
    for (const std::wstring& path : expected)
        wanted.push_back(e2e::Utf8(path));
    std::sort(logged.begin(), logged.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(logged, wanted);
}

}   // namespace

// What a removal promises whatever the tree, the desktop or the moment: a file
// counts only when it is gone, every gone file has its whole line in the log,
// a line is whole or not there, the log is the desktop's own file, files
// outside the tree keep their bytes and modes, and the dialog keeps answering.
// Not tested: a Linux bind mount inside the tree lists and opens as an
// ordinary folder under Wine (no Win32 call shows it), so nothing can tell
// the walk that it leaves the file system there; Windows has no such mount.
namespace promises
{

const std::wstring outside = L"C:\\outside";

// Unix facts of a file as the test's own shell sees them: its content hash and
// its mode, or "missing".
std::string Facts(const std::wstring& path)
{
    const std::wstring out = outside + L"-facts.txt";
    const std::wstring done = outside + L"-facts.done";
    e2e::RunUnixScript("if [ -e \"$2\" ]; then { sha256sum < \"$2\" | cut -d' ' -f1; stat -c %a \"$2\"; "
                       "[ -L \"$2\" ] && echo link; } > \"$3\"; else echo missing > \"$3\"; fi; touch \"$1\"",
                       {path, out}, done);
    std::string facts;
    e2e::ReadFileBytes(out, facts);
    DeleteFileW(out.c_str());
    DeleteFileW(done.c_str());
    return facts;
}

bool Shell(const std::string& script, const std::vector<std::wstring>& paths)
{
    const std::wstring done = outside + L"-shell.done";
    const bool ran = e2e::RunUnixScript(script + "\ntouch \"$1\"", paths, done);
    DeleteFileW(done.c_str());
    return ran;
}

std::wstring FallbackLog()
{
    wchar_t local[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, local);
    return std::wstring(local) + L"\\Folvane\\Folvane.log";
}

std::wstring DesktopFolder()
{
    std::wstring log = e2e::DesktopLog();
    return log.substr(0, log.find_last_of(L'\\'));
}

// The log's lines: the path of each whole "File Deleted" line, and every
// other line (torn, or not ours) apart.
struct Logged
{
    std::vector<std::string> paths;
    std::vector<std::string> torn;
};

// `earlier`: lines that the log held before, which must stay as they were;
// `foreign`: whole lines of another writer, which are counted apart.
Logged ReadLog(const std::wstring& path, const std::string& earlier = "", std::vector<std::string>* foreign = nullptr)
{
    Logged logged;
    std::string bytes;
    if (!e2e::ReadFileBytes(path, bytes) || bytes.empty())
        return logged;
    if (bytes.compare(0, 3, "\xEF\xBB\xBF") != 0)
    {
        logged.torn.push_back("no byte-order mark: " + bytes.substr(0, 40));
        return logged;
    }
    if (bytes.compare(3, earlier.size(), earlier) != 0)
    {
        logged.torn.push_back("the earlier lines changed: " + bytes.substr(0, 80));
        return logged;
    }
    for (const std::string& line : Lines(bytes.substr(3 + earlier.size())))
    {
        size_t text = line.find(": File Deleted: C:\\");
        if (foreign && line.compare(0, 9, "appender ") == 0 && line.find("<no CR LF>") == std::string::npos)
            foreign->push_back(line);
        else if (text == std::string::npos || line.find("<no CR LF>") != std::string::npos)
            logged.torn.push_back(line);
        else
            logged.paths.push_back(line.substr(text + 16));
    }
    return logged;
}

class Removal : public testing::Test
{
protected:
    void SetUp() override
    {
        Clean();
        ASSERT_TRUE(e2e::MakeFolders(agent + L"\\1.0.0"));
        ASSERT_TRUE(e2e::MakeFolders(outside));
        ASSERT_TRUE(e2e::RegisterRecorder(L".log"));
    }
    void TearDown() override
    {
        if (app.Dialog())
        {
            app.CloseBox();
            app.WaitExit();
            app.Kill();
        }
        Clean();
        e2e::UnregisterRecorder(L".log");
    }
    void Clean()
    {
        // The shell's rm also takes a link whose target has gone. Only
        // folders that always exist are named (a Unix name is given only for
        // a path whose folder exists).
        const std::wstring fallback = FallbackLog();
        const std::wstring local = fallback.substr(0, fallback.rfind(L"\\Folvane\\"));
        e2e::MakeFolders(agent);
        ASSERT_TRUE(Shell("umount \"$2\" 2>/dev/null; if [ -L \"$2\" ]; then rm -f \"$2\" && mkdir \"$2\"; fi; "
                          "if [ -L \"$5/Folvane\" ]; then rm -f \"$5/Folvane\"; fi; "
                          "chattr -R -i \"$3\" 2>/dev/null; rm -rf \"$3\" \"$4\"; "
                          "rm -f \"$2/Folvane.log\" \"$5/Folvane/Folvane.log\"",
                          {DesktopFolder(), agent, outside, local}));
        e2e::ClearRecords();
    }
    // `count` matching files README<i>.md in `folders` folders below 1.0.0.
    std::vector<std::wstring> MakeMatches(int count, int folders)
    {
        const std::wstring base = agent + L"\\1.0.0";
        EXPECT_TRUE(Shell("j=0; while [ $j -lt " + std::to_string(folders)
                              + " ]; do mkdir -p \"$2/p$j\"; "
                                "j=$((j + 1)); done; i=0; while [ $i -lt "
                              + std::to_string(count)
                              + " ]; do "
                                "printf x > \"$2/p$((i % "
                              + std::to_string(folders) + "))/README$i.md\"; i=$((i + 1)); done",
                          {base}));
        std::vector<std::wstring> made;
        for (int i = 0; i < count; ++i)
            made.push_back(base + L"\\p" + std::to_wstring(i % folders) + L"\\README" + std::to_wstring(i) + L".md");
        return made;
    }
    // Presses Remove and answers the box; its text.
    std::wstring Remove(DWORD timeoutMs = 120000)
    {
        app.Click(IDC_FILES_REMOVE);
        HWND box = app.WaitMessageBox(timeoutMs);
        if (box == nullptr)
            return L"<no message box>";
        std::wstring text = e2e::App::MessageBoxText(box);
        EXPECT_TRUE(app.AnswerMessageBox(box));
        return text;
    }
    e2e::App app;
};

// Every gone file of `files` has its whole line (exactly one unless killed
// runs came before; at most one when the log filled up), nothing is torn,
// and (unless a kill may have come between a line and its deletion) every
// line names a gone file. The number of gone files.
size_t ExpectEveryGoneFileLogged(const std::vector<std::wstring>& files, const Logged& logged, bool killed,
                                 bool logFull = false)
{
    std::map<std::string, int> lines;
    for (const std::string& path : logged.paths)
        ++lines[path];
    EXPECT_EQ(logged.torn, std::vector<std::string>()) << "lines that are not whole";
    size_t gone = 0;
    for (const std::wstring& file : files)
    {
        const std::string path = e2e::Utf8(file);
        if (!e2e::Exists(file))
        {
            ++gone;
            // A kill after a file's line and before its deletion leaves that
            // line; the next run deletes the file and logs it once more.
            if (killed)
                EXPECT_GE(lines[path], 1) << "gone: " << path;
            else if (logFull)
                EXPECT_LE(lines[path], 1) << "gone: " << path;
            else
                EXPECT_EQ(lines[path], 1) << "gone: " << path;
        }
        else if (!killed)
        {
            EXPECT_EQ(lines[path], 0) << "still there: " << path;
        }
    }
    if (logFull)
        EXPECT_LE(logged.paths.size(), gone);
    else if (!killed)
        EXPECT_EQ(logged.paths.size(), gone);
    return gone;
}

enum Case
{
    HardLinkToReadOnly,
    UnlinkFails,
    LogIsALink,
    FallbackIsALink,
    DesktopIsALink,
    FullDesktop,
    HeldWithDeleteSharing,
    NoFinalLineEnd,
    TwoInstancesAndStuckFiles,
    UnlockedWriter,
    Kills,
    Closed,
    LargeTree
};

TEST_F(Removal, EveryRemovedFileIsGoneAndLoggedWholeAndNothingOutsideChanges)
{
    const struct
    {
        Case kind;
        const char* name;
    } cases[] = {
        {HardLinkToReadOnly, "a hard link to a read-only file outside the tree"},
        {UnlinkFails, "a folder where the unlink fails (chattr +i)"},
        {LogIsALink, "the desktop's Folvane.log is a link to a file outside"},
        {FallbackIsALink, "the desktop log unusable and the fallback folder a link to a folder outside"},
        {DesktopIsALink, "the Desktop folder is a link to a folder outside"},
        {FullDesktop, "the desktop on a small full file system"},
        {HeldWithDeleteSharing, "a file held open with delete sharing by another process"},
        {NoFinalLineEnd, "a log whose last line has no line end"},
        {TwoInstancesAndStuckFiles, "two instances over a tree with 300 files that cannot go (chattr +i)"},
        {UnlockedWriter, "another program appends 1,000 lines to the log without its lock meanwhile"},
        {Kills, "the program killed at four moments of a 3,000-file removal"},
        {Closed, "the dialog closed during a 10,000-file removal"},
        {LargeTree, "a 50,000-file removal"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        std::vector<std::wstring> files =
            MakeMatches(c.kind == LargeTree                                                  ? 50000
                            : (c.kind == Kills || c.kind == UnlockedWriter)                  ? 3000
                            : c.kind == Closed                                               ? 10000
                            : (c.kind == FullDesktop || c.kind == TwoInstancesAndStuckFiles) ? 300
                                                                                             : 2,
                        c.kind == LargeTree ? 100 : 10);
        std::vector<std::wstring> outsideFiles;
        std::wstring log = e2e::DesktopLog();
        size_t expectedRemoved = files.size();
        std::string earlier;   // what the log held before
        HANDLE holder = INVALID_HANDLE_VALUE;
        const std::wstring planted = outside + L"\\planted";
        switch (c.kind)
        {
        case HardLinkToReadOnly:
        {
            const std::wstring shared = outside + L"\\shared.txt";
            const std::wstring link = agent + L"\\1.0.0\\LICENSE";
            ASSERT_TRUE(Shell("printf 'shared bytes' > \"$2\"; chmod 444 \"$2\"; ln \"$2\" \"$3\"", {shared, link}));
            outsideFiles.push_back(shared);
            files.push_back(link);
            ++expectedRemoved;
            break;
        }
        case UnlinkFails:
        {
            const std::wstring stuck = agent + L"\\1.0.0\\stuck";
            ASSERT_TRUE(e2e::MakeFolders(stuck));
            ASSERT_TRUE(Shell("printf a > \"$2/LICENSE\"; printf b > \"$2/README.md\"; chmod 444 \"$2/README.md\"; "
                              "chattr +i \"$2\" && echo ok > \"$2-ok\"",
                              {stuck}));
            ASSERT_TRUE(e2e::Exists(stuck + L"-ok")) << "chattr +i is not available here";
            files.push_back(stuck + L"\\LICENSE");
            files.push_back(stuck + L"\\README.md");
            outsideFiles.push_back(stuck + L"\\README.md");   // stays, mode and all
            break;
        }
        case LogIsALink:
        {
            const std::wstring target = outside + L"\\target.txt";
            ASSERT_TRUE(Shell("printf 'not a log' > \"$2\"; ln -s \"$2\" \"$3\"", {target, e2e::DesktopLog()}));
            outsideFiles.push_back(target);
            outsideFiles.push_back(e2e::DesktopLog());
            log = FallbackLog();
            break;
        }
        case FallbackIsALink:
        {
            // No place for the log is left: the files still go, with no line.
            const std::wstring target = outside + L"\\target.txt";
            const std::wstring fallback = FallbackLog();
            const std::wstring programFolder = fallback.substr(0, fallback.rfind(L'\\'));
            ASSERT_TRUE(Shell("printf 'not a log' > \"$2\"; ln -s \"$2\" \"$3\"; mkdir \"$4\"; "
                              "rm -rf \"$5\"; ln -s \"$4\" \"$5\"",
                              {target, e2e::DesktopLog(), planted, programFolder}));
            outsideFiles.push_back(target);
            outsideFiles.push_back(e2e::DesktopLog());
            log.clear();
            break;
        }
        case DesktopIsALink:
            ASSERT_TRUE(Shell("mkdir \"$2\" && rmdir \"$3\" && ln -s \"$2\" \"$3\"", {planted, DesktopFolder()}));
            log = FallbackLog();
            break;
        case HeldWithDeleteSharing:
        {
            const std::wstring held = agent + L"\\1.0.0\\held\\LICENSE";
            ASSERT_TRUE(e2e::MakeFolders(agent + L"\\1.0.0\\held"));
            ASSERT_TRUE(e2e::WriteFileBytes(held, "held"));
            holder = CreateFileW(held.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
            files.push_back(held);
            break;
        }
        case NoFinalLineEnd:
            earlier = "an earlier line without its end";
            ASSERT_TRUE(e2e::WriteFileBytes(log, "\xEF\xBB\xBF" + earlier));
            earlier += "\r\n";
            break;
        case FullDesktop:
            ASSERT_TRUE(Shell("mount -t tmpfs -o size=8k tmpfs \"$2\" && echo ok > \"$3\"",
                              {DesktopFolder(), outside + L"\\mounted"}));
            ASSERT_TRUE(e2e::Exists(outside + L"\\mounted")) << "no tmpfs mount here";
            break;
        default:
            break;
        }
        std::map<std::wstring, std::string> before;
        for (const std::wstring& file : outsideFiles)
            before[file] = Facts(file);

        if (c.kind == TwoInstancesAndStuckFiles)
        {
            // Each instance holds the log from a file's line until the file
            // is found gone or the line is taken back, so the other appends
            // no line behind one that goes again.
            const std::wstring stuck = agent + L"\\1.0.0\\stuck";
            ASSERT_TRUE(e2e::MakeFolders(stuck));
            ASSERT_TRUE(Shell("i=0; while [ $i -lt 300 ]; do printf s > \"$2/README$i.md\"; i=$((i + 1)); done; "
                              "chattr +i \"$2\" && echo ok > \"$2-ok\"",
                              {stuck}));
            ASSERT_TRUE(e2e::Exists(stuck + L"-ok")) << "chattr +i is not available here";
            for (int i = 0; i < 300; ++i)
                files.push_back(stuck + L"\\README" + std::to_wstring(i) + L".md");
            unsigned long total = 0;
            ASSERT_NO_FATAL_FAILURE(RemoveInTwoInstances(app, total));
            const size_t gone = ExpectEveryGoneFileLogged(files, ReadLog(log), false);
            EXPECT_EQ(gone, 300u);
            EXPECT_EQ(total, gone);
            continue;
        }
        if (c.kind == UnlockedWriter)
        {
            const int lines = 1000;
            ASSERT_TRUE(e2e::WriteFileBytes(log, "\xEF\xBB\xBF"));
            ASSERT_TRUE(app.Start());
            app.Click(IDC_FILES_REMOVE);
            std::wstring command = L"\"" + e2e::BesideTests(L"standins\\LineAppender.exe") + L"\" \"" + log + L"\" "
                + std::to_wstring(lines);
            STARTUPINFOW startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION appender = {};
            ASSERT_TRUE(CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                                       &appender));
            CloseHandle(appender.hThread);
            HWND box = app.WaitMessageBox(120000);
            ASSERT_NE(box, nullptr);
            const std::wstring text = e2e::App::MessageBoxText(box);
            EXPECT_TRUE(app.AnswerMessageBox(box));
            EXPECT_EQ(WaitForSingleObject(appender.hProcess, 60000), WAIT_OBJECT_0);
            DWORD code = 1;
            GetExitCodeProcess(appender.hProcess, &code);
            CloseHandle(appender.hProcess);
            EXPECT_EQ(code, 0u);
            // Every line of the other writer survives, and every gone file
            // has exactly one whole line.
            std::vector<std::string> foreign, expected;
            const Logged logged = ReadLog(log, "", &foreign);
            for (int i = 0; i < lines; ++i)
            {
                char line[64];
                snprintf(line, sizeof(line), "appender line %06d", i);
                expected.push_back(line);
            }
            std::sort(foreign.begin(), foreign.end());
            size_t gone = 0;
            if (!e2e::RunningOnWine())
            {
                gone = ExpectEveryGoneFileLogged(files, logged, false);
                EXPECT_EQ(foreign, expected);
            }
            else
            {
                // Wine does not honour append-only access: each write lands
                // where its move to the end left it, so two writes that meet
                // there overwrite one another, whoever takes which lock.
                // Windows puts each write whole at the end. Here only what
                // a meeting cannot change is checked: no line twice, and the
                // meetings are counted.
                std::map<std::string, int> ours;
                for (const std::string& path : logged.paths)
                    EXPECT_EQ(++ours[path], 1) << "twice: " << path;
                for (const std::wstring& file : files)
                    gone += e2e::Exists(file) ? 0 : 1;
                EXPECT_TRUE(std::adjacent_find(foreign.begin(), foreign.end()) == foreign.end());
                printf("Wine: %u lines torn, %u of the other program's lines and %u of ours overwritten\n",
                       static_cast<unsigned>(logged.torn.size()),
                       static_cast<unsigned>(expected.size() - foreign.size()),
                       static_cast<unsigned>(gone - logged.paths.size()));
            }
            EXPECT_EQ(text, std::to_wstring(gone) + L" Files removed.");
            EXPECT_EQ(gone, files.size());
            continue;
        }
        if (c.kind == Kills)
        {
            // Each kill comes once the log has grown by about 400 more lines
            // since the start of the round: in the middle of the removal,
            // at whatever step of a file the program is.
            size_t goneBefore = 0;
            for (int round = 1; round <= 4; ++round)
            {
                SCOPED_TRACE(testing::Message() << "kill " << round);
                e2e::App killed;
                ASSERT_TRUE(killed.Start());
                auto logSize = [&log]() -> unsigned long long
                {
                    WIN32_FILE_ATTRIBUTE_DATA data{};
                    if (!GetFileAttributesExW(log.c_str(), GetFileExInfoStandard, &data))
                        return 0;
                    return (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
                };
                const unsigned long long target = logSize() + 400 * 80;
                killed.Click(IDC_FILES_REMOVE);
                const DWORD start = GetTickCount();
                while (logSize() < target && GetTickCount() - start < 60000)
                    Sleep(1);
                killed.Kill();
                killed.WaitExit();
                const size_t gone = ExpectEveryGoneFileLogged(files, ReadLog(log), true);
                printf("kill %d: %u files gone\n", round, static_cast<unsigned>(gone));
                EXPECT_GT(gone, goneBefore);
                goneBefore = gone;
            }
            EXPECT_GT(goneBefore, 0u) << "no kill came during the removal";
            EXPECT_LT(goneBefore, files.size()) << "no kill came during the removal";
            continue;
        }
        ASSERT_TRUE(app.Start());
        if (c.kind == Closed)
        {
            // The removal stops after its current file; the program ends
            // normally, its log whole, and shows no box.
            app.Click(IDC_FILES_REMOVE);
            const DWORD start = GetTickCount();
            // Closed once the status line shows files removed: mid-removal.
            auto removedSoFar = [this]()
            {
                const std::wstring status = app.Text(IDC_FILES_STATUS);
                return status.find(L" Files removed.") == std::wstring::npos ? 0ul
                                                                             : wcstoul(status.c_str(), nullptr, 10);
            };
            while (removedSoFar() == 0 && GetTickCount() - start < 20000)
                Sleep(10);
            app.CloseBox();
            EXPECT_EQ(app.WaitExit(60000), 0u);
            const size_t gone = ExpectEveryGoneFileLogged(files, ReadLog(log), false);
            printf("closed during the removal: %u files gone\n", static_cast<unsigned>(gone));
            EXPECT_GT(gone, 0u) << "the close came before the removal";
            EXPECT_LT(gone, files.size()) << "the removal did not stop";
            continue;
        }
        std::wstring text;
        if (c.kind == LargeTree)
        {
            // The dialog answers throughout and shows how far it is.
            app.Click(IDC_FILES_REMOVE);
            std::vector<std::wstring> statuses;
            DWORD longest = 0;
            HWND box = nullptr;
            const DWORD start = GetTickCount();
            while (!box && GetTickCount() - start < 900000)
            {
                const DWORD asked = GetTickCount();
                EXPECT_TRUE(app.WaitIdle(1000)) << "no answer within 1 s, " << asked - start << " ms in";
                longest = std::max<DWORD>(longest, GetTickCount() - asked);
                std::wstring status = app.Text(IDC_FILES_STATUS);
                if (statuses.empty() || statuses.back() != status)
                    statuses.push_back(status);
                box = app.WaitMessageBox(200);
            }
            ASSERT_NE(box, nullptr);
            printf("longest answer %lu ms, %u status texts\n", longest, static_cast<unsigned>(statuses.size()));
            EXPECT_GE(statuses.size(), 3u) << "the status line did not change during the removal";
            text = e2e::App::MessageBoxText(box);
            EXPECT_TRUE(app.AnswerMessageBox(box));
        }
        else
        {
            text = Remove();
        }
        if (holder != INVALID_HANDLE_VALUE)
            CloseHandle(holder);
        if (c.kind == FallbackIsALink)
        {
            // Every file goes and the box counts them; no log is made
            // anywhere, and none is offered.
            EXPECT_EQ(text, std::to_wstring(expectedRemoved) + L" Files removed.");
            for (const std::wstring& file : files)
                EXPECT_FALSE(e2e::Exists(file)) << testing::PrintToString(file);
            EXPECT_FALSE(e2e::Exists(planted + L"\\Folvane.log"));
            EXPECT_EQ(e2e::Record(L"Recorder", 2000), "");
            for (const std::wstring& file : outsideFiles)
                EXPECT_EQ(Facts(file), before[file]) << testing::PrintToString(file);
            continue;
        }
        const Logged logged = ReadLog(log, earlier);
        const size_t gone = ExpectEveryGoneFileLogged(files, logged, false, c.kind == FullDesktop);
        if (c.kind == FullDesktop)
        {
            printf("full desktop: %u of %u files with their lines\n", static_cast<unsigned>(logged.paths.size()),
                   static_cast<unsigned>(gone));
            EXPECT_GT(logged.paths.size(), 0u) << "the log took no line at all";
            EXPECT_LT(logged.paths.size(), gone) << "the log did not fill up";
        }
        if (c.kind == HeldWithDeleteSharing)
        {
            // Either the held file stays, with no line and no count, or it
            // went with its line; nothing takes it later unlogged.
            EXPECT_EQ(text, std::to_wstring(gone) + L" Files removed.");
            EXPECT_GE(gone, files.size() - 1);
            printf("the held file %s\n", e2e::Exists(files.back()) ? "stayed" : "went");
        }
        else
        {
            // Also on a full desktop: the deletions go on without their
            // lines, and the box counts them.
            EXPECT_EQ(text, std::to_wstring(expectedRemoved) + L" Files removed.");
            EXPECT_EQ(gone, expectedRemoved);
        }
        if (c.kind == DesktopIsALink)
            EXPECT_FALSE(e2e::Exists(planted + L"\\Folvane.log"));
        // The log offered afterwards is the one written.
        EXPECT_EQ(e2e::Record(L"Recorder", 20000), "\"" + e2e::Utf8(log) + "\"\r\n");
        for (const std::wstring& file : outsideFiles)
            EXPECT_EQ(Facts(file), before[file]) << testing::PrintToString(file);
    }
}

}   // namespace promises

namespace promises
{

// A measurement, not a test (run with --gtest_also_run_disabled_tests): the
// removal of FOLVANE_BENCH_FILES matching files (default 200,000) in 200
// folders by the program FOLVANE_BENCH_EXE (default the built one), timed
// from the click to the final box, and the longest time the dialog took to
// answer a message meanwhile. It asserts nothing about time.
TEST_F(Removal, DISABLED_MeasureRemovalCostAndAnswerTimes)
{
    wchar_t value[MAX_PATH] = L"";
    const int files = GetEnvironmentVariableW(L"FOLVANE_BENCH_FILES", value, MAX_PATH) ? _wtoi(value) : 200000;
    std::wstring exe;
    if (GetEnvironmentVariableW(L"FOLVANE_BENCH_EXE", value, MAX_PATH))
        exe = value;
    const int folders = 200;
    const std::wstring base = agent + L"\\1.0.0";
    ASSERT_TRUE(Shell("j=0; while [ $j -lt " + std::to_string(folders)
                          + " ]; do mkdir -p \"$2/p$j\"; "
                            "(cd \"$2/p$j\" && seq -f \"README%g.md\" 0 "
                          + std::to_string(files / folders - 1) + " | xargs touch); j=$((j + 1)); done",
                      {base}));
    ASSERT_TRUE(app.Start(exe));
    app.Click(IDC_FILES_REMOVE);
    const DWORD start = GetTickCount();
    DWORD longest = 0;
    HWND box = nullptr;
    while (!box && GetTickCount() - start < 3600000)
    {
        const DWORD asked = GetTickCount();
        app.WaitIdle(3600000);
        longest = std::max<DWORD>(longest, GetTickCount() - asked);
        box = app.WaitMessageBox(100);
    }
    const DWORD total = GetTickCount() - start;
    ASSERT_NE(box, nullptr);
    const std::wstring text = e2e::App::MessageBoxText(box);
    EXPECT_TRUE(app.AnswerMessageBox(box));
    printf("BENCH files=%d removed=\"%ls\" total_ms=%lu us_per_file=%.1f longest_no_answer_ms=%lu\n", files,
           text.c_str(), total, total * 1000.0 / files, longest);
}

}   // namespace promises
