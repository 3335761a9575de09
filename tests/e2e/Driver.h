// Drives a running Folvane.exe from another process through window messages,
// the way a user's clicks and keys reach it.
#pragma once

#include <windows.h>
#include <functional>
#include <string>

#include "support/TestSupport.h"

namespace e2e
{

// Full path of a file beside the test program (build/bin), or below it.
std::wstring BesideTests(const wchar_t* relative);
// Full path of a file beside the program under test: the tests' copy of
// Folvane.exe (build/loopback-test), whose site is the tests' web server.
std::wstring BesideProgram(const wchar_t* name);

class App
{
public:
    App() = default;
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // Starts Folvane.exe (the tests' copy, or the copy at `exe`) and waits
    // until its dialog is shown and idle.
    bool Start(const std::wstring& exe = std::wstring());
    HWND Dialog() const { return dialog; }
    DWORD ProcessId() const { return processId; }

    std::wstring Title() const;
    std::wstring Text(int id) const;
    bool IsEnabled(int id) const;
    bool IsChecked(int id) const;
    bool IsVisible(int id) const;
    HWND Item(int id) const;

    // A click as the user makes it (BM_CLICK posted to the button).
    void Click(int id);
    // A click whose whole handling is waited for; only for buttons whose
    // action shows no message box.
    bool ClickAndWait(int id, DWORD timeoutMs = 60000);
    // Posts a key press to a window of the dialog (the dialog itself by default).
    void PressKey(UINT virtualKey, HWND target = nullptr);
    // Posts WM_CLOSE, as the close box does.
    void CloseBox();
    // What one press of the close box led to, timed from the press.
    struct CloseOutcome
    {
        DWORD windowGoneMs = INFINITE;   // the dialog no longer shown (hidden or destroyed)
        DWORD endedMs = INFINITE;        // the process ended
        DWORD exitCode = STILL_ACTIVE;
        std::string otherWindows;   // other visible windows of the program seen once the dialog had gone
    };
    // Presses the close box and watches the window, the program's other
    // windows and the process for at most `waitMs`.
    CloseOutcome CloseAndWatch(DWORD waitMs);

    // Waits until the dialog answers a sent message: it is not busy in a
    // handler. Sent messages overtake posted ones, so this is no barrier for
    // a Click; use ClickAndWait or WaitForText after one.
    bool WaitIdle(DWORD timeoutMs = 20000);
    // Polls a control until its text equals the expected one; returns the last text.
    std::wstring WaitForText(int id, const std::wstring& expected, DWORD timeoutMs = 20000);

    // Waits for a message box owned by the dialog; null on time-out.
    HWND WaitMessageBox(DWORD timeoutMs = 20000);
    // For a box that may come from work on another thread of the program
    // (the update check): waits for the box while any thread of the program
    // other than the dialog's runs from the program's own code. A thread
    // that asks waits inside its question, so once all of them have ended
    // without a box, none comes: null then, or on time-out.
    HWND WaitMessageBoxWhileBusy(DWORD timeoutMs = 60000);
    // Waits until the program runs no thread of its own but the dialog's.
    bool WaitOwnThreadsEnded(DWORD timeoutMs = 60000);
    static std::wstring MessageBoxText(HWND box);
    static std::wstring WindowText(HWND window);
    // Presses the box's OK button and waits until the box is gone.
    bool AnswerMessageBox(HWND box, int buttonId = IDOK);

    // Starts a thread in the program at address 0, which faults at once;
    // returns its id, 0 when it cannot be started.
    DWORD CrashThread();
    // Waits for the problem report dialog: a visible unowned dialog of the
    // program other than its main dialog. Null on time-out.
    HWND WaitReportDialog(DWORD timeoutMs = 90000);

    // Visible top-level windows of the program other than its dialog (error
    // boxes of the shell, for example), each as "[class] title", or "".
    std::string OtherWindows() const;

    // Waits for the process to end; returns its exit code or STILL_ACTIVE on time-out.
    DWORD WaitExit(DWORD timeoutMs = 20000);
    // Ends the process hard (clean-up after a failed test).
    void Kill();

private:
    // Threads of the program, other than the dialog's, that started in the
    // program's own image; -1 when they cannot be listed.
    int OwnThreads() const;

    PROCESS_INFORMATION process{};
    DWORD processId = 0;
    HWND dialog = nullptr;
};

// The text of a SysLink window as shown, without the link markup the
// control may report.
std::wstring ShownLinkText(HWND link);
// Clicks a SysLink window as the mouse does, a little way past the words
// `before` the link, measured in the system's message font (a dialog's font).
void ClickLinkAfter(HWND link, const wchar_t* before);

// The port of a listener of the tests' web server ("http", "https",
// "untrusted", "site"), from the ports file it publishes in the test run's
// folder; 0 when the server does not run.
int ServerPort(const char* listener);

// Files, folders and links of the prefix that tests arrange and inspect.
using support::Exists;
using support::MakeFolderLink;
using support::MakeFolderOnAnotherVolume;
using support::RunUnixScript;
using support::MakeFolders;
using support::ReadFileBytes;
using support::RemoveTree;
using support::WriteFileBytes;
// The whole file, or "<missing>" when it cannot be read.
std::string Read(const std::wstring& path);
// Files the stand-in programs record into C:\records\NAME.txt, waiting up to
// `waitMs` for the record to appear.
std::string Record(const wchar_t* name, DWORD waitMs = 0);
void ClearRecords();
// Registers the recording stand-in as the shell's "open" handler of a file
// extension (".log") or an address scheme ("https"); machine-wide, as Wine
// reads the classes only from there.
bool RegisterRecorder(const wchar_t* extensionOrScheme);
void UnregisterRecorder(const wchar_t* extensionOrScheme);

// The program's settings under HKEY_CURRENT_USER.
inline constexpr wchar_t SettingsKey[] = L"Software\\Brindlecote\\Folvane";

// Registry helpers on HKEY_CURRENT_USER or HKEY_LOCAL_MACHINE with an optional view flag.
void DeleteKeyTree(HKEY root, const wchar_t* subKey, REGSAM view = 0);
bool SetQword(HKEY root, const wchar_t* subKey, const wchar_t* name, unsigned long long value, REGSAM view = 0);
bool SetString(HKEY root, const wchar_t* subKey, const wchar_t* name, const wchar_t* text, REGSAM view = 0);
bool SetDword(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD value, REGSAM view = 0);
using support::QueryStored;
using support::StoredValue;

// The 64-bit system folder, with a trailing backslash; this 32-bit program
// reaches it only with file-system redirection off.
std::wstring SystemFolder64();
// Copies the stand-in of the system's settings program into the 64-bit
// system folder only (true when copied), and removes it again.
bool PlaceSettingsStandIn();
void RemoveSettingsStandIn();
// Ends every process whose image path `matches`, and waits for each.
void EndProcesses(const std::function<bool(const std::wstring& imagePath)>& matches);

// The cleanup log on the user's desktop, where the program writes it.
std::wstring DesktopLog();
// `text` in UTF-8, as the log holds it.
std::string Utf8(const std::wstring& text);

// How many update queries the tests' web server has recorded in this run.
int UpdateQueryCount();
// Waits up to 30 s for the server to record more than `before` update queries.
bool WaitUpdateQuery(int before);

// Languages the program has texts for, as the test's own locale sees them.
bool UserLocaleIsGerman();
using support::RunningOnWine;
using support::WindowsOrWine;

}   // namespace e2e
