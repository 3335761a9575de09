#include "e2e/Driver.h"

#include <shlobj.h>
#include <tlhelp32.h>
#include <winternl.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace e2e
{

// Cuts the test program's own path after its last backslash, so `relative` must not begin with
// one. From C:\b\bin\tests.exe, "standins\Recorder.exe" becomes C:\b\bin\standins\Recorder.exe.
std::wstring BesideTests(const wchar_t* relative)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    return folder + relative;
}

// GetFullPathNameW folds the ".." away: bin\..\loopback-test\Folvane.exe becomes
// loopback-test\Folvane.exe. The crash test searches the report's module list for this exact text,
// so the folded form matters. The file need not exist. When the buffer is too small the call
// returns the size it needs, which the length check turns into an empty string.
std::wstring BesideProgram(const wchar_t* name)
{
    std::wstring relative = std::wstring(L"..\\loopback-test\\") + name;
    wchar_t full[MAX_PATH];
    DWORD length = GetFullPathNameW(BesideTests(relative.c_str()).c_str(), MAX_PATH, full, nullptr);
    return length > 0 && length < MAX_PATH ? std::wstring(full, length) : std::wstring();
}

// An ASSERT that leaves a test early still ends the program here.
App::~App()
{
    Kill();
}

namespace
{

// A visible, unowned dialog of the program other than `except`.
struct FindDialog
{
    DWORD processId;
    // Null when no window is to be skipped, as in App::Start.
    HWND except;
    HWND found;
};

// Returning FALSE stops EnumWindows at the first match; without one, `found` stays null. #32770 is
// the system's dialog class, which message boxes share, so the test for no owner keeps out boxes
// owned by the main dialog.
BOOL CALLBACK FindDialogWindow(HWND window, LPARAM lParam)
{
    FindDialog* search = reinterpret_cast<FindDialog*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    if (owner == search->processId && window != search->except && lstrcmpW(className, L"#32770") == 0
        && IsWindowVisible(window) && GetWindow(window, GW_OWNER) == nullptr)
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

struct FindOwned
{
    HWND owner;
    HWND found;
};

// Matches by owner window alone; a window handle is unique across processes, so no process id is
// needed.
BOOL CALLBACK FindOwnedBox(HWND window, LPARAM lParam)
{
    FindOwned* search = reinterpret_cast<FindOwned*>(lParam);
    wchar_t className[64] = L"";
    GetClassNameW(window, className, 64);
    if (lstrcmpW(className, L"#32770") == 0 && GetWindow(window, GW_OWNER) == search->owner && IsWindowVisible(window))
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

}   // namespace

// False when the process cannot be created, ends before its dialog shows, or shows none within 400
// rounds of 50 ms, about 20 s. The search runs while `dialog` is null, so call Kill before
// starting again with the same object. After a failed search the process handle is kept for Kill.
bool App::Start(const std::wstring& copy)
{
    // In the prefix without the tests' web server the program finds this
    // week's update check made, so it asks no server: the other prefix's
    // server serves the update tests' answers and counts their queries.
    if (GetEnvironmentVariableW(L"FOLVANE_E2E_NO_SITE", nullptr, 0) != 0)
        SetQword(HKEY_CURRENT_USER, SettingsKey, L"LastCheck", static_cast<unsigned long long>(time(nullptr)));
    std::wstring exe = copy.empty() ? BesideProgram(L"Folvane.exe") : copy;
    std::wstring commandLine = L"\"" + exe + L"\"";
    // CreateProcessW may write into its command line, so it gets a writable copy with its own
    // terminator. The quotes keep a path with spaces as one argument.
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
    {
        return false;
    }
    processId = process.dwProcessId;
    WaitForInputIdle(process.hProcess, 20000);
    for (int i = 0; i < 400 && dialog == nullptr; ++i)
    {
        FindDialog search{processId, nullptr, nullptr};
        EnumWindows(FindDialogWindow, reinterpret_cast<LPARAM>(&search));
        dialog = search.found;
        if (dialog == nullptr)
        {
            // This wait is also the pause between two searches, and it notices at once when the
            // process ends.
            if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
                return false;
        }
    }
    return dialog != nullptr && WaitIdle();
}

// Sends WM_GETTEXT itself because GetWindowTextW does not fetch the text of a control in another
// process. The result holds at most 1023 characters and is empty when the window does not answer.
std::wstring App::WindowText(HWND window)
{
    wchar_t text[1024] = L"";
    DWORD_PTR copied = 0;
    SendMessageTimeoutW(window, WM_GETTEXT, 1024, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 10000, &copied);
    return std::wstring(text);
}

std::wstring App::Title() const
{
    return WindowText(dialog);
}

HWND App::Item(int id) const
{
    return GetDlgItem(dialog, id);
}

std::wstring App::Text(int id) const
{
    HWND item = Item(id);
    // The marker tells a missing control from one with empty text.
    return item ? WindowText(item) : std::wstring(L"<no control>");
}

bool App::IsEnabled(int id) const
{
    return IsWindowEnabled(Item(id)) != FALSE;
}

bool App::IsVisible(int id) const
{
    return IsWindowVisible(Item(id)) != FALSE;
}

bool App::IsChecked(int id) const
{
    DWORD_PTR state = 0;
    SendMessageTimeoutW(Item(id), BM_GETCHECK, 0, 0, SMTO_ABORTIFHUNG, 10000, &state);
    // The indeterminate state counts as not checked, and so does a control that gives no answer,
    // as `state` then stays 0.
    return state == BST_CHECKED;
}

void App::Click(int id)
{
    // Posted, so the call returns even when the handler opens a message box and stays inside it.
    PostMessageW(Item(id), BM_CLICK, 0, 0);
}

bool App::ClickAndWait(int id, DWORD timeoutMs)
{
    DWORD_PTR result = 0;
    // A time-out returns false but does not take the click back: the program may still handle it
    // later.
    return SendMessageTimeoutW(Item(id), BM_CLICK, 0, 0, SMTO_NORMAL, timeoutMs, &result) != 0;
}

void App::PressKey(UINT virtualKey, HWND target)
{
    // GetFocus knows just the calling thread's focus, so with no focused window in the test
    // program the key goes to the dialog.
    HWND window = target ? target : GetFocus();
    if (window == nullptr)
        window = dialog;
    UINT scan = MapVirtualKeyW(virtualKey, MAPVK_VK_TO_VSC);
    // The low word is the repeat count 1 and the scan code starts at bit 16; the two top bits mark
    // the release. Enter, with scan code 0x1C, gives 0x001C0001 down and 0xC01C0001 up.
    PostMessageW(window, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
    if (virtualKey == VK_RETURN)
        PostMessageW(window, WM_CHAR, L'\r', 1 | (scan << 16));
    if (virtualKey == VK_ESCAPE)
        PostMessageW(window, WM_CHAR, 27, 1 | (scan << 16));
    PostMessageW(window, WM_KEYUP, virtualKey, 1 | (scan << 16) | 0xC0000000u);
}

void App::CloseBox()
{
    // What a click on the close button produces; the default window procedure turns it into
    // WM_CLOSE.
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

App::CloseOutcome App::CloseAndWatch(DWORD waitMs)
{
    CloseOutcome outcome;
    const DWORD start = GetTickCount();
    CloseBox();
    for (;;)
    {
        const DWORD now = GetTickCount() - start;
        if (outcome.windowGoneMs == INFINITE && !IsWindowVisible(dialog))
            outcome.windowGoneMs = now;
        // A box that was up at the press goes with the window, not after it.
        if (outcome.windowGoneMs != INFINITE && outcome.otherWindows.empty())
            outcome.otherWindows = OtherWindows();
        if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0)
        {
            outcome.endedMs = GetTickCount() - start;
            if (outcome.windowGoneMs == INFINITE)
                outcome.windowGoneMs = outcome.endedMs;
            GetExitCodeProcess(process.hProcess, &outcome.exitCode);
            return outcome;
        }
        if (now >= waitMs)
            return outcome;
    }
}

bool App::WaitIdle(DWORD timeoutMs)
{
    DWORD_PTR result = 0;
    return SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &result) != 0;
}

// Reads the control at least once, even with a time-out of 0. On time-out the caller gets the text
// that was there instead, so a failed comparison can show it.
std::wstring App::WaitForText(int id, const std::wstring& expected, DWORD timeoutMs)
{
    std::wstring text;
    DWORD start = GetTickCount();
    do
    {
        text = Text(id);
        if (text == expected)
            break;
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    // The unsigned tick difference stays right when the counter wraps: from 0xFFFFFFF0 to 0x10 is
    // 32 ms.
    return text;
}

// A time-out of 0 still makes one search, followed by one 50 ms pause if it finds nothing;
// WaitMessageBoxWhileBusy relies on that.
HWND App::WaitMessageBox(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do
    {
        FindOwned search{dialog, nullptr};
        EnumWindows(FindOwnedBox, reinterpret_cast<LPARAM>(&search));
        if (search.found)
        {
            return search.found;
        }
        Sleep(50);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

namespace
{

// The crash handler's writer waits for a crash from start to end; it is the
// one thread of the program's own that names itself.
bool IsCrashWriter(DWORD threadId)
{
    typedef HRESULT(WINAPI * GetDescription)(HANDLE, PWSTR*);
    // Looked up at run time, so the driver also loads on a system without this function; there no
    // thread is recognised as the writer.
    static GetDescription get = reinterpret_cast<GetDescription>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!get)
        return false;
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
    if (!thread)
        return false;
    PWSTR name = nullptr;
    bool writer = SUCCEEDED(get(thread, &name)) && name && wcscmp(name, L"Folvane crash report writer") == 0;
    // GetThreadDescription allocates the name, and its caller must release it with LocalFree.
    if (name)
        LocalFree(name);
    CloseHandle(thread);
    return writer;
}

}   // namespace

// Tells the program's threads from those of system libraries by start address. With the image at
// 0x400000 and a size of 0x50000, a start at 0x401230 counts and one at 0x77001000 does not. The
// callers compare the result with 0, so -1 reads as "still busy" and never as "all ended".
int App::OwnThreads() const
{
    HANDLE modules = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, processId);
    if (modules == INVALID_HANDLE_VALUE)
        return -1;
    MODULEENTRY32W image{};
    image.dwSize = sizeof image;
    // The first module listed is the executable itself, whose address range is the one wanted.
    BOOL found = Module32FirstW(modules, &image);
    CloseHandle(modules);
    if (!found)
        return -1;
    const ULONG_PTR base = reinterpret_cast<ULONG_PTR>(image.modBaseAddr);

    typedef NTSTATUS(NTAPI * QueryThread)(HANDLE, THREADINFOCLASS, PVOID, ULONG, PULONG);
    QueryThread query = reinterpret_cast<QueryThread>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationThread")));
    // A thread snapshot covers the whole system whatever process id is passed, so the loop filters
    // by owner.
    HANDLE threads = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (!query || threads == INVALID_HANDLE_VALUE)
        return -1;
    const DWORD dialogThread = GetWindowThreadProcessId(dialog, nullptr);
    int count = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(threads, &entry); more; more = Thread32Next(threads, &entry))
    {
        if (entry.th32OwnerProcessID != processId || entry.th32ThreadID == dialogThread)
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_INFORMATION, FALSE, entry.th32ThreadID);
        if (!thread)
            continue;   // ended since the snapshot
        ULONG_PTR start = 0;
        NTSTATUS status = query(thread, static_cast<THREADINFOCLASS>(9 /* ThreadQuerySetWin32StartAddress */), &start,
                                sizeof start, nullptr);
        DWORD code = 0;
        // A thread that has ended can still be opened while someone holds a handle to it, so its
        // exit code is checked too.
        bool running = GetExitCodeThread(thread, &code) && code == STILL_ACTIVE;
        CloseHandle(thread);
        if (status != 0)
        {
            // One thread that cannot be judged makes the whole count unknown; leaving it out could
            // report 0 while it still runs.
            count = -1;
            break;
        }
        // The lower bound is tested first because the unsigned difference would wrap for a start
        // below the image. Comparing the difference with the size also avoids an overflow in base
        // plus size.
        if (running && start >= base && start - base < image.modBaseSize && !IsCrashWriter(entry.th32ThreadID))
            ++count;
    }
    CloseHandle(threads);
    return count;
}

// The end of the process counts as success too, since its threads are gone with it. A count of -1
// keeps the wait going until the time-out.
bool App::WaitOwnThreadsEnded(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do
    {
        if (OwnThreads() == 0)
            return true;
        if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0)
            return true;
    } while (GetTickCount() - start < timeoutMs);
    return false;
}

