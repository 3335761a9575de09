// The program started from a Downloads folder where a web page or another
// user has put libraries under the names of system libraries. Windows looks
// for a library that is not on its list of known ones in the program's folder
// first; under Wine the prefix is told to do the same for these names. A
// planted library leaves a marker once it is loaded (tests/planted), so every
// row checks that none was, while the program does its work: the start, a
// due update check that installs, a removal that opens its log, and a crash
// whose report is sent.
#include <gtest/gtest.h>

#include <time.h>

#include <string>
#include <vector>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

const wchar_t folder[] = L"C:\\users\\Public\\Downloads\\Planted\\";
const wchar_t overridesKey[] = L"Software\\Wine\\AppDefaults\\Folvane.exe\\DllOverrides";
const wchar_t programKey[] = L"Software\\Wine\\AppDefaults\\Folvane.exe";
const wchar_t agent[] = L"C:\\Windows\\Prey\\versions";
const wchar_t answerFile[] = L"http-server\\site\\update.xml";
const wchar_t reportsFile[] = L"http-server\\records\\report.all";

// Libraries that the program, the system libraries it loads, WinINet, MSXML,
// the debug-help library and the shell load by name on some Windows version.
const wchar_t* const planted[] = {
    L"version", L"wintrust", L"crypt32", L"uxtheme",  L"comctl32", L"dwmapi",   L"wininet",  L"iertutil",
    L"urlmon",  L"winhttp",  L"secur32", L"sspicli",  L"msxml3",   L"msxml6",   L"dbghelp",  L"dbgcore",
    L"symsrv",  L"userenv",  L"profapi", L"shfolder", L"msimg32",  L"iphlpapi", L"propsys",  L"cryptbase",
    L"bcrypt",  L"ncrypt",   L"mpr",     L"netapi32", L"wbemprox", L"fastprox", L"wtsapi32",
};

// Under Wine, libraries that Wine's own system libraries load outside the
// process's search order, where Windows' do not: Wine's WinINet, its secure
// channel, its MSXML 6 and its theme code load these by name, and Wine's
// delay loading searches the program's folder even once the process has
// made the system folder the only place (Windows' delay loading follows the
// process's order). Told to prefer a planted copy, Wine would load it
// whatever the program does; so under Wine the prefix is not told so for
// them, and they stay planted.
const wchar_t* const loadedByWineOutsideTheOrder[] = {L"secur32", L"crypt32", L"bcrypt",
                                                      L"ncrypt",  L"msxml3",  L"msimg32"};
// Loaded by Wine from the program's folder whatever the program does: Wine's
// user32 imports version.dll (Windows' does not), so a planted copy is in
// before the program's first instruction; and during the update check
// Wine's MSXML brought in the planted urlmon.dll (on Windows 7 a known
// library, on later ones under the restricted order). The prefix is still
// told to prefer them: the program must then still do its work, and show its
// own version, which it reads through the system's copy by full path.
const wchar_t* const loadedByWineAnyway[] = {L"version", L"urlmon"};

bool IsOneOf(const wchar_t* name, const wchar_t* const* list, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        if (lstrcmpiW(name, list[i]) == 0)
            return true;
    return false;
}

std::wstring Beside(const wchar_t* name)
{
    return std::wstring(folder) + name;
}

using e2e::Read;

int CountReports()
{
    std::string all;
    if (!e2e::ReadFileBytes(reportsFile, all))
        return 0;
    int count = 0;
    for (size_t at = all.find("POST /services/tessel/report.php"); at != std::string::npos;
         at = all.find("POST /services/tessel/report.php", at + 1))
        ++count;
    return count;
}

