/*
 * Starts a real child program, RecordArgs.exe, through ProcessLauncher and judges each launch by
 * the record that the child leaves: its command line, current folder and program path. The child
 * learns where to write from its first parameter or from the inherited variable
 * FOLVANE_RECORD_FILE. RunAndWait has normally waited for the child, so its record is read at
 * once, while ShellRun and OpenUrl return early and their records are polled for. ShellRunTest
 * also registers file classes and a protocol that lead back to the same child. Environment,
 * registry and current folder outlive a test, so they are put back at its end.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "foundation/ProcessLauncher.h"
#include "support/TestSupport.h"

namespace
{
// The first call measures and the second converts. The length is passed explicitly, so no
// terminator ends up in the string; empty input returns early because MultiByteToWideChar fails
// for a length of 0.
std::wstring Wide(const std::string& utf8)
{
    if (utf8.empty())
        return std::wstring();
    int needed = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(needed, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), &out[0], needed);
    return out;
}

// Serves failure messages, where losing characters beyond ASCII does not matter; the comparisons
// use the wide text.
std::string Narrow(const std::wstring& text)
{
    std::string out;
    for (wchar_t ch : text)
        out += static_cast<char>(ch < 128 ? ch : '?');
    return out;
}

using support::Exists;

// The stand-in's record: its command line and its current folder.
struct Record
{
    // Becomes true when all three lines were found, so a missing or cut-off file looks the same as
    // a program that never ran.
    bool present = false;
    std::wstring commandLine;
    std::wstring folder;
    std::wstring program;
};

// Expects three UTF-8 lines, each ended by CR LF: command line, folder, program. Anything after
// the third is ignored.
Record ReadRecord(const std::wstring& path)
{
    Record record;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return record;
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, so both the result and the count must
    // be tested.
    while (ReadFile(file, chunk, sizeof(chunk), &got, nullptr) && got)
        bytes.append(chunk, got);
    CloseHandle(file);
    size_t first = bytes.find("\r\n");
    if (first == std::string::npos)
        return record;
    size_t second = bytes.find("\r\n", first + 2);
    // A missing second line end is passed on as npos; npos + 2 would wrap around to 1 and search
    // again from near the start.
    size_t third = second == std::string::npos ? second : bytes.find("\r\n", second + 2);
    if (third == std::string::npos)
        return record;
    record.present = true;
    record.commandLine = Wide(bytes.substr(0, first));
    // The 2 steps over CR LF: with line ends at 5 and 12 the folder starts at 7 and is 12 - 5 - 2
    // = 5 characters long.
    record.folder = Wide(bytes.substr(first + 2, second - first - 2));
    record.program = Wide(bytes.substr(second + 2, third - second - 2));
    return record;
}

// For programs started through the shell without a handle: polls for the
// record (the stand-in writes it in one rename).
Record WaitForRecord(const std::wstring& path, DWORD limitMs = 20000)
{
    // Counts the time slept, so the default limit gives 400 looks 50 ms apart. When it runs out,
    // the caller gets a record with present false.
    for (DWORD waited = 0; waited < limitMs; waited += 50)
    {
        if (Exists(path))
            return ReadRecord(path);
        Sleep(50);
    }
    return Record();
}

// Adds the quotes without escaping any inside, which suits paths, since a Windows file name cannot
// contain a quote.
std::wstring Quoted(const std::wstring& text)
{
    return L"\"" + text + L"\"";
}

using support::RunningOnWine;

// Where the tests register their shell classes: the user's classes, except
// under Wine, whose HKEY_CLASSES_ROOT does not show HKCU\Software\Classes
// (Wine 8); there the machine's classes of the test prefix serve instead.
HKEY ClassesRoot()
{
    return RunningOnWine() ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

// A null name sets the default value of the key, which is where the shell looks for class names
// and commands. Missing parent keys are created on the way.
bool SetRegistryText(const std::wstring& key, const wchar_t* name, const std::wstring& value)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExW(ClassesRoot(), key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr)
        != ERROR_SUCCESS)
        return false;
    // The size is in bytes and includes the terminator: "open" takes (4 + 1) * 2 = 10.
    LONG result = RegSetValueExW(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
}

// The second call covers the key itself in case the first one leaves it behind. Neither result is
// checked, so a key that was never created is no error; TearDown relies on this after a setup that
// stopped halfway.
void DeleteRegistryTree(const std::wstring& key)
{
    RegDeleteTreeW(ClassesRoot(), key.c_str());
    RegDeleteKeyW(ClassesRoot(), key.c_str());
}

// Closes the error boxes that the shell shows on the calling thread when a
// request fails without SEE_MASK_FLAG_NO_UI, while the object lives.
class ErrorBoxCloser
{
public:
    // A thread of its own is needed because the calling thread sits inside the modal box until
    // someone answers it. The thread starts in the body, once stop and closed have their values,
    // as it uses both.
    ErrorBoxCloser() : stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)), closed(0)
    {
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    ~ErrorBoxCloser()
    {
        // The thread works with this object and with stop, so it must have ended before the
        // handles are closed and the object goes away.
        SetEvent(stop);
        WaitForSingleObject(thread, INFINITE);
        CloseHandle(thread);
        CloseHandle(stop);
    }
    LONG Closed() const { return closed; }

private:
    static BOOL CALLBACK CloseIfOurs(HWND window, LPARAM parameter)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t className[16] = {};
        GetClassNameW(window, className, 16);
        // #32770 is the window class of system dialogs. The process check keeps the boxes of other
        // programs on the desktop untouched.
        if (process == GetCurrentProcessId() && lstrcmpW(className, L"#32770") == 0 && IsWindowVisible(window))
        {
            // Both answers are posted, so the box closes whether it offers OK or Cancel. Posting
            // instead of sending keeps this thread from waiting on the thread that owns the box.
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
            InterlockedIncrement(&reinterpret_cast<ErrorBoxCloser*>(parameter)->closed);
        }
        // TRUE lets EnumWindows go on to the next window.
        return TRUE;
    }
    static DWORD WINAPI Run(void* parameter)
    {
        ErrorBoxCloser* self = static_cast<ErrorBoxCloser*>(parameter);
        // One wait serves as timer and as stop signal: a timeout means 100 ms have passed and the
        // windows are looked through again, while a set event ends the loop at once.
        while (WaitForSingleObject(self->stop, 100) == WAIT_TIMEOUT)
            EnumWindows(CloseIfOurs, reinterpret_cast<LPARAM>(self));
        return 0;
    }

    HANDLE stop;
    HANDLE thread;
    volatile LONG closed;
};

// A message-only window that counts WM_APP.
class CountingWindow
{
public:
    CountingWindow() : window(nullptr)
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"FolvaneLauncherTestWindow";
        // From the second object on, the class already exists and this call fails, which does no
        // harm: the registered class has the same procedure.
        RegisterClassW(&windowClass);
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, nullptr);
        received = 0;
    }
    ~CountingWindow()
    {
        if (window)
            DestroyWindow(window);
        // Empties the queue of the whole thread, not just of this window, so that no leftover
        // message reaches the next test that pumps.
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
        }
    }
    HWND Handle() const { return window; }
    // Static because the window procedure has no object at hand. The constructor resets it, so
    // counts are meaningful for one window at a time.
    static LONG received;

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == WM_APP)
        {
            ++received;
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    HWND window;
};
LONG CountingWindow::received = 0;

class ProcessLauncherTest : public testing::Test
{
protected:
    void SetUp() override
    {
        wchar_t program[MAX_PATH];
        GetModuleFileNameW(nullptr, program, MAX_PATH);
        *(wcsrchr(program, L'\\') + 1) = 0;
        standIn = std::wstring(program) + L"standins\\RecordArgs.exe";
        ASSERT_TRUE(Exists(standIn)) << "build the stand-in RecordArgs: " << Narrow(standIn);

        folder = support::MakeTestFolder(L"LaunchTest");
        ASSERT_FALSE(folder.empty());
        // Without this a value inherited from outside could send a child's record to some other
        // place.
        SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", nullptr);
    }

    void TearDown() override
    {
        SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", nullptr);
        support::RemoveTree(folder);
    }

    std::wstring RecordPath(const std::wstring& name) const { return folder + L"\\" + name; }

    // A copy of the stand-in under another name in the test folder.
    std::wstring CopyStandIn(const std::wstring& name) const
    {
        std::wstring copy = folder + L"\\" + name;
        EXPECT_TRUE(CopyFileW(standIn.c_str(), copy.c_str(), FALSE)) << Narrow(copy);
        return copy;
    }

    // A full path that contains ".exe", so RunAndWait takes the shell route for it unless a test
    // uses a copy under another name.
    std::wstring standIn;
    std::wstring folder;   // without a trailing backslash
};
}   // namespace

// RunAndWait -------------------------------------------------------------------------

TEST_F(ProcessLauncherTest, RunAndWaitWaitsAndReportsTheExitCode)
{
    // The last value does not fit into an int: it is passed as --exit=-1073741819 and must come
    // back as the same 32 bits.
    const DWORD exitCodes[] = {0, 3, 255, 0xC0000005};
    for (size_t i = 0; i < sizeof(exitCodes) / sizeof(exitCodes[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        std::wstring record = RecordPath(L"exit" + std::to_wstring(i) + L".txt");
        // The child sleeps before it writes its record, so a RunAndWait that did not wait would
        // find no file below.
        std::wstring parameters =
            Quoted(record) + L" --sleep=300 --exit=" + std::to_wstring(static_cast<int>(exitCodes[i]));
        // A value that none of the cases use, so an exit code that was not written shows.
        DWORD exitCode = 0x12345678;
        ASSERT_EQ(
            1,
            ProcessLauncher::RunAndWait(standIn.c_str(), parameters.c_str(), nullptr, SW_HIDE, 0, &exitCode, 0, 0, 0));
        EXPECT_EQ(exitCodes[i], exitCode);
        Record recorded = ReadRecord(record);   // written just before the end
        ASSERT_TRUE(recorded.present) << "RunAndWait returned before the program ended";
        EXPECT_NE(std::wstring::npos, recorded.commandLine.find(parameters)) << Narrow(recorded.commandLine);
    }

    // Without an exit code it waits just the same.
    std::wstring record = RecordPath(L"nocode.txt");
    std::wstring parameters = Quoted(record) + L" --sleep=300";
    EXPECT_EQ(1,
              ProcessLauncher::RunAndWait(standIn.c_str(), parameters.c_str(), nullptr, SW_HIDE, 0, nullptr, 0, 0, 0));
    EXPECT_TRUE(ReadRecord(record).present);
}

TEST_F(ProcessLauncherTest, RunAndWaitDirectWithoutParameters)
{
    // The copy's name lacks ".exe", which leads to CreateProcess instead of the shell.
    std::wstring program = CopyStandIn(L"RecordArgs.com");
    std::wstring record = RecordPath(L"env.txt");
    SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", record.c_str());   // the child inherits it
    DWORD exitCode = 1;
    ASSERT_EQ(1, ProcessLauncher::RunAndWait(program.c_str(), nullptr, nullptr, SW_HIDE, 0, &exitCode, 0, 0, 0));
    EXPECT_EQ(0u, exitCode);
    Record recorded = ReadRecord(record);
    ASSERT_TRUE(recorded.present);
    // The blank that separates program and parameters is there even when the parameters are null.
    EXPECT_EQ(Quoted(program) + L" ", recorded.commandLine);
}

TEST_F(ProcessLauncherTest, RunAndWaitShellRouteUsesTheFolder)
{
    std::wstring record = RecordPath(L"folder.txt");
    std::wstring parameters = Quoted(record);
    ASSERT_EQ(
        1,
        ProcessLauncher::RunAndWait(standIn.c_str(), parameters.c_str(), folder.c_str(), SW_HIDE, 0, nullptr, 0, 0, 0));
    Record recorded = ReadRecord(record);
    ASSERT_TRUE(recorded.present);
    // Compared without regard to case, as Windows treats folder names.
    EXPECT_EQ(0, lstrcmpiW(folder.c_str(), recorded.folder.c_str())) << Narrow(recorded.folder);
}

TEST_F(ProcessLauncherTest, RunAndWaitFailsForAMissingProgram)
{
    // One name for each route: ".exe" goes through the shell, ".bin" directly. Both must return 0
    // and leave the exit code as it was.
    const std::wstring missing[] = {folder + L"\\missing.exe", folder + L"\\missing.bin"};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        DWORD exitCode = 0x12345678;
        EXPECT_EQ(0,
                  ProcessLauncher::RunAndWait(missing[i].c_str(), nullptr, nullptr, SW_HIDE, SEE_MASK_FLAG_NO_UI,
                                              &exitCode, 1, 0, 0));
        EXPECT_EQ(0x12345678u, exitCode);
    }
}

TEST_F(ProcessLauncherTest, RunAndWaitPumpsMessagesOnlyWhenAsked)
{
    struct Case
    {
        int pumpMessages;
        LONG dispatched;
    };
    const Case cases[] = {{1, 1}, {0, 0}};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        CountingWindow window;
        // Posted before the launch, so the message is already waiting when RunAndWait begins to
        // wait.
        ASSERT_TRUE(PostMessageW(window.Handle(), WM_APP, 0, 0));
        std::wstring record = RecordPath(L"pump" + std::to_wstring(i) + L".txt");
        std::wstring parameters = Quoted(record) + L" --sleep=200";
        ASSERT_EQ(1,
                  ProcessLauncher::RunAndWait(standIn.c_str(), parameters.c_str(), nullptr, SW_HIDE, 0, nullptr,
                                              cases[i].pumpMessages, 0, 0));
        EXPECT_TRUE(ReadRecord(record).present);
        EXPECT_EQ(cases[i].dispatched, CountingWindow::received);
        MSG message;
        // The message is either dispatched or still queued: with pumping the count is 1 and the
        // queue is empty, without it the count is 0 and the message is found. PM_NOREMOVE just
        // looks; the window's destructor clears it away.
        EXPECT_EQ(cases[i].dispatched == 0,
                  PeekMessageW(&message, window.Handle(), WM_APP, WM_APP, PM_NOREMOVE) != FALSE);
    }
}

TEST_F(ProcessLauncherTest, RunAndWaitEndsEarlyOnQuitWhilePumping)
{
    std::wstring record = RecordPath(L"quit.txt");
    std::wstring parameters = Quoted(record) + L" --sleep=1500";
    // The quit request is pending before the launch, so the pump meets it while the child still
    // sleeps for 1.5 seconds.
    PostQuitMessage(3);
    DWORD exitCode = 0;
    EXPECT_EQ(
        1, ProcessLauncher::RunAndWait(standIn.c_str(), parameters.c_str(), nullptr, SW_HIDE, 0, &exitCode, 1, 0, 0));
    // An early end still counts as success; STILL_ACTIVE tells the caller that the program has not
    // finished.
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), exitCode);
    MSG message;
    // The quit message must be back in the queue with its code 3, or the caller's own message loop
    // would never end. Taking it out here keeps it from later tests.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(3u, message.wParam);
    EXPECT_TRUE(WaitForRecord(record).present);   // the program ran on by itself
}

// ShellRun and OpenUrl -----------------------------------------------------------------

namespace
{
// These paths are relative to ClassesRoot(). The default value of an extension key names the
// class, and the class key holds the commands.
const wchar_t TestExtensionKey[] = L"Software\\Classes\\.folvanetest";
const wchar_t TestClassKey[] = L"Software\\Classes\\FolvaneTest.Document";
const wchar_t TestProtocolKey[] = L"Software\\Classes\\folvanetest";
const wchar_t RouteExtensionKey[] = L"Software\\Classes\\.folvaneroute";
const wchar_t RouteClassKey[] = L"Software\\Classes\\FolvaneTest.Route";
}   // namespace

class ShellRunTest : public ProcessLauncherTest
{
protected:
    void SetUp() override
    {
        ProcessLauncherTest::SetUp();
        // A failed ASSERT in the base SetUp leaves just that function, so the failure has to be
        // asked for before anything is registered.
        if (HasFatalFailure())
            return;
        std::wstring classKey = TestClassKey;
        ASSERT_TRUE(SetRegistryText(TestExtensionKey, nullptr, L"FolvaneTest.Document"));
        ASSERT_TRUE(SetRegistryText(classKey, nullptr, L"Folvane test document"));
        // "runas" is registered because an elevated request arrives under that verb. Each command
        // carries its own --verb mark, which shows up in the record and tells which one ran.
        const wchar_t* verbs[] = {L"open", L"record2", L"runas"};
        for (const wchar_t* verb : verbs)
            ASSERT_TRUE(SetRegistryText(classKey + L"\\shell\\" + verb + L"\\command", nullptr,
                                        Quoted(standIn) + L" --verb=" + verb + L" \"%1\""));
        std::wstring protocolKey = TestProtocolKey;
        ASSERT_TRUE(SetRegistryText(protocolKey, nullptr, L"URL:Folvane test protocol"));
        // The mere presence of this value, though empty, makes the shell accept the key as a URL
        // scheme.
        ASSERT_TRUE(SetRegistryText(protocolKey, L"URL Protocol", L""));
        ASSERT_TRUE(
            SetRegistryText(protocolKey + L"\\shell\\open\\command", nullptr, Quoted(standIn) + L" --verb=url \"%1\""));
        ASSERT_TRUE(SetRegistryText(RouteExtensionKey, nullptr, L"FolvaneTest.Route"));
        ASSERT_TRUE(SetRegistryText(std::wstring(RouteClassKey) + L"\\shell\\open\\command", nullptr,
                                    Quoted(standIn) + L" --verb=route \"%1\""));
    }
    void TearDown() override
    {
        // Runs after a failed SetUp as well, so keys from a partial registration are removed too.
        DeleteRegistryTree(TestExtensionKey);
        DeleteRegistryTree(TestClassKey);
        DeleteRegistryTree(TestProtocolKey);
        DeleteRegistryTree(RouteExtensionKey);
        DeleteRegistryTree(RouteClassKey);
        ProcessLauncherTest::TearDown();
    }
};

TEST_F(ShellRunTest, RunAndWaitChoosesTheRouteByTheName)
{
    // A relative program name is completed from the caller's current folder
    // by CreateProcess, but from `folder` by the shell. Both folders hold a
    // copy of the stand-in under the same name, so the copy that ran tells
    // the route. (Windows' shell starts the .folvaneroute handler, Wine's
    // shell the file itself; neither is the copy in the current folder.)
    // Only ".exe" in the name (case-sensitive) or forceShell choose the shell.
    struct Case
    {
        const wchar_t* name;
        int elevate;
        int forceShell;
        bool direct;
    };
    const Case cases[] = {
        {L"RecordArgs.folvaneroute", 0, 0, true},
        {L"RecordArgs.folvaneroute", 1, 0, true},   // direct, so no elevation either
        {L"RecordArgs.folvaneroute", 0, 1, false},
        {L"RecordArgs.exe.folvaneroute", 0, 0, false},
        {L"RecordArgs.EXE.folvaneroute", 0, 0, true},
    };
    const std::wstring callerFolder = folder + L"\\caller";
    const std::wstring targetFolder = folder + L"\\target";
    ASSERT_TRUE(CreateDirectoryW(callerFolder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW(targetFolder.c_str(), nullptr));
    wchar_t previousFolder[MAX_PATH];
    ASSERT_GT(GetCurrentDirectoryW(MAX_PATH, previousFolder), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(callerFolder.c_str()));
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        // The index in front, as in "0RecordArgs.folvaneroute", gives each case its own pair of
        // copies.
        std::wstring name = std::to_wstring(i) + cases[i].name;
        std::wstring callerCopy = callerFolder + L"\\" + name;
        ASSERT_TRUE(CopyFileW(standIn.c_str(), callerCopy.c_str(), FALSE));
        ASSERT_TRUE(CopyFileW(standIn.c_str(), (targetFolder + L"\\" + name).c_str(), FALSE));
        std::wstring record = RecordPath(L"route" + std::to_wstring(i) + L".txt");
        // The record path travels in the environment because the registered route command passes
        // on "%1" alone, so a path among the parameters would not reach the handler.
        SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", record.c_str());
        DWORD exitCode = 0;
        EXPECT_EQ(1,
                  ProcessLauncher::RunAndWait(name.c_str(), L"--exit=5", targetFolder.c_str(), SW_HIDE,
                                              SEE_MASK_FLAG_NO_UI, &exitCode, 0, cases[i].elevate,
                                              cases[i].forceShell));
        Record recorded = ReadRecord(record);
        // Goes on with the next case instead of leaving the test, so that the current folder is
        // still put back after the loop.
        if (!recorded.present)
        {
            ADD_FAILURE() << "no record";
            continue;
        }
        EXPECT_EQ(cases[i].direct, lstrcmpiW(callerCopy.c_str(), recorded.program.c_str()) == 0)
            << Narrow(recorded.program);
        // The folder becomes the child's current folder on both routes; it just does not decide
        // where the direct route finds the program.
        EXPECT_EQ(0, lstrcmpiW(targetFolder.c_str(), recorded.folder.c_str())) << Narrow(recorded.folder);
        // Command line and exit code are compared on the direct route alone, since the route
        // handler's command has no place for --exit=5.
        if (cases[i].direct)
        {
            EXPECT_EQ(Quoted(name) + L" --exit=5", recorded.commandLine);
            EXPECT_EQ(5u, exitCode);
        }
    }
    // Must happen before TearDown, as Windows does not remove a folder that is some process's
    // current folder.
    SetCurrentDirectoryW(previousFolder);
}

TEST_F(ShellRunTest, VerbsReachTheRegisteredHandler)
{
    struct Case
    {
        const wchar_t* verb;
        int elevate;
        int expected;
        const wchar_t* recordedVerb;
    };
    const Case cases[] = {
        {L"open", 0, 1, L"--verb=open"},
        {nullptr, 0, 1, L"--verb=open"},   // the default verb
        {L"record2", 0, 1, L"--verb=record2"},
        {L"record2", 1, 1, L"--verb=runas"},   // elevation replaces the verb
        {L"print", 0, 0, nullptr},             // no such verb
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        // Blanks and a percent sign, as in "doc 0 100%.folvanetest", show whether the path reaches
        // the handler in one piece and unexpanded.
        std::wstring document = folder + L"\\doc " + std::to_wstring(i) + L" 100%.folvanetest";
        HANDLE created = CreateFileW(document.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, created);
        // The file was opened without sharing, so it has to be closed before a handler could open
        // it.
        CloseHandle(created);
        std::wstring record = RecordPath(L"verb" + std::to_wstring(i) + L".txt");
        SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", record.c_str());

        ErrorBoxCloser closer;   // a failing request shows the shell's error box
        EXPECT_EQ(cases[i].expected,
                  ProcessLauncher::ShellRun(document.c_str(), nullptr, nullptr, SW_SHOWDEFAULT, cases[i].elevate,
                                            cases[i].verb));
        if (!cases[i].expected)
            continue;
        // ShellRun reports that the request was accepted and does not wait for the handler, hence
        // the polling.
        Record recorded = WaitForRecord(record);
        ASSERT_TRUE(recorded.present) << "the handler did not run";
        EXPECT_NE(std::wstring::npos, recorded.commandLine.find(cases[i].recordedVerb)) << Narrow(recorded.commandLine);
        EXPECT_NE(std::wstring::npos, recorded.commandLine.find(L"100%.folvanetest")) << Narrow(recorded.commandLine);
    }
}

TEST_F(ShellRunTest, MissingFileFails)
{
    std::wstring document = folder + L"\\absent.folvanetest";
    ErrorBoxCloser closer;
    EXPECT_EQ(0, ProcessLauncher::ShellRun(document.c_str(), nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open"));
    // A null file name is refused with 0, just like a file that does not exist.
    EXPECT_EQ(0, ProcessLauncher::ShellRun(nullptr, nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open"));
}

TEST_F(ShellRunTest, OpenUrlReachesTheProtocolHandler)
{
    std::wstring record = RecordPath(L"url.txt");
    SetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", record.c_str());
    // A rundll32.exe planted beside the program is never the one started: it
    // would record its own command line, without the handler's verb.
    wchar_t program[MAX_PATH];
    ASSERT_NE(0u, GetModuleFileNameW(nullptr, program, MAX_PATH));
    std::wstring planted = program;
    planted = planted.substr(0, planted.find_last_of(L'\\')) + L"\\rundll32.exe";
    ASSERT_TRUE(CopyFileW(standIn.c_str(), planted.c_str(), FALSE));
    // The result is kept and tested further down, so that the planted copy is deleted before a
    // failed assertion can leave the test.
    const int opened = ProcessLauncher::OpenUrl(L"folvanetest:hello world?a=1&b=%20");
    Record recorded = WaitForRecord(record);
    DeleteFileW(planted.c_str());
    ASSERT_EQ(1, opened);
    ASSERT_TRUE(recorded.present) << "the protocol handler did not run";
    EXPECT_NE(std::wstring::npos, recorded.commandLine.find(L"--verb=url")) << Narrow(recorded.commandLine);
    // The comparison stops at "b=", so it holds whether the handler receives %20 as written or
    // already decoded to a blank.
    EXPECT_NE(std::wstring::npos, recorded.commandLine.find(L"folvanetest:hello world?a=1&b="))
        << Narrow(recorded.commandLine);
    EXPECT_EQ(0, ProcessLauncher::OpenUrl(nullptr));
}