// Returns a box that is already open even when no thread is busy. Null can mean that the threads
// ended without a box, that the process ended or that the time ran out; the caller cannot tell
// which.
HWND App::WaitMessageBoxWhileBusy(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do
    {
        // Threads first: a box found after them was asked by one of them
        // or was there already.
        bool idle = OwnThreads() == 0;
        HWND box = WaitMessageBox(0);
        if (box || idle)
            return box;
        if (WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0)
            return nullptr;
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

std::wstring App::MessageBoxText(HWND box)
{
    // 0xFFFF is the control id of the text in a system message box.
    return WindowText(GetDlgItem(box, 0xFFFF));
}

// True means more than a closed box: WaitIdle then lets the dialog's handler finish what it does
// after the answer, so results can be checked at once. The click is posted, as handling it
// destroys the box.
bool App::AnswerMessageBox(HWND box, int buttonId)
{
    PostMessageW(GetDlgItem(box, buttonId), BM_CLICK, 0, 0);
    DWORD start = GetTickCount();
    while (IsWindow(box) && GetTickCount() - start < 20000)
        Sleep(20);
    if (IsWindow(box))
        return false;
    if (WaitIdle())
        return true;
    // An answer that ends or restarts the program may take the dialog with
    // it before the dialog could answer: that is the answer's effect.
    return !IsWindow(dialog) || WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0;
}

namespace
{

struct CountOthers
{
    DWORD processId;
    HWND dialog;
    std::string found;
};

// Returns TRUE throughout so that each window is visited. Two matches come out as "[#32770] Error;
// [Other] Title".
BOOL CALLBACK CountOtherWindow(HWND window, LPARAM lParam)
{
    CountOthers* search = reinterpret_cast<CountOthers*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == search->processId && window != search->dialog && IsWindowVisible(window))
    {
        wchar_t className[128] = L"";
        GetClassNameW(window, className, 128);
        search->found += (search->found.empty() ? "[" : "; [") + Utf8(className) + "] " + Utf8(App::WindowText(window));
    }
    return TRUE;
}

}   // namespace

// The rights requested are those CreateRemoteThread needs on its target. Closing the thread's
// handle does not stop the thread. Its id is returned because the crash report names the faulting
// thread, and the test compares the two.
DWORD App::CrashThread()
{
    HANDLE target = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION
                                    | PROCESS_VM_WRITE | PROCESS_VM_READ,
                                FALSE, processId);
    if (!target)
        return 0;
    DWORD threadId = 0;
    HANDLE thread = CreateRemoteThread(target, nullptr, 0, nullptr, nullptr, 0, &threadId);
    if (thread)
        CloseHandle(thread);
    CloseHandle(target);
    return thread ? threadId : 0;
}

