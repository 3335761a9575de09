// A program that links the real crash handler and crashes on command, for
// the tests of the crash report. Usage: CrashProbe COMMAND
//   write-null   writes to address 0            read-bad   reads address 0x10
//   divide       integer division by zero       unknown    raises 0xE0001234
//   cxx          raises the C++ exception code  overflow   endless recursion
//   thread       write-null on a second thread
//   two          two threads crash at once (write-null and 0xE0000002)
//   nested       a second thread raises 0xE0000002 while the first crash is reported
// Before crashing it writes the id of the crashing thread (the first one for
// "two" and "nested") to the file beside it named like it with ".ids".
#include <windows.h>

#include <stdio.h>

#include "diagnostics/CrashHandler.h"

CrashHandler crashHandler(0x1F0000);

namespace
{

wchar_t idsPath[MAX_PATH];
HANDLE go;
const char MainThreadText[] = "CrashProbe main";

void WriteIds(DWORD first, DWORD second)
{
    char text[64];
    int length = wsprintfA(text, "%lu %lu\n", first, second);
    HANDLE file = CreateFileW(idsPath, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, text, length, &written, nullptr);
    CloseHandle(file);
}

}   // namespace

extern "C" __attribute__((noinline)) void CrashWriteNull()
{
    *static_cast<volatile int*>(nullptr) = 1;
}

extern "C" __attribute__((noinline)) int CrashReadBad()
{
    return *reinterpret_cast<volatile int*>(0x10);
}

extern "C" __attribute__((noinline)) int CrashDivide(volatile int divisor)
{
    return 100 / divisor;
}

extern "C" int CrashRecurseOther(int depth);

// Two functions calling each other, so that no two neighbouring frames share
// a return address.
extern "C" __attribute__((noinline)) int CrashRecurse(int depth)
{
    volatile char room[512];
    room[0] = static_cast<char>(depth);
    return CrashRecurseOther(depth + 1) + room[0];
}

extern "C" __attribute__((noinline)) int CrashRecurseOther(int depth)
{
    volatile char room[512];
    room[0] = static_cast<char>(depth);
    return CrashRecurse(depth + 1) + room[0];
}

static DWORD WINAPI WriteNullThread(void*)
{
    WaitForSingleObject(go, INFINITE);
    CrashWriteNull();
    return 0;
}

static DWORD WINAPI RaiseThread(void*)
{
    WaitForSingleObject(go, INFINITE);
    RaiseException(0xE0000002, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return 0;
}

static DWORD WINAPI RaiseDuringReportThread(void* dumpPath)
{
    // Crashes once the first crash's dump file exists, that is while the
    // first crash is being reported.
    for (int i = 0; i < 30000; ++i)
    {
        if (GetFileAttributesW(static_cast<const wchar_t*>(dumpPath)) != INVALID_FILE_ATTRIBUTES)
            break;
        Sleep(1);
    }
    RaiseException(0xE0000002, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    GetModuleFileNameW(nullptr, idsPath, MAX_PATH);
    lstrcatW(idsPath, L".ids");
    // The main thread's text in its thread block, which the thread list shows.
    reinterpret_cast<NT_TIB*>(NtCurrentTeb())->ArbitraryUserPointer = const_cast<char*>(MainThreadText);
    go = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const wchar_t* command = argv[1];

    if (!lstrcmpW(command, L"write-null"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        CrashWriteNull();
    }
    else if (!lstrcmpW(command, L"read-bad"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        CrashReadBad();
    }
    else if (!lstrcmpW(command, L"divide"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        CrashDivide(0);
    }
    else if (!lstrcmpW(command, L"unknown"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        RaiseException(0xE0001234, 0, 0, nullptr);
    }
    else if (!lstrcmpW(command, L"cxx"))
    {
        // What a module built with Microsoft's compiler raises for a throw
        // that nothing catches: the C++ code with the thrown object's data.
        WriteIds(GetCurrentThreadId(), 0);
        static int thrown = 42;
        ULONG_PTR parameters[3] = {0x19930520, reinterpret_cast<ULONG_PTR>(&thrown), 0};
        RaiseException(0xE06D7363, EXCEPTION_NONCONTINUABLE, 3, parameters);
    }
    else if (!lstrcmpW(command, L"overflow"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        CrashRecurse(0);
    }
    else if (!lstrcmpW(command, L"thread"))
    {
        DWORD id = 0;
        HANDLE thread = CreateThread(nullptr, 0, WriteNullThread, nullptr, 0, &id);
        WriteIds(id, 0);
        SetEvent(go);
        WaitForSingleObject(thread, INFINITE);
    }
    else if (!lstrcmpW(command, L"two"))
    {
        DWORD first = 0, second = 0;
        CreateThread(nullptr, 0, WriteNullThread, nullptr, 0, &first);
        CreateThread(nullptr, 0, RaiseThread, nullptr, 0, &second);
        WriteIds(first, second);
        Sleep(50);
        SetEvent(go);
        Sleep(INFINITE);
    }
    else if (!lstrcmpW(command, L"nested"))
    {
        static wchar_t dumpPath[MAX_PATH];
        GetModuleFileNameW(nullptr, dumpPath, MAX_PATH);
        wchar_t* dot = wcsrchr(dumpPath, L'.');
        if (dot)
            *dot = 0;
        lstrcatW(dumpPath, L"_Debug.dmp");
        DeleteFileW(dumpPath);
        DWORD first = 0, second = 0;
        CreateThread(nullptr, 0, WriteNullThread, nullptr, 0, &first);
        CreateThread(nullptr, 0, RaiseDuringReportThread, dumpPath, 0, &second);
        WriteIds(first, second);
        SetEvent(go);
        Sleep(INFINITE);
    }
    return 3;
}
