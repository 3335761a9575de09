// ProcessLauncher: starting programs, documents and addresses. The
// operations keep no state; call them on a launcher on the stack or as
// ProcessLauncher::ShellRun(...).
#pragma once

#include <windows.h>

class ProcessLauncher
{
public:
    // Hands `file` (a file, document, program or address) to the shell and
    // returns at once. `parameters` and `folder` may be null; `showCommand`
    // an SW_ value; `elevate` 1 uses the verb "runas" instead of `verb`;
    // `verb` null is the default verb. 1 when the shell accepted the request.
    static int ShellRun(const wchar_t* file, const wchar_t* parameters, const wchar_t* folder, int showCommand,
                        int elevate, const wchar_t* verb);

    // Opens `url` with the user's default handler through url.dll's
    // FileProtocolHandler (rundll32). 1 when it was started.
    static int OpenUrl(const wchar_t* url);

    // Starts `file` and waits until it has ended. A file named without
    // ".exe" is created directly (unless `forceShell` is 1); everything else
    // goes through the shell with the verb "open" ("runas" with `elevate`
    // 1), combined with the SEE_MASK_ flags `extraMask`. `exitCodeOut` (if
    // given) receives the exit code (STILL_ACTIVE when a WM_QUIT ended a
    // pumping wait early). `pumpMessages` 1 keeps the thread's window
    // messages flowing while waiting. 1 when the program was started.
    static int RunAndWait(const wchar_t* file, const wchar_t* parameters, const wchar_t* folder, int showCommand,
                          ULONG extraMask, DWORD* exitCodeOut, int pumpMessages, int elevate, int forceShell);

    // Starts the system's own program `name` (a bare file name such as
    // "SystemSettingsAdminFlows.exe") by its full path in the native system
    // folder, never by a search: a 32-bit process under WOW64 reaches the
    // 64-bit folder with redirection switched off on the calling thread for
    // the start. Waits at most `timeoutMs` for it to end (without dispatching
    // window messages; meant for a worker thread) and leaves a program that
    // runs on to itself. The wait also ends when `stop` (an event, or
    // null) is signalled. 1 when the program was started; `endedOut` (if
    // given) is 1 when it ended within the limit.
    static int RunSystemProgram(const wchar_t* name, const wchar_t* parameters, int showCommand, DWORD timeoutMs,
                                int* endedOut, HANDLE stop = nullptr);
};
