// Section 3 in the real dialog: Find My Device read from the 64-bit registry
// view and switched through the system's settings program, which is a stand-in
// of ours placed into the 64-bit system folder only.
#include <gtest/gtest.h>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

// The same path leads to a different key in each registry view, so every access here passes
// KEY_WOW64_64KEY or KEY_WOW64_32KEY to say which one it means.
const wchar_t stateKey[] = L"SOFTWARE\\Microsoft\\MdmCommon\\SettingValues";
const wchar_t stateValue[] = L"LocationSyncEnabled";
const wchar_t vendorPage[] = L"https://account.microsoft.com/devices";

HWND FindSysLink(HWND dialog)
{
    return FindWindowExW(dialog, nullptr, L"SysLink", nullptr);
}

// The switch runs beside the dialog, which disables the button until the
// settings program has ended (or the wait for it has run out) and the
// section is shown again.
bool ClickAndWaitSwitched(e2e::App& app, DWORD timeoutMs = 60000)
{
    // The dialog must have disabled the button by the time this returns. Were it still enabled,
    // the loop below would take the state before the switch for the finished one.
    if (!app.ClickAndWait(IDC_FMD_TOGGLE))
        return false;
    const DWORD start = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
    // current count of 0x10 give 32 ms.
    while (GetTickCount() - start < timeoutMs)
    {
        if (app.WaitIdle() && app.IsEnabled(IDC_FMD_TOGGLE))
            return true;
        Sleep(50);
    }
    return false;
}

class FindMyDevice : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        ASSERT_TRUE(e2e::PlaceSettingsStandIn());
        // Only the 64-bit folder has it; the 32-bit view of System32 does not.
        ASSERT_FALSE(e2e::Exists(e2e::SystemFolder64() + L"SystemSettingsAdminFlows.exe"));
        ASSERT_TRUE(e2e::RegisterRecorder(L"ms-settings"));
        ASSERT_TRUE(e2e::RegisterRecorder(L"https"));
    }
    static void TearDownTestSuite()
    {
        e2e::RemoveSettingsStandIn();
        e2e::UnregisterRecorder(L"ms-settings");
        e2e::UnregisterRecorder(L"https");
        e2e::DeleteKeyTree(HKEY_LOCAL_MACHINE, stateKey, KEY_WOW64_64KEY);
    }
    void SetUp() override
    {
        e2e::ClearRecords();
        e2e::DeleteKeyTree(HKEY_LOCAL_MACHINE, stateKey, KEY_WOW64_64KEY);
        e2e::DeleteKeyTree(HKEY_LOCAL_MACHINE, stateKey, KEY_WOW64_32KEY);
        SetEnvironmentVariableW(L"FOLVANE_STANDIN_KEEP", nullptr);
        SetEnvironmentVariableW(L"FOLVANE_STANDIN_HANG", nullptr);
    }
    void TearDown() override
    {
        if (app.Dialog())
        {
            app.CloseBox();
            EXPECT_EQ(app.WaitExit(), 0u);
        }
    }
    void Store(DWORD value)
    {
        ASSERT_TRUE(e2e::SetDword(HKEY_LOCAL_MACHINE, stateKey, stateValue, value, KEY_WOW64_64KEY));
    }
    DWORD Stored()
    {
        e2e::StoredValue stored = e2e::QueryStored(HKEY_LOCAL_MACHINE, stateKey, stateValue, KEY_WOW64_64KEY);
        if (!stored.found)
            return 0xFFFFFFFF;
        DWORD value = 0;
        memcpy(&value, stored.data.data(), stored.data.size() < 4 ? stored.data.size() : 4);
        return value;
    }
    std::wstring Note() { return e2e::ShownLinkText(FindSysLink(app.Dialog())); }
    void ClickLink(const wchar_t* before)
    {
        HWND link = FindSysLink(app.Dialog());
        ASSERT_NE(link, nullptr);
        e2e::ClickLinkAfter(link, before);
    }
    e2e::App app;
};

struct StateCase
{
    DWORD stored;
    const wchar_t* button;
    const char* parameters;
    const wchar_t* after;
    DWORD storedAfter;
};

