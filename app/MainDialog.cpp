#include "app/MainDialog.h"

#include <shlobj.h>

#include "app/AgentVersions.h"
#include "app/FindMyDevice.h"
#include "app/NonEssentialFiles.h"
#include "app/resource.h"
#include "foundation/EntryHandle.h"
#include "foundation/FileSystem.h"
#include "store/LogFile.h"
#include "foundation/OptionalApi.h"
#include "foundation/PathName.h"
#include "foundation/ProcessLauncher.h"
#include "foundation/TimeFormat.h"
#include "foundation/VersionInfo.h"

// A const at namespace scope is private to its file by default; the extern declarations in the
// header give these three external linkage.
const wchar_t DisplayName[] = L"Folvane Helper";
const wchar_t MakerHost[] = FOLVANE_SITE_HOST;
const wchar_t ReportServicePath[] = L"/services/tessel/report.php";

namespace
{

const wchar_t SettingsKey[] = L"Software\\Brindlecote\\Folvane";
const wchar_t AutoUpdateValue[] = L"AutoUpdate";
// Has no closing backslash: the listing and the walks append "\*.*" or "\" themselves.
const wchar_t AgentVersionsFolder[] = L"C:\\Windows\\Prey\\versions";
const wchar_t LogFileName[] = L"Folvane.log";
const wchar_t LastCheckValue[] = L"LastCheck";
// The worker's task has returned (posted by the worker to the dialog).
const UINT TaskDoneMessage = WM_APP + 0x46;
// Shows a removal's progress once a second.
const UINT_PTR ProgressTimer = 0x4656;
const UINT ProgressIntervalMs = 1000;
// Paint itself, no scaling, white background, at the left edge and vertically centred.
const unsigned int PictureOptions = 0x30900080;
const COLORREF PictureKeyColour = 0xFF00FF;
// The control's own font, the parent's themed background.
const unsigned int ProductLinkOptions = 0x402;

// An address on the maker's site, over HTTPS, with its port unless it is 443.
void SiteUrl(WideString& out, const wchar_t* pathAndQuery)
{
    // pathAndQuery has to begin with a slash, since nothing else separates it from the host or the
    // port.
    if (FOLVANE_SITE_PORT == 443)
        out.Format(L"https://%s%s", FOLVANE_SITE_HOST, pathAndQuery);
    else
        out.Format(L"https://%s:%u%s", FOLVANE_SITE_HOST, FOLVANE_SITE_PORT, pathAndQuery);
}

}   // namespace

MainDialog::MainDialog(CrashHandler* crashHandler)
    : agentFolder(), texts(), picture(), productLink(), updater(), settings(), findMyDeviceNote(),
      crashHandler(crashHandler), updateCheckDue(0), worker(), task(NoTask), removedSoFar(0), stopTask(0), stopEvent(),
      closing(0), latestPacked(0), fmdState(0), desktop(), logPath(), removedCount(0)
{
    agentFolder.Reset();
}

MainDialog::~MainDialog() = default;

int MainDialog::OnInitDialog()
{
    SetIcons(IDI_FOLVANE);
    SetTitle(TitleWithVersion(DisplayName, nullptr, nullptr));
    // A crash before this call is caught already, but its report would have no host, path or
    // product name. The null product makes Configure take the InternalName of the version
    // resource.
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
    // Needs agentFolder, set just above, and the note control created earlier, whose text it fills
    // in.
    Refresh();
    return 1;
}

