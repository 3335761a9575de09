#include "foundation/ProcessLauncher.h"

#include <shellapi.h>
#include <wchar.h>

#include "foundation/DynamicLibrary.h"
#include "foundation/GuardedCall.h"
#include "foundation/KernelHandle.h"
#include "foundation/PathName.h"
#include "foundation/WaitHandle.h"
#include "foundation/WideString.h"
#include "foundation/Wow64Redirection.h"

namespace
{
const DWORD UnhandledExceptionError = 574;   // ERROR_UNHANDLED_EXCEPTION

// Carries the request through CallGuarded's untyped pointer and brings the error code back.
struct ShellRequest
{
    SHELLEXECUTEINFOW* info;
    DWORD error;
};

int ExecuteShellRequest(void* userData)
{
    ShellRequest* request = static_cast<ShellRequest*>(userData);
    // The shell is loaded when it is first asked to open something, and
    // stays: what it started for the request may still run in it.
    DynamicLibrary shell;
    auto execute = shell.LoadForGood(L"shell32.dll")
        ? shell.GetFunction<decltype(&::ShellExecuteExW)>("ShellExecuteExW")
        : nullptr;
    if (!execute)
    {
        const DWORD error = GetLastError();
        request->error = error ? error : ERROR_PROC_NOT_FOUND;
        return 0;
    }
    BOOL done = execute(request->info);
    request->error = done ? ERROR_SUCCESS : GetLastError();
    return done ? 1 : 0;
}

// ShellExecuteExW behind an exception guard; an exception counts as failure.
int GuardedShellExecute(SHELLEXECUTEINFOW& info)
{
    ShellRequest request = {&info, ERROR_SUCCESS};
    int result = 0;
    if (!CallGuarded(ExecuteShellRequest, &request, &result))
    {
        SetLastError(UnhandledExceptionError);
        return 0;
    }
    if (!result)
        SetLastError(request.error);
    return result;
}

// On success the caller owns `*process`; on failure it is left as it was.
int CreateDirectly(const wchar_t* file, const wchar_t* parameters, const wchar_t* folder, int showCommand,
                   HANDLE* process)
{
    WideString commandLine;
    // The quotes keep a path with blanks together as the program's first argument.
    if (!commandLine.Format(L"\"%s\" %s", file, parameters ? parameters : L""))
        return 0;
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    // Without this flag CreateProcessW ignores wShowWindow.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = static_cast<WORD>(showCommand);
    PROCESS_INFORMATION started;
    ZeroMemory(&started, sizeof(started));
    // CreateProcessW may write to the command line, so it needs the writable buffer of
    // `commandLine`.
    if (!CreateProcessW(file, commandLine.Str(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP, nullptr, folder,
                        &startup, &started))
        return 0;
    KernelHandle thread(started.hThread);
    *process = started.hProcess;
    return 1;
}
}   // namespace

int ProcessLauncher::ShellRun(const wchar_t* file, const wchar_t* parameters, const wchar_t* folder, int showCommand,
                              int elevate, const wchar_t* verb)
{
    SHELLEXECUTEINFOW info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);
    // No process handle is requested, so there is none to close afterwards.
    info.fMask = 0;
    info.hwnd = nullptr;
    info.lpVerb = elevate == 1 ? L"runas" : verb;
    info.lpFile = file;
    info.lpParameters = parameters;
    info.lpDirectory = folder;
    info.nShow = showCommand;
    return GuardedShellExecute(info);
}

int ProcessLauncher::OpenUrl(const wchar_t* url)
{
    WideString parameters;
    if (!url || !parameters.Format(L"url.dll,FileProtocolHandler %s", url))
        return 0;
    // The system's own rundll32, by its full path: a program of that name
    // beside ours or in the current folder is never started.
    wchar_t program[MAX_PATH];
    const UINT length = GetSystemDirectoryW(program, MAX_PATH);
    // 14 is the longer suffix, 13 characters, plus the terminator: a length of 245 fits, 246 is
    // refused. The test also catches the larger size returned when the buffer is too small.
    if (!length || length + 14 >= MAX_PATH)
        return 0;
    wcscpy(program + length, program[length - 1] == L'\\' ? L"rundll32.exe" : L"\\rundll32.exe");
    return ShellRun(program, parameters.Str(), nullptr, SW_SHOWDEFAULT, 0, L"open");
}

int ProcessLauncher::RunAndWait(const wchar_t* file, const wchar_t* parameters, const wchar_t* folder, int showCommand,
                                ULONG extraMask, DWORD* exitCodeOut, int pumpMessages, int elevate, int forceShell)
{
    HANDLE process = nullptr;
    // The direct route uses neither `elevate` nor `extraMask`; a null file goes to the shell.
    if (forceShell != 1 && file && !wcsstr(file, L".exe"))
    {
        if (!CreateDirectly(file, parameters, folder, showCommand, &process))
            return 0;
    }
    else
    {
        SHELLEXECUTEINFOW info;
        ZeroMemory(&info, sizeof(info));
        info.cbSize = sizeof(info);
        info.fMask = extraMask | SEE_MASK_NOCLOSEPROCESS;
        info.lpVerb = elevate == 1 ? L"runas" : L"open";
        info.lpFile = file;
        info.lpParameters = parameters;
        info.lpDirectory = folder;
        info.nShow = showCommand;
        if (!GuardedShellExecute(info))
            return 0;
        // The shell can succeed without starting a process, for instance when a running program
        // opens the document; with nothing to wait for, this counts as 0.
        if (!info.hProcess)
            return 0;
        process = info.hProcess;
    }

    WaitHandle waiter;
    waiter.Attach(process, 1);
    if (pumpMessages == 1)
        waiter.WaitPumping(INFINITE, nullptr);
    else
        waiter.Wait(INFINITE, nullptr, nullptr);

    // Left unchanged when the system cannot tell the exit code.
    if (exitCodeOut)
        GetExitCodeProcess(waiter.Handle(), exitCodeOut);
    return 1;
}

int ProcessLauncher::RunSystemProgram(const wchar_t* name, const wchar_t* parameters, int showCommand, DWORD timeoutMs,
                                      int* endedOut, HANDLE stop)
{
    if (endedOut)
        *endedOut = 0;
    if (!name || !name[0] || wcschr(name, L'\\') || wcschr(name, L'/') || wcschr(name, L':'))
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    HANDLE process = nullptr;
    {
        Wow64Redirection native;
        WideString program;
        wchar_t system[MAX_PATH];
        const UINT length = GetSystemDirectoryW(system, MAX_PATH);
        if (!length || length >= MAX_PATH || !JoinPath(program, system, name))
            return 0;
        if (!CreateDirectly(program.Str(), parameters, nullptr, showCommand, &process))
            return 0;
    }
    WaitHandle waiter;
    waiter.Attach(process, 1);
    waiter.Wait(timeoutMs, nullptr, stop ? &stop : nullptr);
    if (endedOut)
        *endedOut = WaitForSingleObject(process, 0) == WAIT_OBJECT_0 ? 1 : 0;
    return 1;
}
