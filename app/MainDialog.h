// The program's one window: three cleanup sections, the update check box and
// the links, all recomputed from the disk and the registry after every action.
#pragma once

#include "app/AgentVersions.h"
#include "diagnostics/CrashHandler.h"
#include "foundation/MessageTable.h"
#include "foundation/SettingsStore.h"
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

private:
    // The counting pass of section 1 over `agentFolder`; `pattern` receives
    // the search pattern so the removal pass can list the same entries.
    void CountVersions(WideString& pattern, VersionScan& scan);
    void ShowCount(UINT textId, unsigned int count);
    // Starts the check that was due at initialisation, once.
    void StartUpdateCheck();

    enum
    {
        UpdateCheckTimer = 1
    };
};

// Display name of the program: window title and title of every message box.
extern const wchar_t DisplayName[];
// Host of the maker's web site: report service, product page, update service.
extern const wchar_t MakerHost[];
// Path of the report service on that host.
extern const wchar_t ReportServicePath[];