int MainDialog::OnEnd(int result)
{
    // The window goes at once, with a box that a task's end put up just
    // before the close; what still runs ends behind it. A removal stops
    // after its current entry, its log whole.
    closing = 1;
    EndMessage();
    ShowWindow(window, SW_HIDE);
    StopTask();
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
        if (!IsBusy())
            RemoveOldVersions();
        return 1;
    case IDC_AUTO_UPDATE:
        settings.WriteNumber(AutoUpdateValue, IsItemChecked(IDC_AUTO_UPDATE) ? 1 : 0, nullptr, nullptr);
        return 1;
    case IDC_FILES_REMOVE:
        if (!IsBusy())
            RemoveNonEssentialFiles();
        return 1;
    case IDC_FMD_TOGGLE:
        if (!IsBusy())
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
    if (message == WM_SHOWWINDOW && wParam)
    {
        SetTimer(window, IdleTimer, USER_TIMER_MINIMUM, nullptr);
    }
    else if (message == WM_TIMER && wParam == IdleTimer)
    {
        OnIdle();
        return 1;
    }
    else if (message == WM_TIMER && wParam == ProgressTimer)
    {
        ShowProgress();
        return 1;
    }
    else if (message == TaskDoneMessage)
    {
        FinishTask();
        return 1;
    }
    else if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE && messagesShown)
    {
        // The box that shows a task's count disables the window, and the
        // system drops a close of a disabled window; a close that comes
        // as the task ends still ends the program, box and all.
        EndWithResult(0);
        return 1;
    }
    return DialogBase::OnMessage(message, wParam, lParam);
}

void MainDialog::OnIdle()
{
    KillTimer(window, IdleTimer);
    // The crash handler is ready for a crash before this; what it sets up
    // now only saves that time at a crash, and would otherwise compete with
    // the dialog's first paint for the processor.
    if (crashHandler)
        crashHandler->BeginSetUp();
    StartUpdateCheck();
}

void MainDialog::StartUpdateCheck()
{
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
    // The finished text goes in as the argument of "%s", so that a percent sign in it is not taken
    // for a format.
    ShowMessage(0, DisplayName, L"%s", texts.Format(textId, count));
}

void MainDialog::CountVersions(WideString& pattern, VersionScan& scan)
{
    JoinPath(pattern, agentFolder.Str(), L"*.*");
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
    // With a single version there is nothing older to remove.
    EnableItem(IDC_VERSIONS_REMOVE, scan.count > 1);
}

// Counts again, because folders may have come or gone since the last refresh and latestPacked
// decides what the worker deletes. With 1.2.3 and 1.10.0 the packed values are 0x010203 and
// 0x010A00, so 1.2.3 is the older one although its text sorts later.
void MainDialog::RemoveOldVersions()
{
    WideString pattern;
    VersionScan scan;
    CountVersions(pattern, scan);
    if (scan.count > 1)
    {
        latestPacked = scan.latestPacked;
        if (StartTask(RemovingVersions))
            return;
    }
    Refresh();
}

void MainDialog::RemoveVersionsOnWorker()
{
    WideString pattern;
    JoinPath(pattern, agentFolder.Str(), L"*.*");
    EntryHandle agent;
    OptionalApi api;
    RemovalScan removal;
    removal.latestPacked = latestPacked;
    removal.agentFolder = agentFolder.Str();
    removal.agent = &agent;
    removal.api = &api;
    removal.removedSoFar = &removedSoFar;
    removal.stop = &stopTask;
    if (agent.OpenFolder(agentFolder.Str(), EntryHandle::ForListing, 1))
    {
        ListFolder(pattern.Str(), RemoveIfOlder, &removal);
    }
    removedCount = removal.removed;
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
    // The desktop is looked up here, before the worker starts, and handed over in a member; an
    // empty one makes the worker pass null to the log. The buffer leaves room for the added
    // backslash.
    wchar_t folder[MAX_PATH + 2] = L"";
    desktop.Assign(L"");
    if (GetSpecialFolder(CSIDL_DESKTOP, folder) && folder[0])
    {
        AddBackslash(folder);
        desktop.Assign(folder);
    }
    if (!StartTask(RemovingFiles))
        Refresh();
}

void MainDialog::RemoveFilesOnWorker()
{
    WideString root;
    root.Format(L"%s\\", agentFolder.Str());

    // The log is the desktop's own file of that name, never a link, in the
    // desktop folder itself (no link leads there); when the desktop is unknown
    // or cannot be used, the fallback folder under the same rule. Lines are
    // flushed in groups: a written line survives the end of the process.
    LogFile log;
    log.SetOptions(LogTimestamp | LogLocked | LogVerified | LogGrouped);
    log.Open(desktop.IsEmpty() ? nullptr : desktop.Str(), LogFileName);

    DeletionScan scan;
    scan.log = &log;
    scan.texts = &texts;
    scan.removedSoFar = &removedSoFar;
    scan.stop = &stopTask;
    WalkFolder(root.Str(), L"*.*", DeleteIfNonEssential, &scan);
    log.Close();

    logPath.Assign(log.Path() ? log.Path() : L"");
    removedCount = scan.removed;
}

