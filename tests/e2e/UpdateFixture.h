// What each test of the update check starts from and leaves behind: a copy
// of the tests' program alone in a folder of its own (which an update may
// change), none of the program's settings, no update answer on the tests'
// web server, and a record file of the test's own, which FOLVANE_RECORD_FILE
// names to the programs that an update starts.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "e2e/Driver.h"

namespace e2e
{

class UpdateFixture : public testing::Test
{
protected:
    // `folder` ends with a backslash; the record is C:\records\RECORD.txt.
    UpdateFixture(const wchar_t* folder, const wchar_t* record);

    // Skips the test when the tests' web server does not run.
    void SetUp() override;
    void TearDown() override;
    // The program's settings gone, as on a machine that never ran it.
    static void ClearSettings();
    // The settings, the answer and the record gone, and the folder holding
    // only a fresh copy of `source`.
    void Arrange();

    std::wstring Program(const wchar_t* name) const { return folder + name; }
    std::wstring Site(const wchar_t* name) const;
    // Writes the update answer that the server gives.
    void Answer(const std::wstring& files, const std::wstring& restart = L"<restart><en>Restart now?</en></restart>",
                const std::wstring& version = L"2.0",
                const std::wstring& info = L"<info><en>Install Folvane 2.0?</en></info>");
    // What a started program recorded, waiting up to 20 s for it.
    std::string WaitRecord() const;

    // Where the tests' web server takes the update answer from.
    static constexpr wchar_t answerFile[] = L"http-server\\site\\update.xml";

    const std::wstring folder;
    const std::wstring recordName;
    const std::wstring recordFile;
    std::wstring source;   // the program copied; the tests' own unless a test names another
    int port = 0;
    std::string original;   // the copy's bytes as placed
    App app;
};

}   // namespace e2e