HWND App::WaitReportDialog(DWORD timeoutMs)
{
    DWORD start = GetTickCount();
    do
    {
        // The main dialog is also visible and unowned, so it has to be excluded by handle.
        FindDialog search{processId, dialog, nullptr};
        EnumWindows(FindDialogWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        if (WaitForSingleObject(process.hProcess, 50) == WAIT_OBJECT_0)
            return nullptr;
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

std::string App::OtherWindows() const
{
    CountOthers search{processId, dialog, std::string()};
    EnumWindows(CountOtherWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// STILL_ACTIVE also comes back when no process was started or Kill has already run. The handles
// stay open, so the exit code can be asked for again until Kill.
DWORD App::WaitExit(DWORD timeoutMs)
{
    if (process.hProcess == nullptr)
        return STILL_ACTIVE;
    if (WaitForSingleObject(process.hProcess, timeoutMs) != WAIT_OBJECT_0)
        return STILL_ACTIVE;
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
}

void App::Kill()
{
    if (process.hProcess)
    {
        if (WaitForSingleObject(process.hProcess, 0) != WAIT_OBJECT_0)
        {
            // TerminateProcess returns before the process is gone, hence the wait. Exit code 1
            // keeps a forced end apart from the 0 of a normal close.
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, 10000);
        }
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        // Zeroed handles make a second Kill, such as the destructor's after an explicit one, do
        // nothing.
        process = PROCESS_INFORMATION{};
    }
    dialog = nullptr;
}

std::wstring ShownLinkText(HWND link)
{
    return support::WithoutLinkMarkup(App::WindowText(link));
}

// The file holds pairs of name and port, and %n reports how far each read got. In "http 8080"
// followed by a line "https 8443", the first read uses 9 characters and the next skips the line
// break. Names must match whole, so "http" does not find "https". The path is relative to the
// current folder.
int ServerPort(const char* listener)
{
    std::string text;
    if (!ReadFileBytes(L"http-server\\ports.txt", text))
        return 0;
    char name[32];
    int port = 0, used = 0;
    for (const char* at = text.c_str(); sscanf(at, "%31s %d%n", name, &port, &used) == 2; at += used)
        if (strcmp(name, listener) == 0)
            return port;
    return 0;
}

void ClickLinkAfter(HWND link, const wchar_t* before)
{
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    HDC dc = GetDC(nullptr);
    HFONT font = CreateFontIndirectW(&metrics.lfMessageFont);
    HGDIOBJ old = SelectObject(dc, font);
    SIZE extent{};
    GetTextExtentPoint32W(dc, before, lstrlenW(before), &extent);
    // A font must not be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(font);
    ReleaseDC(nullptr, dc);
    // For words measuring 100 by 15 pixels this is the point (112, 8): 12 pixels past them, near
    // the middle of the first line. `before` must therefore fit on that line.
    LPARAM at = MAKELPARAM(extent.cx + 12, extent.cy / 2 + 1);
    PostMessageW(link, WM_MOUSEMOVE, 0, at);
    PostMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, at);
    PostMessageW(link, WM_LBUTTONUP, 0, at);
}

std::string Read(const std::wstring& path)
{
    std::string bytes;
    return ReadFileBytes(path, bytes) ? bytes : std::string("<missing>");
}

std::string Record(const wchar_t* name, DWORD waitMs)
{
    std::string bytes;
    DWORD start = GetTickCount();
    do
    {
        if (ReadFileBytes(std::wstring(L"C:\\records\\") + name + L".txt", bytes) && !bytes.empty())
            break;
        Sleep(50);
    } while (GetTickCount() - start < waitMs);
    return bytes;
}

void ClearRecords()
{
    RemoveTree(L"C:\\records");
    MakeFolders(L"C:\\records");
}

namespace
{

std::wstring ClassesKey(const wchar_t* name)
{
    return std::wstring(L"Software\\Classes\\") + name;
}

}   // namespace

// An extension needs two keys: ".log" gets the default value "FolvaneTest.log", and that class
// holds the open command. A scheme such as "https" is its own class, marked by an empty "URL
// Protocol" value. The quotes around %1 keep a path with spaces as one argument.
bool RegisterRecorder(const wchar_t* extensionOrScheme)
{
    // The program under test is a 32-bit program like this driver, so the
    // shell looks the handler up in this process's own view of the classes;
    // the other view gets it too where it can be written.
    std::wstring command = L"\"" + BesideTests(L"standins\\Recorder.exe") + L"\" \"%1\"";
    std::wstring handler = extensionOrScheme;
    bool ok = true;
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY)})
    {
        bool written;
        if (extensionOrScheme[0] == L'.')
        {
            handler = std::wstring(L"FolvaneTest") + extensionOrScheme;
            written = SetString(HKEY_LOCAL_MACHINE, ClassesKey(extensionOrScheme).c_str(), L"", handler.c_str(), view);
        }
        else
        {
            written = SetString(HKEY_LOCAL_MACHINE, ClassesKey(extensionOrScheme).c_str(), L"URL Protocol", L"", view);
        }
        written = written
            && SetString(HKEY_LOCAL_MACHINE, (ClassesKey(handler.c_str()) + L"\\shell\\open\\command").c_str(), L"",
                         command.c_str(), view);
        // The default view alone decides the result; a failed write to the 64-bit view is
        // tolerated.
        if (view == 0)
            ok = written;
    }
    return ok;
}

