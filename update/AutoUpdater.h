// AutoUpdater: the weekly update check of a program. Start records the time
// of the check and runs it on a worker thread; the thread asks the owner
// window's thread (through the registered message "_C_AutoUpdate", answered
// by a hook on that window) whether to install an offered version and
// whether to restart. Files are downloaded beside the program, verified,
// set aside and replaced; any failure puts everything back.
#pragma once

#include <windows.h>

#include "foundation/SettingsStore.h"
#include "foundation/WideString.h"
#include "net/HttpClient.h"
#include "foundation/WorkerThread.h"
#include "ui/SubclassRecord.h"

class UpdateAnswer;

class AutoUpdater
{
public:
    enum
    {
        LongQueryForm = 1,        // inventory query; answer below Marvane\Updates\xml
        PrepareOnly = 2,          // message and hook, but no check
        IniSettings = 4,
        IgnoreThrottle = 8,
    };
    enum
    {
        HookTag = 0x61757570,
        CheckInterval = 604800,       // seconds: seven days
        SkipNextCheck = 0xFFFFFFFFu,  // low 32 bits of LastCheck
        StopWaitMs = 10000,           // longest wait for a check stuck in the network
        NetworkTimeoutMs = 30000,     // one stalled network step
    };

    AutoUpdater();
    ~AutoUpdater();   // Stop

    AutoUpdater(const AutoUpdater&) = delete;
    AutoUpdater& operator=(const AutoUpdater&) = delete;

    void Start(const wchar_t* queryUrl, HWND ownerWindow, HKEY rootKey, const wchar_t* keyPath,
               const wchar_t* lastCheckName, unsigned int flags, const wchar_t* itemName, const wchar_t* itemType);
    // Waits (pumping messages) for a running check, at most StopWaitMs, and
    // removes the hook. A check still stuck then is left to end by itself.
    void Stop();
    int IsChecking() const { return worker.IsRunning(); }

    HWND ownerWindow;
    WideString queryUrl;
    UINT updateMessage;
    SubclassRecord subclass;
    WideString applicationName;
    WideString infoText;
    WideString restartText;
    WideString helpUrl;
    WideString installerPath;
    WideString itemName;
    WideString itemType;
    HttpClient client;
    int passResult;
    volatile int questionShown;
    WideString lastCheckName;
    unsigned int flags;
    SettingsStore settings;
    WorkerThread worker;
    int abandoned;   // Stop gave up waiting for the running check

private:
    static int Hook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner);
    static int CheckRoutine(void* context, unsigned int value);
    void Check();
    // Everything after the user said Yes; 1 when new files are in place.
    int InstallUpdate(UpdateAnswer& answer, const wchar_t* programFolder);
    static void UserLanguage(WideString& out);
};
