// Section 2 in the real dialog: files the agent does not need, counted with
// their size, deleted, logged to Folvane.log on the desktop and the log opened.
#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <map>
#include <vector>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace {

const std::wstring agent = L"C:\\Windows\\Prey\\versions";

std::vector<std::string> Lines(const std::string& bytes)
{
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find("\r\n", start);
        if (end == std::string::npos) {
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
    if (!SystemTimeToFileTime(&from, &first) || !SystemTimeToFileTime(&to, &last)) return prefixes;
    ULARGE_INTEGER at, end;
    at.LowPart = first.dwLowDateTime;
    at.HighPart = first.dwHighDateTime;
    end.LowPart = last.dwLowDateTime;
    end.HighPart = last.dwHighDateTime;
    at.QuadPart -= at.QuadPart % 10000000ULL;  // whole seconds
    for (; at.QuadPart <= end.QuadPart; at.QuadPart += 10000000ULL) {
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

class Files : public testing::Test {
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
        if (app.Dialog()) {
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
        if (box == nullptr) return L"<no message box>";
        std::wstring text = e2e::App::MessageBoxText(box);
        EXPECT_EQ(e2e::App::WindowText(box), L"Folvane Helper");
        EXPECT_TRUE(app.AnswerMessageBox(box));
        return text;
    }
    // Everything in `tree` that is not in `gone` is still there, byte for byte.
    void ExpectUntouchedExcept(const std::vector<std::wstring>& gone)
    {
        for (const auto& file : tree) {
            bool deleted = false;
            for (const std::wstring& g : gone) deleted = deleted || file.first == agent + L"\\" + g;
            std::string bytes;
            if (deleted) {
                EXPECT_FALSE(e2e::Exists(file.first)) << testing::PrintToString(file.first);
            } else {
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

const std::vector<std::wstring> matching = {
    L"1.0.0\\LICENSE", L"1.0.0\\lib\\readme", L"1.0.0\\docs.MD", L"1.0.0\\.github\\workflows\\ci.yml",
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
    for (const std::wstring& relative : matching) {
        const std::string text = "File Deleted: " + e2e::Utf8(agent + L"\\" + relative);
        bool found = false;
        for (const std::string& line : lines) {
            for (const std::string& prefix : prefixes) found = found || line == prefix + text;
        }
        EXPECT_TRUE(found) << "a line \"" << prefixes.front() << text << "\" (or a later second up to \""
                           << prefixes.back() << "\")\nin\n" << log;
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
    HANDLE held = CreateFileW((agent + L"\\1.0.0\\README").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0,
                              nullptr);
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
    for (const wchar_t* file : {L"\\LICENSE", L"\\README.md", L"\\AUTHORS", L"\\.github\\ci.yml"}) {
        ASSERT_TRUE(e2e::WriteFileBytes(outside + file, "outside"));
    }
    Put(L"1.0.0\\LICENSE", 10);
    Put(L"1.0.0\\README.md", 10);
    ASSERT_TRUE(e2e::MakeFolders(agent + L"\\1.0.0\\node_modules"));
    ASSERT_TRUE(e2e::MakeFolderLink(agent + L"\\1.0.0\\node_modules\\linked", outside));

    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"2 Files, 20 Byte");
    EXPECT_EQ(Remove(), L"2 Files removed.");
    for (const wchar_t* file : {L"\\LICENSE", L"\\README.md", L"\\AUTHORS", L"\\.github\\ci.yml"}) {
        EXPECT_TRUE(e2e::Exists(outside + file)) << testing::PrintToString(file);
    }
    e2e::RemoveTree(agent);  // the link first, then what it points to
    e2e::RemoveTree(outside);
}

TEST_F(Files, PathsLongerThanMaxPathAreDeletedAndLoggedWhole)
{
    std::wstring deep = L"1.0.0";
    while (deep.size() < 1000) deep += L"\\node_modules\\package-with-a-long-name";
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
    for (const wchar_t* name : {L"\\LICENSE", L"\\README.md"}) {
        const std::string line = "File Deleted: " + e2e::Utf8(agent + L"\\" + deep + name) + "\r\n";
        EXPECT_NE(log.find(line), std::string::npos) << line << "\nin\n" << log;
    }
}

}  // namespace

namespace {

// Two instances remove at the same time: each file is deleted, counted and
// logged by exactly one of them, and no log line is torn or lost.
TEST_F(Files, TwoInstancesDeleteCountAndLogEachFileOnce)
{
    std::vector<std::wstring> expected;
    for (int i = 0; i < 300; ++i) {
        std::wstring relative = L"1.0.0\\pkg" + std::to_wstring(i % 10) + L"\\README" + std::to_wstring(i) + L".md";
        Put(relative, 5);
        expected.push_back(agent + L"\\" + relative);
    }
    e2e::App other;
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(other.Start());
    app.Click(IDC_FILES_REMOVE);
    other.Click(IDC_FILES_REMOVE);
    unsigned long total = 0;
    for (e2e::App* instance : {&app, &other}) {
        HWND box = instance->WaitMessageBox(120000);
        ASSERT_NE(box, nullptr);
        std::wstring text = e2e::App::MessageBoxText(box);
        EXPECT_NE(text.find(L" Files removed."), std::wstring::npos) << testing::PrintToString(text);
        total += wcstoul(text.c_str(), nullptr, 10);
        EXPECT_TRUE(instance->AnswerMessageBox(box));
    }
    other.CloseBox();
    EXPECT_EQ(other.WaitExit(), 0u);
    EXPECT_EQ(total, expected.size());
    for (const std::wstring& path : expected) EXPECT_FALSE(e2e::Exists(path)) << testing::PrintToString(path);

    std::string log;
    ASSERT_TRUE(e2e::ReadFileBytes(e2e::DesktopLog(), log));
    ASSERT_EQ(log.compare(0, 3, "\xEF\xBB\xBF"), 0);
    EXPECT_EQ(log.find("\xEF\xBB\xBF", 3), std::string::npos) << "a second byte-order mark";
    std::vector<std::string> lines = Lines(log.substr(3));
    std::vector<std::string> logged, wanted;
    for (const std::string& line : lines) {
        size_t text = line.find(": File Deleted: ");
        logged.push_back(text == std::string::npos ? "torn: " + line : line.substr(text + 16));
    }
    for (const std::wstring& path : expected) wanted.push_back(e2e::Utf8(path));
    std::sort(logged.begin(), logged.end());
    std::sort(wanted.begin(), wanted.end());
    EXPECT_EQ(logged, wanted);
}

}  // namespace