// Removes the whole key of the extension or scheme in both views, including entries
// RegisterRecorder did not write.
void UnregisterRecorder(const wchar_t* extensionOrScheme)
{
    for (REGSAM view : {REGSAM(0), REGSAM(KEY_WOW64_64KEY)})
    {
        if (extensionOrScheme[0] == L'.')
        {
            DeleteKeyTree(HKEY_LOCAL_MACHINE,
                          ClassesKey((std::wstring(L"FolvaneTest") + extensionOrScheme).c_str()).c_str(), view);
        }
        DeleteKeyTree(HKEY_LOCAL_MACHINE, ClassesKey(extensionOrScheme).c_str(), view);
    }
}

// The default view is cleared on every call, and a nonzero `view` in addition. Results are
// ignored, so a key that does not exist is no error.
void DeleteKeyTree(HKEY root, const wchar_t* subKey, REGSAM view)
{
    RegDeleteTreeW(root, subKey);
    if (view)
    {
        HKEY key = nullptr;
        // RegDeleteTreeW has no parameter for the view, so it works through a root handle opened
        // with the flag.
        if (RegOpenKeyExW(root, nullptr, 0, KEY_ALL_ACCESS | view, &key) == ERROR_SUCCESS)
        {
            RegDeleteTreeW(key, subKey);
            RegCloseKey(key);
        }
        RegDeleteKeyExW(root, subKey, view, 0);
    }
}

