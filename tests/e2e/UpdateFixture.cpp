#include "e2e/UpdateFixture.h"

namespace e2e
{

UpdateFixture::UpdateFixture(const wchar_t* folder, const wchar_t* record)
    : folder(folder), recordName(record), recordFile(std::wstring(L"C:\\records\\") + record + L".txt"),
      source(BesideProgram(L"Folvane.exe"))
{
}

void UpdateFixture::SetUp()
{
    port = ServerPort("https");
    if (port == 0)
        GTEST_SKIP() << "the tests' web server does not run";
    ASSERT_NO_FATAL_FAILURE(Arrange());
    SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", recordFile.c_str());
}

void UpdateFixture::ClearSettings()
{
    DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote");
}

void UpdateFixture::Arrange()
{
    ClearSettings();
    DeleteFileW(answerFile);
    RemoveTree(folder);
    ASSERT_TRUE(MakeFolders(folder));
    ASSERT_TRUE(CopyFileW(source.c_str(), Program(L"Folvane.exe").c_str(), FALSE));
    original = Read(Program(L"Folvane.exe"));
    ASSERT_TRUE(MakeFolders(L"C:\\records"));
    DeleteFileW(recordFile.c_str());
}

void UpdateFixture::TearDown()
{
    if (app.Dialog())
    {
        app.CloseBox();
        app.WaitExit();
    }
    app.Kill();
    SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", nullptr);
    DeleteFileW(answerFile);
    ClearSettings();
    RemoveTree(folder);
}

std::wstring UpdateFixture::Site(const wchar_t* name) const
{
    return L"https://localhost:" + std::to_wstring(port) + L"/site/" + name;
}

void UpdateFixture::Answer(const std::wstring& files, const std::wstring& restart, const std::wstring& version,
                           const std::wstring& info)
{
    std::wstring xml = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><application>Folvane Helper</application>"
        + info + L"<version>" + version + L"</version><files>" + files + L"</files>" + restart + L"</update>";
    ASSERT_TRUE(WriteFileBytes(answerFile, Utf8(xml)));
}

std::string UpdateFixture::WaitRecord() const
{
    return Record(recordName.c_str(), 20000);
}

}   // namespace e2e
