#include "app/MainDialog.h"

#include <shlobj.h>

#include "app/AgentVersions.h"
#include "app/FindMyDevice.h"
#include "app/NonEssentialFiles.h"
#include "app/resource.h"
#include "foundation/EntryHandle.h"
#include "foundation/FileSystem.h"
#include "foundation/LogFile.h"
#include "foundation/OptionalApi.h"
#include "foundation/ProcessLauncher.h"
#include "foundation/TimeFormat.h"
#include "foundation/VersionInfo.h"

const wchar_t DisplayName[] = L"Folvane Helper";
const wchar_t MakerHost[] = FOLVANE_SITE_HOST;
const wchar_t ReportServicePath[] = L"/services/tessel/report.php";

namespace
{

const wchar_t SettingsKey[] = L"Software\\Brindlecote\\Folvane";
const wchar_t AutoUpdateValue[] = L"AutoUpdate";
const wchar_t AgentVersionsFolder[] = L"C:\\Windows\\Prey\\versions";
const wchar_t LogFileName[] = L"Folvane.log";
const wchar_t LastCheckValue[] = L"LastCheck";
// Paint itself, no scaling, white background, at the left edge and vertically centred.
const unsigned int PictureOptions = 0x30900080;
const COLORREF PictureKeyColour = 0xFF00FF;
// The control's own font, the parent's themed background.
const unsigned int ProductLinkOptions = 0x402;

// An address on the maker's site, over HTTPS, with its port unless it is 443.
void SiteUrl(WideString& out, const wchar_t* pathAndQuery)
{
    if (FOLVANE_SITE_PORT == 443)
        out.Format(L"https://%s%s", FOLVANE_SITE_HOST, pathAndQuery);
    else
        out.Format(L"https://%s:%u%s", FOLVANE_SITE_HOST, FOLVANE_SITE_PORT, pathAndQuery);
}

}   // namespace

MainDialog::MainDialog(CrashHandler* crashHandler)
    : agentFolder(), texts(), picture(), productLink(), updater(), settings(), findMyDeviceNote(),
      crashHandler(crashHandler), updateCheckDue(0)
{
    agentFolder.Reset();
}

MainDialog::~MainDialog() = default;

int MainDialog::OnInitDialog()
{
    SetIcons(IDI_FOLVANE);
    SetTitle(TitleWithVersion(DisplayName, nullptr, nullptr));
    if (crashHandler)
        crashHandler->Configure(IDI_FOLVANE, MakerHost, ReportServicePath, nullptr, nullptr);
    picture.Attach(GetDlgItem(window, IDC_PICTURE), GetModuleHandleW(nullptr), PictureOptions, IDB_PICTURE,
                   PictureKeyColour, 150, 163);

    SetItemText(IDC_VERSIONS_HEADING, texts.GetText(IDS_VERSIONS_HEADING));
    SetItemText(IDC_VERSIONS_REMOVE, texts.GetText(IDS_VERSIONS_REMOVE));
    SetItemText(IDC_FILES_HEADING, texts.GetText(IDS_FILES_HEADING));
    SetItemText(IDC_FILES_REMOVE, texts.GetText(IDS_FILES_REMOVE));
    SetItemText(IDC_FMD_HEADING, texts.GetText(IDS_FMD_HEADING));
    SetItemText(IDC_FMD_TOGGLE, L"");

    RECT noteRect = {105, 115, 245, 14};
    findMyDeviceNote.Create(window, noteRect, L"", SysLinkControl::DialogUnits, OpenFindMyDeviceSettings, nullptr);

    SetItemText(IDC_AUTO_UPDATE, texts.GetText(IDS_AUTO_UPDATE));
    settings.Open(SettingsStore::SettingsInRegistry, HKEY_CURRENT_USER, SettingsKey, nullptr);

    WideString productPage;
    SiteUrl(productPage, L"/products/folvane/");
    productLink.Attach(GetDlgItem(window, IDC_PRODUCT_LINK), MakerHost, productPage.Str(), IDC_HAND_CURSOR,
                       ProductLinkOptions);

    if (settings.ReadNumber(AutoUpdateValue, 1, nullptr, nullptr) == 1)
    {
        CheckItem(IDC_AUTO_UPDATE, 1);
        // The check starts once the dialog is shown and idle.
        updateCheckDue = 1;
    }

    agentFolder.Assign(AgentVersionsFolder);
    Refresh();
    return 1;
}

int MainDialog::OnEnd(int result)
{
    productLink.Detach();
    findMyDeviceNote.Destroy();
    // A check that was due is made even when the dialog closes before it was idle.
    StartUpdateCheck();
    updater.Stop();
    picture.Detach();
    settings.Close();
    return 1;
}

int MainDialog::OnCommand(UINT id, WPARAM wParam, LPARAM lParam)
{
    switch (id)
    {
    case IDCANCEL:
        EndWithResult(0);
        return 1;
    case IDC_VERSIONS_REMOVE:
        RemoveOldVersions();
        return 1;
    case IDC_AUTO_UPDATE:
        settings.WriteNumber(AutoUpdateValue, IsItemChecked(IDC_AUTO_UPDATE) ? 1 : 0, nullptr, nullptr);
        return 1;
    case IDC_FILES_REMOVE:
        RemoveNonEssentialFiles();
        return 1;
    case IDC_FMD_TOGGLE:
        ToggleFindMyDevice();
        return 1;
    default:
        return DialogBase::OnCommand(id, wParam, lParam);
    }
}

int MainDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // A timer message comes only when no other message waits: once shown,
    // the dialog has painted and is idle when it arrives.
    if (message == WM_SHOWWINDOW && wParam && updateCheckDue)
    {
        SetTimer(window, UpdateCheckTimer, USER_TIMER_MINIMUM, nullptr);
    }
    else if (message == WM_TIMER && wParam == UpdateCheckTimer)
    {
        StartUpdateCheck();
        return 1;
    }
    return DialogBase::OnMessage(message, wParam, lParam);
}

void MainDialog::StartUpdateCheck()
{
    KillTimer(window, UpdateCheckTimer);
    if (!updateCheckDue)
        return;
    updateCheckDue = 0;
    WideString queryUrl;
    SiteUrl(queryUrl, L"/common/update.php?p=folvane");
    updater.Start(queryUrl.Str(), window, HKEY_CURRENT_USER, SettingsKey, LastCheckValue, 0, nullptr, L"1");
}

void MainDialog::Refresh()
{
    RefreshVersions();
    RefreshFiles();
    RefreshFindMyDevice();
}

void MainDialog::ShowCount(UINT textId, unsigned int count)
{
    ShowMessage(0, DisplayName, L"%s", texts.Format(textId, count));
}

void MainDialog::CountVersions(WideString& pattern, VersionScan& scan)
{
    pattern.Format(L"%s\\*.*", agentFolder.Str());
    ListFolder(pattern.Str(), CountVersion, &scan);
}

void MainDialog::RefreshVersions()
{
    WideString pattern;
    VersionScan scan;
    CountVersions(pattern, scan);

    const wchar_t* status;
    if (scan.count == 0)
    {
        status = texts.GetText(IDS_VERSIONS_NONE);
    }
    else
    {
        status =
            texts.Format(scan.count == 1 ? IDS_VERSIONS_ONE : IDS_VERSIONS_MANY, scan.count, scan.latestName.Str());
    }
    SetItemText(IDC_VERSIONS_STATUS, status);
    EnableItem(IDC_VERSIONS_REMOVE, scan.count > 1);
}

void MainDialog::RemoveOldVersions()
{
    WideString pattern;
    VersionScan scan;
    CountVersions(pattern, scan);
    if (scan.count > 1)
    {
        EntryHandle agent;
        OptionalApi api;
        RemovalScan removal;
        removal.latestPacked = scan.latestPacked;
        removal.agentFolder = agentFolder.Str();
        removal.agent = &agent;
        removal.api = &api;
        if (agent.OpenFolder(agentFolder.Str(), EntryHandle::ForListing, 1))
        {
            ListFolder(pattern.Str(), RemoveIfOlder, &removal);
        }
        ShowCount(IDS_VERSIONS_REMOVED, removal.removed);
    }
    Refresh();
}

void MainDialog::RefreshFiles()
{
    WideString root;
    root.Format(L"%s\\", agentFolder.Str());
    FileScan scan;
    WalkFolder(root.Str(), L"*.*", CountFile, &scan);

    wchar_t size[64] = L"";
    FormatByteSize(scan.totalSize, size, 0, 1);
    SetItemText(IDC_FILES_STATUS, texts.Format(IDS_FILES_STATUS, scan.count, size));
    EnableItem(IDC_FILES_REMOVE, scan.count > 1);
}

void MainDialog::RemoveNonEssentialFiles()
{
    wchar_t desktop[MAX_PATH + 2] = L"";
    GetSpecialFolder(CSIDL_DESKTOP, desktop);
    AddBackslash(desktop);

    WideString root;
    root.Format(L"%s\\", agentFolder.Str());

    LogFile log;
    log.SetOptions(LogTimestamp);
    log.Open(desktop, LogFileName);

    DeletionScan scan;
    scan.log = &log;
    scan.texts = &texts;
    WalkFolder(root.Str(), L"*.*", DeleteIfNonEssential, &scan);

    WideString logPath;
    logPath.Format(L"%s%s", desktop, LogFileName);
    ProcessLauncher::ShellRun(logPath.Str(), nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open");

    ShowCount(IDS_FILES_REMOVED, scan.removed);
    Refresh();
}

void MainDialog::RefreshFindMyDevice()
{
    const unsigned long long state = ReadFindMyDeviceState(~0ull);
    const int known = state == 0 || state == 1;
    EnableItem(IDC_FMD_TOGGLE, known);
    SetItemText(IDC_FMD_TOGGLE, texts.GetText(state == 1 ? IDS_FMD_DISABLE : IDS_FMD_ENABLE));
    if (findMyDeviceNote.Link())
    {
        SetWindowTextW(findMyDeviceNote.Link(), texts.GetText(known ? IDS_FMD_NOTE_KNOWN : IDS_FMD_NOTE_UNKNOWN));
    }
}

void MainDialog::ToggleFindMyDevice()
{
    SwitchFindMyDevice(ReadFindMyDeviceState(0));
    Refresh();
}

void MainDialog::OpenFindMyDeviceSettings(int linkIndex, const wchar_t* linkId, void* userData)
{
    OpenFindMyDevicePage();
}
