// Figures, not checks: run with --gtest_also_run_disabled_tests. The time
// from Yes to the new program's start, for an update of the program file and
// for one that comes as a ZIP archive.
#include <gtest/gtest.h>

#include <stdio.h>

#include <string>

#include "e2e/Driver.h"
#include "e2e/UpdateFixture.h"

namespace
{

class UpdateTiming : public e2e::UpdateFixture
{
protected:
    UpdateTiming() : UpdateFixture(L"C:\\FolvaneTiming\\", L"timing") {}
};

}   // namespace

TEST_F(UpdateTiming, DISABLED_MeasureYesToTheNewProgram)
{
    const std::wstring site = Site(L"");
    const struct
    {
        const char* what;
        std::wstring files;
    } forms[] = {
        {"program file", L"<url name=\"Folvane.exe\">" + site + L"signed.exe</url>"},
        {"ZIP archive", L"<url name=\"Folvane.exe\" zip=\"Folvane.zip\">" + site + L"update.zip</url>"},
    };
    const int rounds = 3;
    for (const auto& form : forms)
    {
        std::string line;
        for (int round = 0; round < rounds; ++round)
        {
            ASSERT_NO_FATAL_FAILURE(Arrange());
            std::wstring xml = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><info><en>Install?</en></info>"
                               L"<version>2.0</version><files>"
                + form.files + L"</files><restart><en></en></restart></update>";
            ASSERT_TRUE(e2e::WriteFileBytes(answerFile, e2e::Utf8(xml)));
            ASSERT_TRUE(app.Start(Program(L"Folvane.exe")));
            HWND question = app.WaitMessageBox(30000);
            ASSERT_NE(question, nullptr);
            DWORD start = GetTickCount();
            PostMessageW(GetDlgItem(question, IDYES), BM_CLICK, 0, 0);
            std::string record;
            while (record.empty() && GetTickCount() - start < 60000)
            {
                e2e::ReadFileBytes(recordFile, record);
                Sleep(5);
            }
            DWORD elapsed = GetTickCount() - start;
            EXPECT_FALSE(record.empty()) << form.what;
            app.WaitExit(30000);
            app.Kill();
            line += " " + std::to_string(elapsed);
        }
        printf("Yes to the new program, %s: ms per round:%s\n", form.what, line.c_str());
    }
}
