// AutoUpdater: the weekly update check of a program. Start records the time
// of the check and runs it on a worker thread; the thread asks the owner
// window's thread (through the registered message "_C_AutoUpdate", answered
// by a hook on that window) whether to install an offered version and
// whether to restart. Files are downloaded beside the program under new
// names, archives unpacked into a folder of their own, every file checked
// through a handle that is held until it is in place or started, then set
// aside and replaced; any failure puts everything back and deletes every
// download.
#pragma once

#include <windows.h>

#include "store/SettingsStore.h"
#include "foundation/WideString.h"
#include "net/HttpClient.h"
#include "foundation/WorkerThread.h"
#include "ui/SubclassRecord.h"

class HeldFile;
class UpdateAnswer;
class UpdateInstall;
class UpdateUnpack;
class DownloadedFiles;

class AutoUpdater
{
public:
    enum
    {
        LongQueryForm = 1,   // inventory query; answer below Marvane\Updates\xml
        PrepareOnly = 2,     // message and hook, but no check
        IniSettings = 4,
        IgnoreThrottle = 8,
    };
    enum
    {
        HookTag = 0x61757570,
        CheckInterval = 604800,        // seconds: seven days
        SkipNextCheck = 0xFFFFFFFFu,   // low 32 bits of LastCheck
        StopWaitMs = 10000,            // longest wait for a check stuck in the network
        NetworkTimeoutMs = 30000,      // one stalled network step
    };

    AutoUpdater();
    ~AutoUpdater();   // Stop

    AutoUpdater(const AutoUpdater&) = delete;
    AutoUpdater& operator=(const AutoUpdater&) = delete;

    void Start(const wchar_t* queryUrl, HWND ownerWindow, HKEY rootKey, const wchar_t* keyPath,
               const wchar_t* lastCheckName, unsigned int flags, const wchar_t* itemName, const wchar_t* itemType);
    // Waits (pumping messages) for a running check, at most StopWaitMs, and
    // removes the hook. A question the check asks from here on is answered
    // No without a box (and not remembered as declined): the owner is
    // closing. A check still stuck then is left to end by itself.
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
    volatile int questionShown;
    WideString lastCheckName;
    unsigned int flags;
    SettingsStore settings;
    WorkerThread worker;
    int abandoned;                 // Stop gave up waiting for the running check
    volatile int stopping;         // Stop has begun: no more questions
    volatile int questionAnswer;   // what the last question's box returned; 0: it could not be shown

private:
    static int Hook(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner);
    static int CheckRoutine(void* context, unsigned int value);
    void Check();
    // Everything after the user said Yes; 1 when new files are in place.
    // `install` and `installers` (UpdateAnswer::MaxFiles) hold every file
    // that was checked until the caller has started the new program.
    int InstallUpdate(const UpdateAnswer& answer, const wchar_t* programFolder, UpdateInstall& install,
                      HeldFile* installers);
    // The stages, in their order: every file downloaded under a new name,
    // then every file checked through the handle that holds it.
    int DownloadPass(const UpdateAnswer& answer, const wchar_t* programFolder, DownloadedFiles& downloaded);
    int VerifyPass(const UpdateAnswer& answer, const wchar_t* programFolder, const DownloadedFiles& downloaded,
                   UpdateInstall& install, HeldFile* installers, UpdateUnpack* unpacks);
    static void UserLanguage(WideString& out);
};
