// What scripts/release.sh makes, installed the way users get it: a signed
// 1.13 from the release command, started with a due update check, is
// offered the release command's 1.14 by the tests' site and installs it, or
// refuses a 1.14 that its own publisher did not sign. The releases come from
// the test run's release fixture (tests/support/release-setup.sh), in the
// run's folder, which is this program's current folder.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "e2e/Driver.h"

namespace
{

const wchar_t programFolder[] = L"C:\\FolvaneRelease\\";
const wchar_t siteFolder[] = L"http-server\\site\\";
const wchar_t oldRelease[] = L"release\\1.13\\";
const wchar_t newRelease[] = L"release\\1.14\\";
const wchar_t lookalikeRelease[] = L"release\\1.14-lookalike\\";

std::string Read(const std::wstring& path)
{
    std::string bytes;
    return e2e::ReadFileBytes(path, bytes) ? bytes : std::string("<missing " + e2e::Utf8(path) + ">");
}

// Whether the file at `path` holds exactly the bytes of the file at `expected`;
// a difference is told by sizes and offset, not by the bytes.
testing::AssertionResult SameFile(const std::wstring& path, const std::wstring& expected)
{
    std::string actual, wanted;
    if (!e2e::ReadFileBytes(path, actual))
        return testing::AssertionFailure() << e2e::Utf8(path) << " cannot be read";
    if (!e2e::ReadFileBytes(expected, wanted))
        return testing::AssertionFailure() << e2e::Utf8(expected) << " cannot be read";
    if (actual == wanted)
        return testing::AssertionSuccess();
    size_t at = 0;
    while (at < actual.size() && at < wanted.size() && actual[at] == wanted[at])
        ++at;
    return testing::AssertionFailure() << e2e::Utf8(path) << " (" << actual.size() << " bytes) is not "
                                       << e2e::Utf8(expected) << " (" << wanted.size()
                                       << " bytes): they differ from offset " << at;
}

std::wstring Wide(const std::string& utf8)
{
    int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring text(length, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &text[0], length);
    return text;
}

// The text of `question` ("info" or "restart") in `language` that an answer
// of the release carries; empty when it has none.
std::wstring AnswerText(const std::wstring& answerPath, const char* question, const char* language)
{
    std::string answer = Read(answerPath);
    size_t block = answer.find(std::string("<") + question + ">");
    size_t blockEnd = answer.find(std::string("</") + question + ">", block);
    if (block == std::string::npos || blockEnd == std::string::npos)
        return std::wstring();
    std::string open = std::string("<") + language + ">";
    size_t start = answer.find(open, block);
    size_t end = answer.find(std::string("</") + language + ">", start);
    if (start == std::string::npos || end == std::string::npos || end > blockEnd)
        return std::wstring();
    start += open.size();
    return Wide(answer.substr(start, end - start));
}

// The names in a folder, sorted as the system lists them.
std::vector<std::wstring> Listing(const std::wstring& folder)
{
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW entry;
    HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return names;
    do
    {
        if (lstrcmpW(entry.cFileName, L".") != 0 && lstrcmpW(entry.cFileName, L"..") != 0)
            names.push_back(entry.cFileName);
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    return names;
}

std::string Joined(const std::vector<std::wstring>& names)
{
    std::string text;
    for (const std::wstring& name : names)
        text += (text.empty() ? "" : ", ") + e2e::Utf8(name);
    return text;
}

// A program's main dialog that this test did not start itself: a visible,
// unowned dialog with exactly the title `title`.
struct FoundDialog
{
    const wchar_t* title;
    HWND window;
};

BOOL CALLBACK FindTitledDialog(HWND window, LPARAM lParam)
{
    FoundDialog* search = reinterpret_cast<FoundDialog*>(lParam);
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    if (lstrcmpW(className, L"#32770") != 0 || !IsWindowVisible(window) || GetWindow(window, GW_OWNER))
        return TRUE;
    if (e2e::App::WindowText(window) == search->title)
    {
        search->window = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitTitledDialog(const wchar_t* title, DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do
    {
        FoundDialog search{title, nullptr};
        EnumWindows(FindTitledDialog, reinterpret_cast<LPARAM>(&search));
        if (search.window)
            return search.window;
        Sleep(100);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

// A program that the update started: its window and process.
struct Started
{
    HWND window = nullptr;
    HANDLE process = nullptr;

    explicit Started(HWND found) : window(found)
    {
        DWORD processId = 0;
        GetWindowThreadProcessId(window, &processId);
        process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, processId);
    }
    ~Started()
    {
        if (!process)
            return;
        TerminateProcess(process, 1);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    std::wstring Path() const
    {
        wchar_t path[MAX_PATH] = L"";
        DWORD length = MAX_PATH;
        if (!process || !QueryFullProcessImageNameW(process, 0, path, &length))
            length = 0;
        return std::wstring(path, length);
    }
    // Closes it as the close box does; true when it ends within the time.
    bool Close()
    {
        PostMessageW(window, WM_CLOSE, 0, 0);
        return process && WaitForSingleObject(process, 30000) == WAIT_OBJECT_0;
    }
};

// Ends every program started from the program folder that is still
// running: what an update started, whatever its title, in a failed case.
void EndProgramsInFolder()
{
    const int folderLength = lstrlenW(programFolder);
    e2e::EndProcesses(
        [folderLength](const std::wstring& path)
        {
            return static_cast<int>(path.size()) > folderLength
                && CompareStringOrdinal(path.c_str(), folderLength, programFolder, folderLength, TRUE) == CSTR_EQUAL;
        });
}

class Release : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(e2e::ServerPort("site"), 0) << "the tests' site does not run";
        for (const wchar_t* release : {oldRelease, newRelease, lookalikeRelease})
            ASSERT_TRUE(e2e::Exists(std::wstring(release) + L"update.xml"))
                << e2e::Utf8(release) << " is missing: the release fixture did not make it";
        Install113();
    }
    // A fresh program folder with the signed 1.13 alone, and its check due.
    void Install113()
    {
        EndProgramsInFolder();
        e2e::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote");
        e2e::RemoveTree(programFolder);
        ASSERT_TRUE(e2e::MakeFolders(programFolder));
        ASSERT_TRUE(
            CopyFileW((std::wstring(oldRelease) + L"Folvane.exe").c_str(), Program(L"Folvane.exe").c_str(), FALSE));
    }
    void TearDown() override
    {
        if (app.Dialog())
        {
            app.CloseBox();
            app.WaitExit(30000);
        }
        app.Kill();
        EndProgramsInFolder();
        for (const wchar_t* name : {L"Folvane.exe", L"Folvane.zip", L"update.xml"})
            DeleteFileW((std::wstring(siteFolder) + name).c_str());
        e2e::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote");
        e2e::RemoveTree(programFolder);
    }
    static std::wstring Program(const wchar_t* name) { return std::wstring(programFolder) + name; }
    // The site serves `answer` as the update answer and `file` under `servedName`.
    static void Serve(const std::wstring& answer, const std::wstring& file, const wchar_t* servedName)
    {
        ASSERT_TRUE(CopyFileW(answer.c_str(), (std::wstring(siteFolder) + L"update.xml").c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(file.c_str(), (std::wstring(siteFolder) + servedName).c_str(), FALSE)) << e2e::Utf8(file);
    }
    // Starts the installed 1.13 with its check due and waits for its update
    // question; null when none comes.
    HWND StartAndWaitQuestion()
    {
        int before = e2e::UpdateQueryCount();
        if (!app.Start(Program(L"Folvane.exe")))
            return nullptr;
        EXPECT_EQ(app.Title(), L"Folvane Helper [1.13]");
        e2e::WaitUpdateQuery(before);
        return app.WaitMessageBoxWhileBusy();
    }
    // The whole road from the question to the started 1.14.
    void InstallsAndStarts(const std::wstring& answer)
    {
        HWND question = StartAndWaitQuestion();
        ASSERT_NE(question, nullptr) << "the 1.13 asks about the 1.14";
        std::wstring offer = AnswerText(answer, "info", "en");
        ASSERT_NE(offer.find(L"1.14"), std::wstring::npos) << e2e::Utf8(offer);
        EXPECT_EQ(e2e::App::MessageBoxText(question), offer);
        EXPECT_EQ(e2e::App::WindowText(question), L"Folvane Helper");
        ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));

        HWND restart = app.WaitMessageBox(60000);
        ASSERT_NE(restart, nullptr) << "the restart question after the install";
        std::wstring restartText = AnswerText(answer, "restart", "en");
        ASSERT_NE(restartText.find(L"1.14"), std::wstring::npos) << e2e::Utf8(restartText);
        EXPECT_EQ(e2e::App::MessageBoxText(restart), restartText);
        EXPECT_TRUE(SameFile(Program(L"Folvane.exe"), std::wstring(newRelease) + L"Folvane.exe"))
            << "the signed 1.14 is in place before the restart";
        // Yes closes the dialog too, so only the end of the process is waited for.
        PostMessageW(GetDlgItem(restart, IDYES), BM_CLICK, 0, 0);
        EXPECT_EQ(app.WaitExit(30000), 0u) << "the 1.13 closes itself";
        app.Kill();

        HWND window = WaitTitledDialog(L"Folvane Helper [1.14]", 60000);
        ASSERT_NE(window, nullptr) << "a program titled Folvane Helper [1.14] started";
        Started started(window);
        std::wstring path = started.Path();
        EXPECT_EQ(CompareStringOrdinal(path.c_str(), -1, Program(L"Folvane.exe").c_str(), -1, TRUE), CSTR_EQUAL)
            << e2e::Utf8(path);
        EXPECT_TRUE(started.Close()) << "the 1.14 closes";
        EXPECT_TRUE(SameFile(Program(L"Folvane.exe"), std::wstring(newRelease) + L"Folvane.exe"));
        EXPECT_TRUE(SameFile(Program(L"Folvane_old.exe"), installed));
    }
    const std::wstring installed = std::wstring(oldRelease) + L"Folvane.exe";
    e2e::App app;
};

}   // namespace

TEST_F(Release, The113InstallsTheSigned114AndStartsIt)
{
    std::wstring answer = std::wstring(newRelease) + L"update.xml";
    Serve(answer, std::wstring(newRelease) + L"Folvane.exe", L"Folvane.exe");
    InstallsAndStarts(answer);
    EXPECT_EQ(Joined(Listing(programFolder)), "Folvane.exe, Folvane_old.exe");
}

TEST_F(Release, The113InstallsTheSigned114FromItsArchiveAndStartsIt)
{
    std::wstring answer = std::wstring(newRelease) + L"update-zip.xml";
    Serve(answer, std::wstring(newRelease) + L"Folvane.zip", L"Folvane.zip");
    InstallsAndStarts(answer);
    EXPECT_EQ(Joined(Listing(programFolder)), "Folvane.exe, Folvane_old.exe");
}

TEST_F(Release, A114NotSignedByThe113sOwnSignerChangesNothing)
{
    const struct
    {
        const char* what;
        std::wstring answer;
        std::wstring file;
        const wchar_t* servedName;
    } cases[] = {
        {"the release made with another certificate of the same name under the same root",
         std::wstring(lookalikeRelease) + L"update.xml", std::wstring(lookalikeRelease) + L"Folvane.exe",
         L"Folvane.exe"},
        {"its archive", std::wstring(lookalikeRelease) + L"update-zip.xml",
         std::wstring(lookalikeRelease) + L"Folvane.zip", L"Folvane.zip"},
        {"signed by another name under the same root", std::wstring(newRelease) + L"update.xml",
         L"release\\1.14-stranger.exe", L"Folvane.exe"},
        {"unsigned", std::wstring(newRelease) + L"update.xml", L"release\\unsigned-1.14.exe", L"Folvane.exe"},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.what);
        Install113();
        Serve(row.answer, row.file, row.servedName);
        HWND question = StartAndWaitQuestion();
        ASSERT_NE(question, nullptr) << "the offer itself is made";
        EXPECT_EQ(e2e::App::MessageBoxText(question), AnswerText(row.answer, "info", "en"));
        ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
        // A refused update ends its check without a restart question.
        EXPECT_EQ(app.WaitMessageBoxWhileBusy(), nullptr) << "no restart question";
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(30000), 0u);
        app.Kill();
        EXPECT_EQ(WaitTitledDialog(L"Folvane Helper [1.14]", 1000), nullptr) << "no 1.14 started";
        EndProgramsInFolder();
        EXPECT_TRUE(SameFile(Program(L"Folvane.exe"), installed));
        EXPECT_EQ(Joined(Listing(programFolder)), "Folvane.exe");
        DeleteFileW((std::wstring(siteFolder) + row.servedName).c_str());
    }
}

// Run in an English and in a German locale: the offer speaks the user's language.
TEST_F(Release, TheOfferIsInTheUsersLanguage)
{
    std::wstring answer = std::wstring(newRelease) + L"update.xml";
    Serve(answer, std::wstring(newRelease) + L"Folvane.exe", L"Folvane.exe");
    HWND question = StartAndWaitQuestion();
    ASSERT_NE(question, nullptr);
    std::wstring expected = AnswerText(answer, "info", e2e::UserLocaleIsGerman() ? "de" : "en");
    ASSERT_NE(expected.find(L"1.14"), std::wstring::npos);
    EXPECT_EQ(e2e::App::MessageBoxText(question), expected);
    if (e2e::UserLocaleIsGerman())
        EXPECT_NE(expected, AnswerText(answer, "info", "en"));
    ASSERT_TRUE(app.AnswerMessageBox(question, IDNO));
    app.CloseBox();
    EXPECT_EQ(app.WaitExit(30000), 0u);
    EXPECT_TRUE(SameFile(Program(L"Folvane.exe"), installed));
}