namespace
{

bool SetRaw(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD type, const void* data, DWORD size,
            REGSAM view)
{
    HKEY key = nullptr;
    // Creates the key and its missing parents, so tests can store a value right after deleting the
    // tree.
    LONG status = RegCreateKeyExW(root, subKey, 0, nullptr, 0, KEY_SET_VALUE | view, nullptr, &key, nullptr);
    if (status == ERROR_SUCCESS)
    {
        status = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
        RegCloseKey(key);
    }
    if (status != ERROR_SUCCESS)
        fwprintf(stderr, L"registry write %ls\\%ls (view 0x%03lx) failed: %ld\n", subKey, name ? name : L"",
                 static_cast<unsigned long>(view), status);
    return status == ERROR_SUCCESS;
}

}   // namespace

bool SetQword(HKEY root, const wchar_t* subKey, const wchar_t* name, unsigned long long value, REGSAM view)
{
    return SetRaw(root, subKey, name, REG_QWORD, &value, sizeof value, view);
}

bool SetString(HKEY root, const wchar_t* subKey, const wchar_t* name, const wchar_t* text, REGSAM view)
{
    // The size of a REG_SZ value is in bytes and includes the terminator: "ab" is stored as 6
    // bytes.
    return SetRaw(root, subKey, name, REG_SZ, text, static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)), view);
}

