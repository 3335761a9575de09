// RecordArgs: a stand-in program for process tests. It records how it was
// started and ends with a chosen exit code.
//
// Record file: the environment variable FOLVANE_RECORD_FILE, else the first
// argument. It receives three UTF-8 lines: the full command line, the
// current folder and the program's own path. The record is written to "<file>.tmp" and then renamed, so
// a reader sees either nothing or the whole record.
// Options among the arguments: --sleep=MS waits before recording, --exit=N
// sets the exit code (default 0).
#include <windows.h>
#include <stdlib.h>
#include <wchar.h>

namespace
{
void AppendUtf8Line(HANDLE file, const wchar_t* text)
{
    int length = lstrlenW(text);
    int needed = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    char* bytes = static_cast<char*>(malloc(needed + 2));
    if (!bytes)
        return;
    WideCharToMultiByte(CP_UTF8, 0, text, length, bytes, needed, nullptr, nullptr);
    bytes[needed] = '\r';
    bytes[needed + 1] = '\n';
    DWORD written = 0;
    WriteFile(file, bytes, static_cast<DWORD>(needed + 2), &written, nullptr);
    free(bytes);
}
}   // namespace

int wmain(int argc, wchar_t** argv)
{
    int exitCode = 0;
    DWORD sleepMs = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (wcsncmp(argv[i], L"--exit=", 7) == 0)
            exitCode = _wtoi(argv[i] + 7);
        else if (wcsncmp(argv[i], L"--sleep=", 8) == 0)
            sleepMs = static_cast<DWORD>(_wtoi(argv[i] + 8));
    }

    wchar_t recordPath[MAX_PATH + 8];
    DWORD fromEnvironment = GetEnvironmentVariableW(L"FOLVANE_RECORD_FILE", recordPath, MAX_PATH);
    if (fromEnvironment == 0 || fromEnvironment >= MAX_PATH)
    {
        if (argc < 2 || lstrlenW(argv[1]) >= MAX_PATH)
            return 254;
        lstrcpyW(recordPath, argv[1]);
    }

    if (sleepMs)
        Sleep(sleepMs);

    wchar_t temporaryPath[MAX_PATH + 8];
    lstrcpyW(temporaryPath, recordPath);
    lstrcatW(temporaryPath, L".tmp");
    HANDLE file = CreateFileW(temporaryPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return 253;
    AppendUtf8Line(file, GetCommandLineW());
    wchar_t folder[MAX_PATH];
    if (!GetCurrentDirectoryW(MAX_PATH, folder))
        folder[0] = 0;
    AppendUtf8Line(file, folder);
    wchar_t self[MAX_PATH];
    if (!GetModuleFileNameW(nullptr, self, MAX_PATH))
        self[0] = 0;
    AppendUtf8Line(file, self);
    CloseHandle(file);
    if (!MoveFileExW(temporaryPath, recordPath, MOVEFILE_REPLACE_EXISTING))
        return 252;
    return exitCode;
}