class PlantedLibraries : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(0, e2e::ServerPort("https")) << "the tests' web server does not run";
        e2e::RemoveTree(folder);
        ASSERT_TRUE(e2e::MakeFolders(folder));
        const std::wstring library = e2e::BesideTests(L"planted\\wininet.dll");
        for (const wchar_t* name : planted)
            ASSERT_TRUE(CopyFileW(library.c_str(), Beside((std::wstring(name) + L".dll").c_str()).c_str(), FALSE))
                << e2e::Utf8(name);
        if (e2e::RunningOnWine())
        {
            // What Windows does for any library that is not a known one.
            HKEY key = nullptr;
            ASSERT_EQ(
                ERROR_SUCCESS,
                RegCreateKeyExW(HKEY_CURRENT_USER, overridesKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr));
            const wchar_t order[] = L"native,builtin";
            for (const wchar_t* name : planted)
                if (!IsOneOf(name, loadedByWineOutsideTheOrder, sizeof loadedByWineOutsideTheOrder / sizeof(wchar_t*)))
                    EXPECT_EQ(ERROR_SUCCESS,
                              RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(order), sizeof order));
            RegCloseKey(key);
        }
        ASSERT_TRUE(e2e::MakeFolders(agent));
        ASSERT_TRUE(e2e::RegisterRecorder(L".log"));
    }
    void TearDown() override
    {
        e2e::DeleteKeyTree(HKEY_CURRENT_USER, programKey);
        e2e::UnregisterRecorder(L".log");
        e2e::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote");
        DeleteFileW(answerFile);
        DeleteFileW(e2e::DesktopLog().c_str());
        e2e::RemoveTree(agent);
        e2e::RemoveTree(folder);
    }

    // A fresh copy of the tests' program in the folder (a row's update may
    // have replaced it), with this week's update check made unless `due`.
    void FreshProgram(bool due)
    {
        DeleteFileW(Beside(L"Folvane_old.exe").c_str());
        e2e::RemoveTree(Beside(L"lang"));
        ASSERT_TRUE(CopyFileW(e2e::BesideProgram(L"Folvane.exe").c_str(), Beside(L"Folvane.exe").c_str(), FALSE));
        e2e::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote");
        ASSERT_TRUE(e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"LastCheck",
                                  due ? 0 : static_cast<unsigned long long>(time(nullptr))));
    }

    // Each planted library that was loaded, with the programs that loaded it.
    void ExpectNoMarker()
    {
        for (const wchar_t* name : planted)
        {
            SCOPED_TRACE(testing::Message() << "planted " << e2e::Utf8(name) << ".dll");
            std::string loadedBy;
            const bool loaded = e2e::ReadFileBytes(Beside((std::wstring(name) + L".dll.loaded").c_str()), loadedBy);
            // Windows: never.
            EXPECT_TRUE(!loaded
                        || (e2e::RunningOnWine()
                            && IsOneOf(name, loadedByWineAnyway, sizeof loadedByWineAnyway / sizeof(wchar_t*))))
                << "loaded by " << loadedBy;
        }
    }