TEST_F(FindMyDevice, AKnownStateIsShownAndSwitchedTheOtherWay)
{
    // The parameter is the wanted state, not the current one: a stored 1 offers Disable, passes 0,
    // and afterwards 0 is stored and the button offers Enable.
    const StateCase cases[] = {
        {1, L"Disable", "SetFindMyDevice2 0\r\n", L"Enable", 0},
        {0, L"Enable", "SetFindMyDevice2 1\r\n", L"Disable", 1},
    };
    for (size_t i = 0; i < 2; ++i)
    {
        const StateCase& c = cases[i];
        SCOPED_TRACE(testing::Message() << "case " << i << ": LocationSyncEnabled = " << c.stored);
        // The whole record is compared below, so the line written in the first round must not be
        // left for the second.
        e2e::ClearRecords();
        Store(c.stored);
        ASSERT_TRUE(app.Start());
        EXPECT_EQ(app.Text(IDC_FMD_TOGGLE), c.button);
        EXPECT_TRUE(app.IsEnabled(IDC_FMD_TOGGLE));
        EXPECT_NE(Note().find(L"Locate your device at"), std::wstring::npos) << testing::PrintToString(Note());
        EXPECT_NE(Note().find(vendorPage), std::wstring::npos) << testing::PrintToString(Note());

        ASSERT_TRUE(ClickAndWaitSwitched(app));
        EXPECT_EQ(app.Text(IDC_FMD_TOGGLE), c.after);
        EXPECT_EQ(e2e::Record(L"SystemSettingsAdminFlows"), c.parameters);
        EXPECT_EQ(Stored(), c.storedAfter);
        EXPECT_TRUE(app.IsEnabled(IDC_FMD_TOGGLE));
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(), 0u);
        app.Kill();
    }
}

TEST_F(FindMyDevice, AnUnknownStateDisablesTheButtonAndLinksToTheSettingsPage)
{
    // -1 stands for no stored value and 2 for one that is neither on nor off. The missing value
    // has to come first, as nothing in the loop deletes what Store wrote.
    for (int stored : {-1, 2})
    {
        SCOPED_TRACE(testing::Message() << "LocationSyncEnabled = " << stored);
        e2e::ClearRecords();
        if (stored >= 0)
            Store(stored);
        ASSERT_TRUE(app.Start());
        EXPECT_EQ(app.Text(IDC_FMD_TOGGLE), L"Enable");
        EXPECT_FALSE(app.IsEnabled(IDC_FMD_TOGGLE));
        EXPECT_EQ(Note(), L"See Windows Settings for more details...");
        ClickLink(L"See ");
        EXPECT_EQ(e2e::Record(L"Recorder", 20000), "\"ms-settings:findmydevice\"\r\n");
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(), 0u);
        app.Kill();
    }
}

TEST_F(FindMyDevice, ValueOnlyInTheThirtyTwoBitViewIsNotTheSystemsState)
{
    // SetUp has emptied both views, so a program reading the wrong one would find this 1 and
    // enable the button.
    ASSERT_TRUE(e2e::SetDword(HKEY_LOCAL_MACHINE, stateKey, stateValue, 1, KEY_WOW64_32KEY));
    ASSERT_TRUE(app.Start());
    EXPECT_FALSE(app.IsEnabled(IDC_FMD_TOGGLE));
    // TearDownTestSuite clears only the 64-bit view.
    e2e::DeleteKeyTree(HKEY_LOCAL_MACHINE, stateKey, KEY_WOW64_32KEY);
}

TEST_F(FindMyDevice, TheVendorLinkOpensItsOwnAddress)
{
    // A known state is needed, since an unknown one shows the link to the settings page instead.
    Store(1);
    ASSERT_TRUE(app.Start());
    ClickLink(L"Locate your device at ");
    EXPECT_EQ(e2e::Record(L"Recorder", 20000), std::string("\"https://account.microsoft.com/devices\"\r\n"));
    EXPECT_EQ(e2e::Record(L"SystemSettingsAdminFlows"), "");
}

TEST_F(FindMyDevice, ASettingsProgramThatChangesNothingLeavesTheStateShown)
{
    Store(1);
    SetEnvironmentVariableW(L"FOLVANE_STANDIN_KEEP", L"1");
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(ClickAndWaitSwitched(app));
    EXPECT_EQ(e2e::Record(L"SystemSettingsAdminFlows"), "SetFindMyDevice2 0\r\n");
    EXPECT_EQ(app.Text(IDC_FMD_TOGGLE), L"Disable");
    EXPECT_TRUE(app.IsEnabled(IDC_FMD_TOGGLE));
}

