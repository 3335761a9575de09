// The program's one window: three cleanup sections, the update check box and
// the links, all recomputed from the disk and the registry after every action.
#pragma once

#include "app/AgentVersions.h"
#include "foundation/MessageTable.h"
#include "foundation/SettingsStore.h"
#include "foundation/WideString.h"
#include "net/AutoUpdater.h"
#include "ui/DialogBase.h"
#include "ui/SysLinkControl.h"

class MainDialog : public DialogBase
{
public:
    MainDialog();
    ~MainDialog() override;

    int OnInitDialog() override;
    int OnEnd(int result) override;
    int OnCommand(UINT id, WPARAM wParam, LPARAM lParam) override;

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
    SettingsStore settings;            // HKCU\Software\Brindlecote\Folvane
    SysLinkControl findMyDeviceNote;   // note with link below section 3
    AutoUpdater updater;               // the weekly update check

private:
    // The counting pass of section 1 over `agentFolder`; `pattern` receives
    // the search pattern so the removal pass can list the same entries.
    void CountVersions(WideString& pattern, VersionScan& scan);
    void ShowCount(UINT textId, unsigned int count);
};

// Display name of the program: window title and title of every message box.
extern const wchar_t DisplayName[];