public:
    // The rows: each is one thing a user does, checked as the user sees it.
    void Start()
    {
        e2e::App app;
        FreshProgram(false);
        ASSERT_TRUE(app.Start(Beside(L"Folvane.exe")));
        EXPECT_EQ(app.Title(), L"Folvane Helper [1.13]");
        EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"0 Files, 0 Byte");
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(30000), 0u);
    }

    void UpdateCheck()
    {
        e2e::App app;
        FreshProgram(true);
        const std::string original = Read(Beside(L"Folvane.exe"));
        const std::wstring site = L"https://localhost:" + std::to_wstring(e2e::ServerPort("https")) + L"/site/";
        // The archive form: unpacked, judged and installed, no restart.
        const std::wstring xml = L"<?xml version=\"1.0\" encoding=\"UTF-8\"?><update><application>Folvane "
                                 L"Helper</application><info><en>Install Folvane 2.0?</en></info><version>2.0"
                                 L"</version><files><url name=\"Folvane.exe\" zip=\"Folvane.zip\">"
            + site + L"update.zip</url></files></update>";
        ASSERT_TRUE(e2e::WriteFileBytes(answerFile, e2e::Utf8(xml)));
        const int before = e2e::UpdateQueryCount();
        ASSERT_TRUE(app.Start(Beside(L"Folvane.exe")));
        EXPECT_TRUE(e2e::WaitUpdateQuery(before)) << "no update query";
        HWND question = app.WaitMessageBoxWhileBusy();
        ASSERT_NE(question, nullptr) << "no update question";
        EXPECT_EQ(e2e::App::MessageBoxText(question), L"Install Folvane 2.0?");
        ASSERT_TRUE(app.AnswerMessageBox(question, IDYES));
        EXPECT_TRUE(app.WaitOwnThreadsEnded());
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(30000), 0u);
        EXPECT_EQ(Read(Beside(L"Folvane.exe")), Read(L"http-server\\site\\signed.exe")) << "the update is installed";
        EXPECT_EQ(Read(Beside(L"Folvane_old.exe")), original);
        EXPECT_EQ(Read(Beside(L"lang\\de.txt")), "deutsch");
    }

    void Removal()
    {
        e2e::App app;
        FreshProgram(false);
        e2e::ClearRecords();
        DeleteFileW(e2e::DesktopLog().c_str());
        const std::wstring base = std::wstring(agent) + L"\\1.0.0\\";
        ASSERT_TRUE(e2e::MakeFolders(base));
        ASSERT_TRUE(e2e::WriteFileBytes(base + L"LICENSE", std::string(2000, 'l')));
        ASSERT_TRUE(e2e::WriteFileBytes(base + L"README.md", std::string(1000, 'r')));
        ASSERT_TRUE(e2e::WriteFileBytes(base + L"agent.js", "agent"));
        ASSERT_TRUE(app.Start(Beside(L"Folvane.exe")));
        EXPECT_EQ(app.Text(IDC_FILES_STATUS), L"2 Files, 2.9 kByte");
        app.Click(IDC_FILES_REMOVE);
        HWND box = app.WaitMessageBox();
        ASSERT_NE(box, nullptr) << "no message box after Remove";
        EXPECT_EQ(e2e::App::MessageBoxText(box), L"2 Files removed.");
        ASSERT_TRUE(app.AnswerMessageBox(box));
        EXPECT_FALSE(e2e::Exists(base + L"LICENSE"));
        EXPECT_FALSE(e2e::Exists(base + L"README.md"));
        EXPECT_EQ(Read(base + L"agent.js"), "agent");
        const std::string opened = e2e::Record(L"Recorder", 20000);
        EXPECT_EQ(opened, "\"" + e2e::Utf8(e2e::DesktopLog()) + "\"\r\n") << "the log is opened";
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(30000), 0u);
    }

    void CrashAndSend()
    {
        e2e::App app;
        FreshProgram(false);
        DeleteFileW(reportsFile);
        ASSERT_TRUE(app.Start(Beside(L"Folvane.exe")));
        ASSERT_NE(app.CrashThread(), 0u);
        HWND dialog = app.WaitReportDialog();
        ASSERT_NE(dialog, nullptr) << "no problem report dialog";
        PostMessageW(GetDlgItem(dialog, 1000), BM_CLICK, 0, 0);
        EXPECT_EQ(app.WaitExit(90000), 0xC0000005u);
        EXPECT_EQ(CountReports(), 1) << "the report is sent once";
        EXPECT_TRUE(e2e::Exists(Beside(L"Folvane_Debug.txt"))) << "the report beside the program";
    }
};

}   // namespace

TEST_F(PlantedLibraries, NoneIsLoadedWhileTheProgramDoesItsWork)
{
    const struct
    {
        const char* what;
        void (PlantedLibraries::*run)();
    } rows[] = {
        {"start", &PlantedLibraries::Start},
        {"due update check", &PlantedLibraries::UpdateCheck},
        {"removal", &PlantedLibraries::Removal},
        {"crash and report sent", &PlantedLibraries::CrashAndSend},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.what);
        (this->*row.run)();
        // Markers are written before a failing row ends, so they are read
        // even then; each row starts without any.
        ExpectNoMarker();
        for (const wchar_t* name : planted)
            DeleteFileW(Beside((std::wstring(name) + L".dll.loaded").c_str()).c_str());
    }
}