bool SetDword(HKEY root, const wchar_t* subKey, const wchar_t* name, DWORD value, REGSAM view)
{
    return SetRaw(root, subKey, name, REG_DWORD, &value, sizeof value, view);
}

bool UserLocaleIsGerman()
{
    // Compares the primary language, so Austrian and Swiss German count as well.
    return PRIMARYLANGID(GetUserDefaultLangID()) == LANG_GERMAN;
}

std::wstring SystemFolder64()
{
    wchar_t windows[MAX_PATH];
    GetWindowsDirectoryW(windows, MAX_PATH);
    return std::wstring(windows) + L"\\System32\\";
}

namespace
{
const wchar_t SettingsProgram[] = L"SystemSettingsAdminFlows.exe";
}

bool PlaceSettingsStandIn()
{
    PVOID old = nullptr;
    if (!Wow64DisableWow64FsRedirection(&old))
        return false;
    const BOOL copied = CopyFileW(BesideTests(L"standins\\SystemSettingsAdminFlows.exe").c_str(),
                                  (SystemFolder64() + SettingsProgram).c_str(), FALSE);
    Wow64RevertWow64FsRedirection(old);
    return copied != FALSE;
}

void RemoveSettingsStandIn()
{
    PVOID old = nullptr;
    Wow64DisableWow64FsRedirection(&old);
    DeleteFileW((SystemFolder64() + SettingsProgram).c_str());
    Wow64RevertWow64FsRedirection(old);
}

