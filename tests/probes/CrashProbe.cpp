// A program that links the real crash handler and crashes on command, for
// the tests of the crash report. Usage: CrashProbe COMMAND
//   write-null   writes to address 0            read-bad   reads address 0x10
//   divide       integer division by zero       unknown    raises 0xE0001234
//   cxx          raises the C++ exception code  overflow   endless recursion
//   thread       write-null on a second thread
//   two          two threads crash at once (write-null and 0xE0000002)
//   nested       a second thread raises 0xE0000002 while the first crash is reported
//   abort        calls abort()                  sigsegv    raise(SIGSEGV)
//   invalid-parameter  the run-time's report of an invalid parameter
//   pure-virtual a call of a pure virtual function
//   paint        a fault in WM_PAINT of a subclassed window
//   timer        a fault in the mouse-leave tracker's timer callback
//   crt-lock     another thread holds the run-time's heap locks, then write-null
//   heap-lock    the crashing thread holds the process heap's lock, then write-null
//   crt-lock-at-start, heap-lock-at-start  the same before the set-up of the
//                debug-help library is done
//   before-set-up  write-null while the set-up has not begun (as a program
//                whose window is not yet idle)
//   heap-lock-before-set-up  the same, holding the process heap's lock
//   threads      1,100 waiting threads, then write-null
//   timed        writes the time of the fault (a FILETIME, decimal) beside it
//                named like it with ".stamp", then write-null
// Before crashing it writes the id of the crashing thread (the first one for
// "two" and "nested") to the file beside it named like it with ".ids".
#include <windows.h>

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>

#include <new>

#include "diagnostics/CrashHandler.h"
#include "ui/MouseLeaveTracker.h"
#include "ui/SubclassRecord.h"

// As the program: the debug-help set-up waits until it is begun.
CrashHandler crashHandler(0x1F0000 | CrashHandler::DeferSetUp);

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

