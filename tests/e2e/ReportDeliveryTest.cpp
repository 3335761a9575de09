// What becomes of a crash report of the real program on its way out: it is
// still offered and sent when the main dialog closes meanwhile; an answer
// that redirects the upload gets no second request and nothing goes over
// plain HTTP; a cookie set by one report's answer is not sent with the next;
// old files that this crash could not replace are never sent as its own.
#include <gtest/gtest.h>

#include <string>

#include "e2e/Driver.h"

namespace
{

const wchar_t requestsFile[] = L"http-server\\records\\report.all";
const wchar_t followedFile[] = L"http-server\\records\\followed.all";
const wchar_t answerFile[] = L"http-server\\site\\report.answer";

int CountOf(const std::string& text, const std::string& piece)
{
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

std::string Requests()
{
    std::string all;
    e2e::ReadFileBytes(requestsFile, all);
    return all;
}

std::string Lower(std::string text)
{
    for (char& ch : text)
        if (ch >= 'A' && ch <= 'Z')
            ch = static_cast<char>(ch - 'A' + 'a');
    return text;
}

class ReportDelivery : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(0, e2e::ServerPort("site")) << "the tests' web server does not run";
        DeleteFileW(requestsFile);
        DeleteFileW(followedFile);
        DeleteFileW(answerFile);
        DeleteFileW(report.c_str());
        DeleteFileW(dump.c_str());
    }
    void TearDown() override
    {
        app.Kill();
        DeleteFileW(answerFile);
        DeleteFileW(report.c_str());
        DeleteFileW(dump.c_str());
    }
    // Starts the program, crashes a thread of it and answers the report
    // dialog with "Send Problem Report"; the exit code.
    DWORD CrashAndSend()
    {
        app.Kill();
        if (!app.Start() || !app.CrashThread())
            return 0;
        HWND dialog = app.WaitReportDialog();
        if (!dialog)
            return 0;
        PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0);
        return app.WaitExit(90000);
    }

    std::wstring report = e2e::BesideProgram(L"Folvane_Debug.txt");
    std::wstring dump = e2e::BesideProgram(L"Folvane_Debug.dmp");
    e2e::App app;
};

TEST_F(ReportDelivery, ClosingTheMainDialogLeavesTheReportOfferedAndSent)
{
    struct Way
    {
        const char* name;
        void (*close)(e2e::App& app);
    };
    const Way ways[] = {
        {"close box", [](e2e::App& a) { a.CloseBox(); }},
        {"Esc", [](e2e::App& a) { a.PressKey(VK_ESCAPE); }},
    };
    for (const Way& way : ways)
    {
        SCOPED_TRACE(way.name);
        DeleteFileW(requestsFile);
        app.Kill();
        ASSERT_TRUE(app.Start());
        ASSERT_NE(0u, app.CrashThread());
        HWND reportDialog = app.WaitReportDialog();
        ASSERT_NE(nullptr, reportDialog) << "no problem report dialog";
        HWND mainDialog = app.Dialog();
        way.close(app);
        // The main dialog goes; the report dialog and the process stay.
        for (int i = 0; i < 400 && IsWindow(mainDialog); ++i)
            Sleep(50);
        EXPECT_FALSE(IsWindow(mainDialog)) << "the main dialog did not close";
        EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), app.WaitExit(500)) << "the process ended with the report open";
        ASSERT_TRUE(IsWindowVisible(reportDialog)) << "the report dialog went with the main dialog";
        PostMessageW(GetDlgItem(reportDialog, 1000), BM_CLICK, 0, 0);
        EXPECT_EQ(0xC0000005u, app.WaitExit(90000));
        EXPECT_EQ(1, CountOf(Requests(), "POST /services/tessel/report.php HTTP/1.1\r\n"));
    }
}

