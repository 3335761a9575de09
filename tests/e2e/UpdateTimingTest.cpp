// Figures, not checks: run with --gtest_also_run_disabled_tests. The time
// from Yes to the new program's start, for an update of the program file and
// for one that comes as a ZIP archive.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "e2e/Driver.h"

namespace
{

const wchar_t programFolder[] = L"C:\\FolvaneTiming\\";
const wchar_t answerFile[] = L"http-server\\site\\update.xml";
const wchar_t recordFile[] = L"C:\\records\\timing.txt";

}   // namespace

TEST(UpdateTiming, DISABLED_MeasureYesToTheNewProgram)
{
    // A port of 0 means that no web server runs. The test then skips before it has touched any
    // folder, registry key or environment variable.
    const int port = e2e::ServerPort("https");
    if (port == 0)
        GTEST_SKIP() << "the tests' web server does not run";
    const std::wstring site = L"https://localhost:" + std::to_wstring(port) + L"/site/";
    const struct
    {
        const char* what;
        std::wstring files;
    } forms[] = {
        {"program file", L"<url name=\"Folvane.exe\">" + site + L"signed.exe</url>"},
        {"ZIP archive", L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">" + site + L"update.zip</url>"},
    };
    ASSERT_TRUE(e2e::MakeFolders(L"C:\\records"));
    // Set before the first Start, because a child process takes its environment when it is
    // created.
    SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", recordFile);
    const int rounds = 3;
    for (const auto& form : forms)
    {
        std::string line;
        for (int round = 0; round < rounds; ++round)
        {
            // Each round starts from the same state: no registry tree, an empty program folder and
            // a fresh copy of the program, which the previous round's update may have replaced.
            e2e::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote");
            e2e::RemoveTree(programFolder);
            ASSERT_TRUE(e2e::MakeFolders(programFolder));
            const std::wstring program = std::wstring(programFolder) + L"Folvane.exe";
            ASSERT_TRUE(CopyFileW(e2e::BesideProgram(L"Folvane.exe").c_str(), program.c_str(), FALSE));
            std::wstring xml = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><info><en>Install?</en></info>"
                               L"<version>2.0</version><files>"
                + form.files + L"</files><restart><en></en></restart></update>";
            ASSERT_TRUE(e2e::WriteFileBytes(answerFile, e2e::Utf8(xml)));
            // A record left by the round before would end the wait below at its first read and
            // give a time near zero.
            DeleteFileW(recordFile);
            e2e::App app;
            ASSERT_TRUE(app.Start(program));
            HWND question = app.WaitMessageBox(30000);
            ASSERT_NE(question, nullptr);
            // The clock starts just before the click. PostMessageW returns without waiting for the
            // box to handle it, so polling begins at once.
            DWORD start = GetTickCount();
            PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
            std::string record;
            // The unsigned difference stays right when the tick count wraps. The 5 ms sleep and
            // the tick's own step limit how fine the figures are.
            while (record.empty() && GetTickCount() - start < 60000)
            {
                e2e::ReadFileBytes(recordFile, record);
                Sleep(5);
            }
            // A round without a record still gives a figure, about 60000, next to its failed
            // check.
            DWORD elapsed = GetTickCount() - start;
            EXPECT_FALSE(record.empty()) << form.what;
            app.WaitExit(30000);
            app.Kill();
            line += " " + std::to_string(elapsed);
        }
        printf("Yes to the new program, %s: ms per round:%s\n", form.what, line.c_str());
    }
    SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", nullptr);
    DeleteFileW(answerFile);
    e2e::RemoveTree(programFolder);
    e2e::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote");
}
