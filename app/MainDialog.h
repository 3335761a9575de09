// The program's one window: three cleanup sections, the update check box and
// the links, all recomputed from the disk and the registry after every action.
#pragma once

#include "app/AgentVersions.h"
#include "diagnostics/CrashHandler.h"
#include "foundation/MessageTable.h"
#include "store/SettingsStore.h"
#include "foundation/WaitHandle.h"
#include "foundation/WorkerThread.h"
#include "foundation/WideString.h"
#include "update/AutoUpdater.h"
#include "ui/DialogBase.h"
#include "ui/Hyperlink.h"
#include "ui/PictureControl.h"
#include "ui/SysLinkControl.h"

class MainDialog : public DialogBase
{
public:
    // `crashHandler` (optional) is configured for problem reports when the
    // dialog initialises.
    explicit MainDialog(CrashHandler* crashHandler = nullptr);
    ~MainDialog() override;

    int OnInitDialog() override;
    int OnEnd(int result) override;
    int OnCommand(UINT id, WPARAM wParam, LPARAM lParam) override;
    int OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

    void Refresh();

    // Section 1: the agent's version folders.
    void RefreshVersions();
    void RemoveOldVersions();

    // Section 2: files the agent does not need.
    void RefreshFiles();
    void RemoveNonEssentialFiles();

    // Section 3: Windows Find My Device.
    void RefreshFindMyDevice();
    void ToggleFindMyDevice();
    static void OpenFindMyDeviceSettings(int linkIndex, const wchar_t* linkId, void* userData);

    WideString agentFolder;            // "C:\Windows\Prey\versions" once initialised
    MessageTable texts;                // the program's string table, user's language
    PictureControl picture;            // the picture at the left (control 1007)
    Hyperlink productLink;             // the product page on the maker's site (control 1006)
    AutoUpdater updater;               // the weekly update check
    SettingsStore settings;            // HKCU\Software\Brindlecote\Folvane
    SysLinkControl findMyDeviceNote;   // note with link below section 3
    CrashHandler* crashHandler;        // the process's crash handler, or null
    int updateCheckDue;                // 1 from initialisation until the check starts

    // The actions that run on `worker` while the dialog keeps answering.
    enum Task : unsigned int
    {
        NoTask = 0,
        RemovingVersions = 1,
        RemovingFiles = 2,
        SwitchingFindMyDevice = 3,
    };

private:
    // Starts `task` on the worker with both Remove buttons and the switch
    // disabled, and the progress shown once a second; 0 while another runs.
    int StartTask(Task task);
    // 1 while a task runs or the dialog closes: the commands that start a
    // task are ignored then, whoever sent them.
    int IsBusy() const { return task != NoTask || closing; }
    static int RunTask(void* dialog, unsigned int task);
    void RemoveVersionsOnWorker();
    void RemoveFilesOnWorker();
    // The worker's task has returned: the box and the refresh.
    void FinishTask();
    void ShowProgress();
    // Stops a running task after its current entry (the switch: its wait
    // for the settings program) and waits for it.
    void StopTask();

    // The counting pass of section 1 over `agentFolder`; `pattern` receives
    // the search pattern so the removal pass can list the same entries.
    void CountVersions(WideString& pattern, VersionScan& scan);
    void ShowCount(UINT textId, unsigned int count);
    // Once the dialog is shown and idle: what its first look does not need.
    void OnIdle();
    // Starts the check that was due at initialisation, once.
    void StartUpdateCheck();

    enum
    {
        IdleTimer = 1
    };

    WorkerThread worker;          // runs the task at hand
    Task task;                    // NoTask when none runs
    volatile LONG removedSoFar;   // progress of a removal, written by the worker
    volatile LONG stopTask;       // set when the dialog closes
    WaitHandle stopEvent;         // signalled with stopTask, for waits of the worker
    int closing;
    // Handed to the worker before it starts, read after it has returned.
    unsigned int latestPacked;     // the versions that stay
    unsigned long long fmdState;   // the state the switch starts from
    WideString desktop;            // the user's desktop, with ""; empty when unknown
    WideString logPath;            // the log the removal wrote
    unsigned int removedCount;
};

// Display name of the program: window title and title of every message box.
extern const wchar_t DisplayName[];
// Host of the maker's web site: report service, product page, update service.
extern const wchar_t MakerHost[];
// Path of the report service on that host.
extern const wchar_t ReportServicePath[];