void EndProcesses(const std::function<bool(const std::wstring& imagePath)>& matches)
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry))
    {
        HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE,
                                     entry.th32ProcessID);
        if (!process)
            continue;
        wchar_t path[MAX_PATH] = L"";
        DWORD length = MAX_PATH;
        if (QueryFullProcessImageNameW(process, 0, path, &length) && matches(std::wstring(path, length)))
        {
            TerminateProcess(process, 1);
            WaitForSingleObject(process, 10000);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

std::wstring DesktopLog()
{
    wchar_t desktop[MAX_PATH] = L"";
    SHGetFolderPathW(nullptr, CSIDL_DESKTOP, nullptr, 0, desktop);
    return std::wstring(desktop) + L"\\Folvane.log";
}

std::string Utf8(const std::wstring& text)
{
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], size, nullptr, nullptr);
    // With length -1 the conversion counts the terminator, which is cut off here: one "ä" gives a
    // size of 3 and a result of 2 bytes.
    out.resize(size - 1);
    return out;
}

// Counts over the whole run, so the number means something just in comparison with an earlier one.
// No record file yet means 0.
int UpdateQueryCount()
{
    std::string all;
    if (!ReadFileBytes(L"http-server\\records\\update.all", all))
        return 0;
    int count = 0;
    for (size_t at = all.find("GET /common/update.php"); at != std::string::npos;
         at = all.find("GET /common/update.php", at + 1))
        ++count;
    return count;
}

// Take `before` ahead of the action that triggers the query, or a fast query is already in it and
// the wait runs out.
bool WaitUpdateQuery(int before)
{
    for (int i = 0; i < 300; ++i)
    {
        if (UpdateQueryCount() > before)
            return true;
        Sleep(100);
    }
    // Catches a query recorded during the last pause.
    return UpdateQueryCount() > before;
}

}   // namespace e2e
