// MinimalCrash: the bare counterpart of the crash handler for the crash
// benchmark. Its own filter initialises the symbol handler without looking
// at the process's modules and writes a minidump beside the program; nothing
// else. Before the fault it writes the fault's time (a FILETIME, decimal)
// beside it with ".stamp", as the crash probe's "timed" command does.
#include <windows.h>
#include <dbghelp.h>

namespace
{

wchar_t dumpPath[MAX_PATH];

LONG WINAPI Filter(EXCEPTION_POINTERS* pointers)
{
    typedef BOOL(WINAPI * SymInitializeFunction)(HANDLE, PCSTR, BOOL);
    typedef BOOL(WINAPI * MiniDumpWriteDumpFunction)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                                     PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                                     PMINIDUMP_CALLBACK_INFORMATION);
    HMODULE library = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library)
        return EXCEPTION_EXECUTE_HANDLER;
    SymInitializeFunction initialize =
        reinterpret_cast<SymInitializeFunction>(reinterpret_cast<void (*)()>(GetProcAddress(library, "SymInitialize")));
    MiniDumpWriteDumpFunction writeDump = reinterpret_cast<MiniDumpWriteDumpFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(library, "MiniDumpWriteDump")));
    if (!initialize || !writeDump)
        return EXCEPTION_EXECUTE_HANDLER;
    initialize(GetCurrentProcess(), nullptr, FALSE);
    HANDLE file = CreateFileW(dumpPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return EXCEPTION_EXECUTE_HANDLER;
    MINIDUMP_EXCEPTION_INFORMATION exception = {GetCurrentThreadId(), pointers, FALSE};
    writeDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal, &exception, nullptr, nullptr);
    CloseHandle(file);
    return EXCEPTION_EXECUTE_HANDLER;
}

}   // namespace

int wmain()
{
    GetModuleFileNameW(nullptr, dumpPath, MAX_PATH);
    wchar_t stampPath[MAX_PATH];
    lstrcpyW(stampPath, dumpPath);
    lstrcatW(stampPath, L".stamp");
    wchar_t* dot = dumpPath + lstrlenW(dumpPath);
    while (dot > dumpPath && *dot != L'.')
        --dot;
    lstrcpyW(dot, L"_Debug.dmp");
    SetUnhandledExceptionFilter(Filter);

    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    char text[32];
    int length =
        wsprintfA(text, "%I64u\n", (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    HANDLE file = CreateFileW(stampPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, length, &written, nullptr);
    CloseHandle(file);

    *static_cast<volatile int*>(nullptr) = 1;
    return 3;
}