TEST_F(FindMyDevice, AMissingSettingsProgramLeavesTheStateShown)
{
    PVOID old = nullptr;
    ASSERT_TRUE(Wow64DisableWow64FsRedirection(&old));
    std::wstring installed = e2e::SystemFolder64() + L"SystemSettingsAdminFlows.exe";
    std::wstring aside = e2e::SystemFolder64() + L"SystemSettingsAdminFlows.aside";
    ASSERT_TRUE(MoveFileExW(installed.c_str(), aside.c_str(), MOVEFILE_REPLACE_EXISTING));
    Wow64RevertWow64FsRedirection(old);

    Store(0);
    ASSERT_TRUE(app.Start());
    ASSERT_TRUE(ClickAndWaitSwitched(app));
    EXPECT_EQ(app.Text(IDC_FMD_TOGGLE), L"Enable");
    EXPECT_TRUE(app.IsEnabled(IDC_FMD_TOGGLE));
    EXPECT_EQ(Stored(), 0u);
    EXPECT_EQ(app.OtherWindows(), "") << "a failed start is not reported";
    Wow64DisableWow64FsRedirection(&old);
    MoveFileExW(aside.c_str(), installed.c_str(), MOVEFILE_REPLACE_EXISTING);
    Wow64RevertWow64FsRedirection(old);
}

// The program's own folder is no source of system programs: a settings
// program planted beside a copy of Folvane.exe (say in a user's Downloads)
// is never started; the system's own one is, by its full path.
TEST_F(FindMyDevice, AProgramPlantedBesideTheProgramIsNeverStarted)
{
    const std::wstring folder = L"C:\\users\\Public\\Downloads\\planted";
    ASSERT_TRUE(e2e::MakeFolders(folder));
    ASSERT_TRUE(CopyFileW(e2e::BesideProgram(L"Folvane.exe").c_str(), (folder + L"\\Folvane.exe").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(e2e::BesideTests(L"standins\\SystemSettingsAdminFlows.exe").c_str(),
                          (folder + L"\\SystemSettingsAdminFlows.exe").c_str(), FALSE));
    Store(1);
    ASSERT_TRUE(app.Start(folder + L"\\Folvane.exe"));
    ASSERT_TRUE(ClickAndWaitSwitched(app));
    EXPECT_EQ(app.Text(IDC_FMD_TOGGLE), L"Enable");
    std::string paths = e2e::Record(L"SystemSettingsAdminFlows.paths", 10000);
    // Case is dropped because Windows paths ignore it. The cast to unsigned char is needed as
    // tolower is undefined for negative values.
    for (char& c : paths)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    EXPECT_EQ(paths, "c:\\windows\\system32\\systemsettingsadminflows.exe\r\n");
    // The program has to end before its folder goes, as Windows does not delete the file of a
    // running program.
    app.CloseBox();
    EXPECT_EQ(app.WaitExit(), 0u);
    app.Kill();
    e2e::RemoveTree(folder);
}

// A settings program that does not return: the dialog answers meanwhile, the
// switch is disabled, and after the wait's limit the section is shown again.
TEST_F(FindMyDevice, ASettingsProgramThatHangsLeavesTheDialogAnswering)
{
    Store(1);
    SetEnvironmentVariableW(L"FOLVANE_STANDIN_KEEP", L"1");
    SetEnvironmentVariableW(L"FOLVANE_STANDIN_HANG", L"36000");
    ASSERT_TRUE(app.Start());
    // ClickAndWaitSwitched would return only after the button is enabled again and miss the time
    // under test.
    ASSERT_TRUE(app.ClickAndWait(IDC_FMD_TOGGLE));
    EXPECT_FALSE(app.IsEnabled(IDC_FMD_TOGGLE));
    ASSERT_NE(e2e::Record(L"SystemSettingsAdminFlows.paths", 10000), "") << "the settings program did not start";
    int answers = 0;
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < 8000)
    {
        EXPECT_TRUE(app.WaitIdle(2000)) << "no answer within 2 s, " << GetTickCount() - start << " ms into the wait";
        ++answers;
        Sleep(250);
    }
    // With a 250 ms pause, 8 s allow at most about 32 rounds. More than 10 means a round took well
    // under a second on average, while answers of nearly 2 s each would give only about four.
    EXPECT_GT(answers, 10);
    EXPECT_FALSE(app.IsEnabled(IDC_FMD_TOGGLE)) << "the switch runs on, its button stays disabled";
    // The wait has its limit (30 s): then the section is shown again.
    const DWORD limit = GetTickCount();
    while (!app.IsEnabled(IDC_FMD_TOGGLE) && GetTickCount() - limit < 60000)
        Sleep(100);
    EXPECT_TRUE(app.IsEnabled(IDC_FMD_TOGGLE));
    EXPECT_EQ(app.Text(IDC_FMD_TOGGLE), L"Disable");
    EXPECT_EQ(e2e::Record(L"SystemSettingsAdminFlows"), "") << "the settings program was still waiting";
    // Let the stand-in finish before the next test.
    EXPECT_EQ(e2e::Record(L"SystemSettingsAdminFlows", 30000), "SetFindMyDevice2 0\r\n");
}

}   // namespace