TEST_F(ReportDelivery, AnAnswerThatRedirectsGetsNoSecondRequest)
{
    const char* const answers[] = {
        "302 http:/echo?t=followed",
        "307 http:/echo?t=followed",
    };
    for (const char* answer : answers)
    {
        SCOPED_TRACE(answer);
        DeleteFileW(requestsFile);
        DeleteFileW(followedFile);
        ASSERT_TRUE(e2e::WriteFileBytes(answerFile, std::string(answer) + "\n"));
        EXPECT_EQ(0xC0000005u, CrashAndSend());
        std::string all = Requests();
        // One request left, the report's; nothing reached the plain port.
        EXPECT_EQ(1, CountOf(all, "/services/tessel/report.php")) << all.substr(0, 300);
        EXPECT_EQ(0u, all.find("POST /services/tessel/report.php HTTP/1.1\r\n")) << all.substr(0, 300);
        EXPECT_FALSE(e2e::Exists(followedFile)) << "the redirect was followed";
    }
}

// Removes the test's cookie from the prefix's store again, so that no
// later request of the test run carries it.
void ForgetCookie()
{
    HMODULE wininet = LoadLibraryW(L"wininet.dll");
    typedef BOOL(WINAPI * SetCookieFunction)(LPCWSTR, LPCWSTR, LPCWSTR);
    SetCookieFunction setCookie = wininet ? reinterpret_cast<SetCookieFunction>(
                                      reinterpret_cast<void (*)()>(GetProcAddress(wininet, "InternetSetCookieW")))
                                          : nullptr;
    if (setCookie)
    {
        std::wstring url = L"https://localhost:" + std::to_wstring(e2e::ServerPort("site")) + L"/";
        setCookie(url.c_str(), L"folvane", L"gone; Path=/; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
    }
    if (wininet)
        FreeLibrary(wininet);
}

TEST_F(ReportDelivery, ACookieSetByOneReportsAnswerIsNotSentWithTheNext)
{
    struct Forget
    {
        ~Forget() { ForgetCookie(); }
    } forget;
    ASSERT_TRUE(
        e2e::WriteFileBytes(answerFile, "cookie folvane=crumb; Path=/; Expires=Wed, 01 Jan 2031 00:00:00 GMT\n"));
    EXPECT_EQ(0xC0000005u, CrashAndSend());
    DeleteFileW(answerFile);
    EXPECT_EQ(0xC0000005u, CrashAndSend());
    std::string all = Requests();
    ASSERT_EQ(2, CountOf(all, "POST /services/tessel/report.php HTTP/1.1\r\n")) << all.substr(0, 300);
    EXPECT_EQ(std::string::npos, Lower(all).find("\r\ncookie:")) << "a cookie went with a report";
    EXPECT_EQ(std::string::npos, all.find("crumb"));
}

TEST_F(ReportDelivery, OldFilesThatCannotBeReplacedAreNeverSent)
{
    // A copy of the program whose folder takes no crash files (folders of
    // the files' names), and old read-only files at the names in the
    // temporary folder.
    std::wstring folder = e2e::BesideTests(L"stale");
    e2e::RemoveTree(folder);
    ASSERT_TRUE(e2e::MakeFolders(folder + L"\\Folvane_Debug.txt"));
    ASSERT_TRUE(e2e::MakeFolders(folder + L"\\Folvane_Debug.dmp"));
    std::wstring exe = folder + L"\\Folvane.exe";
    ASSERT_TRUE(CopyFileW(e2e::BesideProgram(L"Folvane.exe").c_str(), exe.c_str(), FALSE));
    wchar_t temp[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, temp));
    const std::string old = "an old report of another crash\r\n";
    std::wstring stale[] = {std::wstring(temp) + L"Folvane_Debug.txt", std::wstring(temp) + L"Folvane_Debug.dmp"};
    for (const std::wstring& file : stale)
    {
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        ASSERT_TRUE(e2e::WriteFileBytes(file, old));
        ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
    }

    ASSERT_TRUE(app.Start(exe));
    ASSERT_NE(0u, app.CrashThread());
    // With nothing of its own to offer the program shows no report dialog
    // and ends with the fault's code.
    EXPECT_EQ(0xC0000005u, app.WaitExit(60000));
    EXPECT_FALSE(e2e::Exists(requestsFile)) << Requests().substr(0, 300);
    for (const std::wstring& file : stale)
    {
        std::string now;
        EXPECT_TRUE(e2e::ReadFileBytes(file, now));
        EXPECT_EQ(old, now);
        SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(file.c_str());
    }
    e2e::RemoveTree(folder);
}

}   // namespace
