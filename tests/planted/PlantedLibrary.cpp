// A library that tests place beside a program under a system library's name
// (wininet.dll, version.dll, uxtheme.dll, ...). Its one export marks it as
// ours, and once loaded it leaves a marker beside itself, its own file name
// followed by ".loaded", holding the path of the program that loaded it: a
// copy loaded in place of the system's by any process leaves that trace even
// when the process then fails on the functions it lacks.
#include <windows.h>

extern "C" __declspec(dllexport) int FolvanePlantedMarker()
{
    return 0x504C414E;   // "PLAN"
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason != DLL_PROCESS_ATTACH)
        return TRUE;
    wchar_t marker[MAX_PATH + 16];
    DWORD length = GetModuleFileNameW(instance, marker, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return TRUE;
    lstrcatW(marker, L".loaded");
    char program[MAX_PATH * 3] = "";
    wchar_t wide[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, wide, MAX_PATH);
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, program, sizeof program, nullptr, nullptr);
    HANDLE file =
        CreateFileW(marker, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        DWORD written = 0;
        WriteFile(file, program, lstrlenA(program), &written, nullptr);
        WriteFile(file, "\r\n", 2, &written, nullptr);
        CloseHandle(file);
    }
    return TRUE;
}