// The time of the fault, for the crash benchmark.
void WriteStamp()
{
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    lstrcatW(path, L".stamp");
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    char text[32];
    int length =
        wsprintfA(text, "%I64u\n", (static_cast<unsigned long long>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
    HANDLE file = CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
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

struct PureBase
{
    PureBase() { CallIt(); }
    virtual ~PureBase() {}
    virtual void Pure() = 0;
    // Called from the constructor, when the object is still a PureBase.
    __attribute__((noinline)) void CallIt() { Pure(); }
};

struct PureDerived : PureBase
{
    void Pure() override {}
};

static int FaultOnPaint(HWND, UINT message, WPARAM, LPARAM, LRESULT*, void*)
{
    if (message == WM_PAINT)
        CrashWriteNull();
    return 0;
}

// A tracker that uses its timer even where TrackMouseEvent exists.
struct TimerTracker : MouseLeaveTracker
{
    TimerTracker() { ForceFallback(); }
};

static HWND ShownWindow()
{
    HWND window = CreateWindowExW(0, L"STATIC", L"CrashProbe", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10, 10, 200, 100,
                                  nullptr, nullptr, nullptr, nullptr);
    ShowWindow(window, SW_SHOW);
    return window;
}

static void RunMessages()
{
    MSG message;
    for (int i = 0; i < 100000 && GetMessageW(&message, nullptr, 0, 0) > 0; ++i)
    {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

static DWORD WINAPI HoldRuntimeHeap(void*)
{
    // The run-time's own heap lock and the lock of the heap that its
    // allocations come from, held for good.
    HMODULE runtime = GetModuleHandleW(L"msvcrt.dll");
    typedef void(__cdecl * LockFunction)(int);
    typedef intptr_t(__cdecl * HeapHandleFunction)();
    LockFunction lock = reinterpret_cast<LockFunction>(reinterpret_cast<void (*)()>(GetProcAddress(runtime, "_lock")));
    HeapHandleFunction heap =
        reinterpret_cast<HeapHandleFunction>(reinterpret_cast<void (*)()>(GetProcAddress(runtime, "_get_heap_handle")));
    if (lock)
        lock(4);   // _HEAP_LOCK
    if (heap)
        HeapLock(reinterpret_cast<HANDLE>(heap()));
    SetEvent(go);
    Sleep(INFINITE);
    return 0;
}

static DWORD WINAPI Idle(void*)
{
    Sleep(INFINITE);
    return 0;
}

int wmain(int argc, wchar_t** argv)
{
    if (argc < 2)
        return 2;
    const wchar_t* command = argv[1];
    GetModuleFileNameW(nullptr, idsPath, MAX_PATH);
    lstrcatW(idsPath, L".ids");
    // The main thread's text in its thread block, which the thread list shows.
    reinterpret_cast<NT_TIB*>(NtCurrentTeb())->ArbitraryUserPointer = const_cast<char*>(MainThreadText);
    go = CreateEventW(nullptr, TRUE, FALSE, nullptr);

    // The locked states before the debug-help set-up is done, which then
    // waits for the lock the crashed program holds: the program's own heap
    // lock from before the set-up starts, the run-time's from just after.
    if (!lstrcmpW(command, L"heap-lock-at-start"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        HeapLock(GetProcessHeap());
        crashHandler.Configure(101, nullptr, nullptr, L"CrashProbe", nullptr);
        CrashWriteNull();
    }
    // As the program does at start-up; no report service, so no dialog.
    crashHandler.Configure(101, nullptr, nullptr, L"CrashProbe", nullptr);
    if (!lstrcmpW(command, L"before-set-up") || !lstrcmpW(command, L"heap-lock-before-set-up"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        if (command[0] == L'h')
            HeapLock(GetProcessHeap());
        CrashWriteNull();
    }
    // The program begins the set-up once its window is shown and idle.
    crashHandler.BeginSetUp();
    if (!lstrcmpW(command, L"crt-lock-at-start"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        CreateThread(nullptr, 0, HoldRuntimeHeap, nullptr, 0, nullptr);
        WaitForSingleObject(go, INFINITE);
        CrashWriteNull();
    }
    // The states below come long after start-up in a real program.
    crashHandler.WaitUntilReady(30000);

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
    else if (!lstrcmpW(command, L"timed"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        WriteStamp();
        CrashWriteNull();
    }
    else if (!lstrcmpW(command, L"abort"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        abort();
    }
    else if (!lstrcmpW(command, L"sigsegv"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        raise(SIGSEGV);
    }
    else if (!lstrcmpW(command, L"invalid-parameter"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        // The run-time's own report of an invalid parameter, as its checked
        // functions make it (the universal run-time's; Wine's msvcrt only
        // returns an error code).
        typedef void(__cdecl * ReportFunction)();
        ReportFunction report = reinterpret_cast<ReportFunction>(reinterpret_cast<void (*)()>(
            GetProcAddress(GetModuleHandleW(L"ucrtbase.dll"), "_invalid_parameter_noinfo")));
        if (report)
            report();
        return 4;
    }
    else if (!lstrcmpW(command, L"pure-virtual"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        PureDerived derived;
    }
    else if (!lstrcmpW(command, L"paint"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        HWND window = ShownWindow();
        static SubclassRecord subclass;
        Install<0x70726F62>(subclass, window, FaultOnPaint, nullptr);
        InvalidateRect(window, nullptr, TRUE);
        RunMessages();
        return 4;
    }
    else if (!lstrcmpW(command, L"timer"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        HWND window = ShownWindow();
        // The tracker's room goes while its timer runs: the next tick reads
        // freed memory.
        void* room = VirtualAlloc(nullptr, sizeof(TimerTracker), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
        TimerTracker* tracker = new (room) TimerTracker();
        tracker->Start(window);
        VirtualFree(room, 0, MEM_RELEASE);
        RunMessages();
        return 4;
    }
    else if (!lstrcmpW(command, L"crt-lock"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        CreateThread(nullptr, 0, HoldRuntimeHeap, nullptr, 0, nullptr);
        WaitForSingleObject(go, INFINITE);
        CrashWriteNull();
    }
    else if (!lstrcmpW(command, L"heap-lock"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        HeapLock(GetProcessHeap());
        CrashWriteNull();
    }
    else if (!lstrcmpW(command, L"threads"))
    {
        WriteIds(GetCurrentThreadId(), 0);
        for (int i = 0; i < 1100; ++i)
            CreateThread(nullptr, 64 * 1024, Idle, nullptr, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
        CrashWriteNull();
    }
    return 3;
}
