// What becomes of a crash report of the real program on its way out: it is
// still offered and sent when the main dialog closes meanwhile; an answer
// that redirects the upload gets no second request and nothing goes over
// plain HTTP; a cookie set by one report's answer is not sent with the next;
// the form has its nine fields whatever became of the crash files, and only
// whole files of this crash go in it, never old ones it could not replace.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "e2e/Driver.h"

namespace
{

const wchar_t requestsFile[] = L"http-server\\records\\report.all";
const wchar_t followedFile[] = L"http-server\\records\\followed.all";
const wchar_t answerFile[] = L"http-server\\site\\report.answer";
const wchar_t formFile[] = L"http-server\\records\\report.form";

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

// A part of the report's form as the tests' web server read it with
// Python's email package, not with code of ours.
struct ServerPart
{
    std::string name;
    std::string filename;
    std::string content;
};

std::vector<ServerPart> ServerForm()
{
    std::vector<ServerPart> parts;
    std::string text;
    e2e::ReadFileBytes(formFile, text);
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
    {
        const size_t first = line.find('\t'), second = line.find('\t', first + 1);
        if (second == std::string::npos)
            break;
        ServerPart part{line.substr(0, first), line.substr(first + 1, second - first - 1), ""};
        for (size_t i = second + 1; i + 1 < line.size(); i += 2)
            part.content += static_cast<char>(strtoul(line.substr(i, 2).c_str(), nullptr, 16));
        parts.push_back(part);
    }
    return parts;
}

// The crash files' states the form is judged in, each made with a copy of
// the program in a folder of its own (`folder`) and the temporary folder
// (`temp`).
struct FileState
{
    const char* name;
    // Arranges the folders; false when that failed.
    bool (*arrange)(const std::wstring& folder, const std::wstring& temp);
    // Where the whole files are expected: 'b' beside the program, 't' in
    // the temporary folder, 0 nowhere.
    char dump;
    char text;
};

const std::string OldContent = "an old report of another crash\r\n";

bool CopyProgram(const std::wstring& folder)
{
    return CopyFileW(e2e::BesideProgram(L"Folvane.exe").c_str(), (folder + L"\\Folvane.exe").c_str(), FALSE) != 0;
}

// Old read-only files at the names in the temporary folder, which this
// crash can neither replace nor remove.
bool PlantOldFiles(const std::wstring& temp)
{
    for (const wchar_t* name : {L"Folvane_Debug.txt", L"Folvane_Debug.dmp"})
    {
        if (!e2e::WriteFileBytes(temp + name, OldContent)
            || !SetFileAttributesW((temp + name).c_str(), FILE_ATTRIBUTE_READONLY))
            return false;
    }
    return true;
}

const FileState fileStates[] = {
    {"both files whole", [](const std::wstring& folder, const std::wstring&) { return CopyProgram(folder); }, 'b', 'b'},
    // The report is cut by a full disk beside the program: a file system in
    // memory with one page left; the dump's name there is taken by a folder,
    // so the dump goes to the temporary folder whole.
    {"the report cut, the dump whole",
     [](const std::wstring& folder, const std::wstring&)
     {
         return e2e::RunUnixScript("mount -t tmpfs -o size=1m tmpfs \"$2\" && cp \"$3\" \"$2/Folvane.exe\" && "
                                   "mkdir \"$2/Folvane_Debug.dmp\" && { head -c 2m /dev/zero >\"$2/fill\" 2>/dev/null; "
                                   "truncate -s -4096 \"$2/fill\"; } && touch \"$1\"",
                                   {folder, e2e::BesideProgram(L"Folvane.exe")}, folder + L"-arranged");
     },
     't', 0},
    {"the dump missing",
     [](const std::wstring& folder, const std::wstring& temp)
     {
         return CopyProgram(folder) && e2e::MakeFolders(folder + L"\\Folvane_Debug.dmp")
             && e2e::MakeFolders(temp + L"Folvane_Debug.dmp");
     },
     0, 'b'},
    {"neither file whole",
     [](const std::wstring& folder, const std::wstring& temp)
     {
         return CopyProgram(folder) && e2e::MakeFolders(folder + L"\\Folvane_Debug.txt")
             && e2e::MakeFolders(folder + L"\\Folvane_Debug.dmp") && PlantOldFiles(temp);
     },
     0, 0},
};

void RemoveCrashFiles(const std::wstring& folder)
{
    for (const wchar_t* name : {L"\\Folvane_Debug.txt", L"\\Folvane_Debug.dmp"})
    {
        SetFileAttributesW((folder + name).c_str(), FILE_ATTRIBUTE_NORMAL);
        e2e::RemoveTree(folder + name);
    }
}

TEST_F(ReportDelivery, TheFormHasItsNineFieldsInEveryStateAndOnlyWholeFilesOfThisCrash)
{
    wchar_t tempBuffer[MAX_PATH];
    ASSERT_NE(0u, GetTempPathW(MAX_PATH, tempBuffer));
    const std::wstring temp = tempBuffer;
    const std::wstring tempFolder = temp.substr(0, temp.size() - 1);
    const std::wstring folder = e2e::BesideTests(L"form");
    const char* const names[] = {"a", "p", "s", "v", "g", "e", "x", "d", "t"};
    for (const FileState& state : fileStates)
    {
        SCOPED_TRACE(state.name);
        DeleteFileW(requestsFile);
        DeleteFileW(formFile);
        RemoveCrashFiles(tempFolder);
        e2e::RunUnixScript("umount \"$2\" 2>/dev/null; touch \"$1\"", {folder}, folder + L"-unmounted");
        e2e::RemoveTree(folder);
        ASSERT_TRUE(e2e::MakeFolders(folder));
        ASSERT_TRUE(state.arrange(folder, temp)) << "the state could not be arranged";

        app.Kill();
        ASSERT_TRUE(app.Start(folder + L"\\Folvane.exe"));
        ASSERT_NE(0u, app.CrashThread());
        // The dialog is offered in every state, naming both files; only the
        // whole ones are links.
        HWND dialog = app.WaitReportDialog();
        ASSERT_NE(nullptr, dialog) << "no problem report dialog";
        HWND note = nullptr;
        for (HWND link = FindWindowExW(dialog, nullptr, L"SysLink", nullptr); link;
             link = FindWindowExW(dialog, link, L"SysLink", nullptr))
            if (e2e::ShownLinkText(link).find(L"will be send") != std::wstring::npos)
                note = link;
        ASSERT_NE(nullptr, note);
        EXPECT_EQ(L"The files Folvane_Debug.txt and Folvane_Debug.dmp will be send. They do not contain any personal "
                  L"information.",
                  e2e::ShownLinkText(note));
        const std::wstring markup = e2e::App::WindowText(note);
        EXPECT_EQ(state.text != 0, markup.find(L">Folvane_Debug.txt</a>") != std::wstring::npos) << e2e::Utf8(markup);
        EXPECT_EQ(state.dump != 0, markup.find(L">Folvane_Debug.dmp</a>") != std::wstring::npos) << e2e::Utf8(markup);
        PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0);
        EXPECT_EQ(0xC0000005u, app.WaitExit(90000));

        std::vector<ServerPart> parts = ServerForm();
        ASSERT_EQ(9u, parts.size()) << Requests().substr(0, 2000);
        for (size_t i = 0; i < parts.size(); ++i)
            EXPECT_EQ(names[i], parts[i].name) << "part " << i;
        EXPECT_EQ("r", parts[0].content);
        // Each file part holds the bytes of the whole file on disk, or nothing.
        const struct
        {
            char at;
            const wchar_t* name;
            const ServerPart& part;
        } files[] = {{state.dump, L"Folvane_Debug.dmp", parts[7]}, {state.text, L"Folvane_Debug.txt", parts[8]}};
        for (const auto& file : files)
        {
            SCOPED_TRACE(e2e::Utf8(file.name));
            if (file.at)
            {
                std::string onDisk;
                ASSERT_TRUE(e2e::ReadFileBytes((file.at == 'b' ? folder + L"\\" : temp) + file.name, onDisk));
                EXPECT_FALSE(onDisk.empty());
                EXPECT_TRUE(file.part.content == onDisk)
                    << file.part.content.size() << " bytes sent, " << onDisk.size() << " on disk";
                EXPECT_EQ(e2e::Utf8(file.name), file.part.filename);
            }
            else
            {
                EXPECT_EQ("", file.part.content);
            }
        }
        if (!strcmp(state.name, "the report cut, the dump whole"))
            EXPECT_FALSE(e2e::Exists(folder + L"\\Folvane_Debug.txt")) << "the cut report was left";
        if (!strcmp(state.name, "neither file whole"))
        {
            // The old files are as they were.
            for (const wchar_t* name : {L"Folvane_Debug.txt", L"Folvane_Debug.dmp"})
            {
                std::string now;
                EXPECT_TRUE(e2e::ReadFileBytes(temp + name, now));
                EXPECT_EQ(OldContent, now);
            }
        }
        RemoveCrashFiles(tempFolder);
        e2e::RunUnixScript("umount \"$2\" 2>/dev/null; touch \"$1\"", {folder}, folder + L"-unmounted");
        DeleteFileW((folder + L"-unmounted").c_str());
        DeleteFileW((folder + L"-arranged").c_str());
        e2e::RemoveTree(folder);
    }
}

}   // namespace