int MainDialog::StartTask(Task next)
{
    if (IsBusy())
        return 0;
    if (!stopEvent.Handle() && !stopEvent.CreateEvent(1, 0, nullptr, 0))
        return 0;
    stopEvent.Reset();
    removedSoFar = 0;
    stopTask = 0;
    removedCount = 0;
    logPath.Assign(L"");
    task = next;
    EnableItem(IDC_VERSIONS_REMOVE, 0);
    EnableItem(IDC_FILES_REMOVE, 0);
    EnableItem(IDC_FMD_TOGGLE, 0);
    if (!worker.Start(RunTask, this, next))
    {
        task = NoTask;
        return 0;
    }
    if (next != SwitchingFindMyDevice)
    {
        ShowProgress();
        SetTimer(window, ProgressTimer, ProgressIntervalMs, nullptr);
    }
    return 1;
}

int MainDialog::RunTask(void* context, unsigned int value)
{
    MainDialog* dialog = static_cast<MainDialog*>(context);
    switch (value)
    {
    case RemovingVersions:
        dialog->RemoveVersionsOnWorker();
        break;
    case RemovingFiles:
        dialog->RemoveFilesOnWorker();
        break;
    case SwitchingFindMyDevice:
        SwitchFindMyDevice(dialog->fmdState, dialog->stopEvent.Handle());
        break;
    default:
        break;
    }
    PostMessageW(dialog->window, TaskDoneMessage, value, 0);
    return 1;
}

void MainDialog::ShowProgress()
{
    // Exchanging 0 for 0 changes nothing; the call serves as an atomic read of what the worker
    // writes.
    const unsigned int sofar = static_cast<unsigned int>(InterlockedCompareExchange(&removedSoFar, 0, 0));
    if (task == RemovingVersions)
        SetItemText(IDC_VERSIONS_STATUS, texts.Format(IDS_VERSIONS_REMOVED, sofar));
    else if (task == RemovingFiles)
        SetItemText(IDC_FILES_STATUS, texts.Format(IDS_FILES_REMOVED, sofar));
}

void MainDialog::StopTask()
{
    if (task == NoTask)
        return;
    InterlockedExchange(&stopTask, 1);
    stopEvent.Signal();
    worker.Wait(0);
    FinishTask();
}

void MainDialog::FinishTask()
{
    if (task == NoTask)
        return;
    // The routine has posted its end; its thread is about to return.
    worker.Wait(0);
    KillTimer(window, ProgressTimer);
    const Task finished = task;
    task = NoTask;
    if (closing)
        return;
    if (finished == RemovingVersions)
    {
        ShowCount(IDS_VERSIONS_REMOVED, removedCount);
    }
    else if (finished == RemovingFiles)
    {
        // The log that was written, wherever that was.
        if (!logPath.IsEmpty())
            ProcessLauncher::ShellRun(logPath.Str(), nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open");
        ShowCount(IDS_FILES_REMOVED, removedCount);
    }
    // A close while the box was up ended it; the window is gone.
    if (closing)
        return;
    Refresh();
}

void MainDialog::RefreshFindMyDevice()
{
    // An unreadable value comes back as ~0, which is neither 0 nor 1: the button is then disabled
    // and the note shows the text for an unknown state.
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
    // The settings program runs on the worker, waited for at most 30 s; the
    // refresh follows when it has ended or the wait has run out.
    fmdState = ReadFindMyDeviceState(0);
    if (!StartTask(SwitchingFindMyDevice))
        Refresh();
}

void MainDialog::OpenFindMyDeviceSettings(int linkIndex, const wchar_t* linkId, void* userData)
{
    OpenFindMyDevicePage();
}
