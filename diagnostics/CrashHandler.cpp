#include "diagnostics/CrashHandler.h"

#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include "diagnostics/ProblemReport.h"
#include "diagnostics/ProblemReportDialog.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/StackScan.h"
#include "foundation/EntryHandle.h"
#include "foundation/GuardedCall.h"
#include "foundation/OptionalApi.h"
#include "foundation/PathName.h"
#include "foundation/VersionInfo.h"
#include "machine/OsInfo.h"
#include "machine/ProcessorInfo.h"

volatile LONG reportInProgress = 0;

namespace
{

// The process's one handler, for the filter, which the system calls without
// a context.
CrashHandler* installedHandler = nullptr;

const DWORD StackOverflowCode = 0xC00000FD;

struct ExceptionNameRow
{
    DWORD code;
    const char* name;
};

const ExceptionNameRow ExceptionNames[] = {
    {0x40010005, "Control-C"},
    {0x40010008, "Control-Break"},
    {0x80000002, "Datatype Misalignment"},
    {0x80000003, "Breakpoint"},
    {0xC0000005, "Access Violation"},
    {0xC0000006, "In Page Error"},
    {0xC0000017, "No Memory"},
    {0xC000001D, "Illegal Instruction"},
    {0xC0000025, "Noncontinuable Exception"},
    {0xC0000026, "Invalid Disposition"},
    {0xC000008C, "Array Bounds Exceeded"},
    {0xC000008D, "Float Denormal Operand"},
    {0xC000008E, "Float Divide by Zero"},
    {0xC000008F, "Float Inexact Result"},
    {0xC0000090, "Float Invalid Operation"},
    {0xC0000091, "Float Overflow"},
    {0xC0000092, "Float Stack Check"},
    {0xC0000093, "Float Underflow"},
    {0xC0000094, "Integer Divide by Zero"},
    {0xC0000095, "Integer Overflow"},
    {0xC0000096, "Privileged Instruction"},
    {0xC00000FD, "Stack Overflow"},
    {0xC0000142, "DLL Initialization Failed"},
    {0xE06D7363, "Microsoft C++ Exception"},
};

// The position just after the last backslash of `path`, or 0 without one.
int NameStart(const wchar_t* path)
{
    int start = 0;
    for (int i = 0; path[i]; ++i)
    {
        if (path[i] == L'\\')
            start = i + 1;
    }
    return start;
}

// Cuts the extension of the file name that starts at `nameStart`.
void CutExtension(WideString& path, int nameStart)
{
    int dot = -1;
    for (int i = nameStart; i < path.Length(); ++i)
    {
        if (path.GetAt(i) == L'.')
            dot = i;
    }
    if (dot >= 0)
        path.Truncate(dot);
}

// Codes raised for the run-time's own ways of ending the program, so that
// they reach the filter as exceptions.
const DWORD AbortCode = 0x40000015;              // the program asked to end abnormally
const DWORD InvalidParameterCode = 0xC0000417;   // the run-time was given an invalid parameter

void __cdecl RouteSignal(int)
{
    RaiseException(AbortCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void __cdecl RouteSegmentationSignal(int)
{
    RaiseException(0xC0000005, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void __cdecl RouteInvalidParameter(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int, uintptr_t)
{
    RaiseException(InvalidParameterCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void __cdecl RoutePureCall()
{
    RaiseException(AbortCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// A function of a loaded module, or null.
template <typename Function> Function LoadedFunction(const wchar_t* module, const char* name)
{
    HMODULE handle = GetModuleHandleW(module);
    return handle ? reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(handle, name))) : nullptr;
}

// Routes the run-time's abort, invalid-parameter and pure-virtual paths and
// its signals to the filter, and asks the system to let exceptions of
// callbacks reach it too.
void RouteEveryEnd()
{
    signal(SIGABRT, RouteSignal);
    signal(SIGSEGV, RouteSegmentationSignal);
    typedef void(__cdecl * InvalidParameterHandler)(const wchar_t*, const wchar_t*, const wchar_t*, unsigned int,
                                                    uintptr_t);
    typedef void(__cdecl * PureCallHandler)();
    typedef InvalidParameterHandler(__cdecl * SetInvalidParameterFunction)(InvalidParameterHandler);
    typedef PureCallHandler(__cdecl * SetPureCallFunction)(PureCallHandler);
    typedef int(__cdecl * SetErrorModeFunction)(int);
    // The program's run-time, and the universal one that system libraries
    // bring into the process.
    const wchar_t* const runtimes[] = {L"msvcrt.dll", L"ucrtbase.dll"};
    for (const wchar_t* runtime : runtimes)
    {
        if (SetInvalidParameterFunction set =
                LoadedFunction<SetInvalidParameterFunction>(runtime, "_set_invalid_parameter_handler"))
            set(RouteInvalidParameter);
        if (SetPureCallFunction set = LoadedFunction<SetPureCallFunction>(runtime, "_set_purecall_handler"))
            set(RoutePureCall);
        // abort() writes its message to the error stream instead of a
        // message box that would stop the program before the report.
        if (SetErrorModeFunction set = LoadedFunction<SetErrorModeFunction>(runtime, "_set_error_mode"))
            set(1);
    }

    typedef BOOL(WINAPI * GetPolicyFunction)(LPDWORD);
    typedef BOOL(WINAPI * SetPolicyFunction)(DWORD);
    const DWORD CallbackFilterEnabled = 0x1;
    GetPolicyFunction getPolicy =
        LoadedFunction<GetPolicyFunction>(L"kernel32.dll", "GetProcessUserModeExceptionPolicy");
    SetPolicyFunction setPolicy =
        LoadedFunction<SetPolicyFunction>(L"kernel32.dll", "SetProcessUserModeExceptionPolicy");
    DWORD flags = 0;
    if (getPolicy && setPolicy && getPolicy(&flags))
        setPolicy(flags & ~CallbackFilterEnabled);
}

// The debug-help library run behind a guard: with unusual process states
// (a thousand threads) it has been seen to fault, which must cost only the
// part of the report it was asked for.
struct DescribeRequest
{
    StackWalker* walker;
    unsigned long long address;
    char* text;
};

int DescribeGuarded(void* userData)
{
    const DescribeRequest* request = static_cast<const DescribeRequest*>(userData);
    return request->walker->DescribeAddress(request->address, request->text, nullptr, nullptr, nullptr);
}

}   // namespace

CrashHandler::CrashHandler(unsigned int options)
    : reportHost(), reportPath(), productName(), reportTag(), iconId(0), stackWalker(), memoryLog(), errorReporting(),
      snapshot(), prepared(0), isNt(1), fixedLength(0), getDurationFormatEx(nullptr),
      setFileInformationByHandle(nullptr), getFinalPathNameByHandle(nullptr), worker(), workerId(0), setUpDone(),
      jobGo(), jobDone(), job(NoJob), jobResult(0), dumpFile(nullptr), jobPointers(nullptr), jobThreadId(0),
      workerStuck(0), walkText(nullptr), walkLength(0), laterFault(0), reportEnded(), reportingThread(0), crashCode(0)
{
    textNames[0][0] = textNames[1][0] = 0;
    dumpNames[0][0] = dumpNames[1][0] = 0;
    fixedText[0] = 0;
    started.dwLowDateTime = started.dwHighDateTime = 0;
    line[0] = 0;
    symbol[0] = 0;
    reportEnded.CreateEvent(1, 0, nullptr, 0);
    memoryLog.SetOptions(LogInMemory);
    if (!(options & NoInstall))
        Install(1);
}

CrashHandler::~CrashHandler()
{
    reportHost.Assign(L"");
    reportPath.Assign(L"");
    productName.Assign(L"");
    reportTag.Assign(L"");
    if (installedHandler == this)
    {
        SetUnhandledExceptionFilter(nullptr);
        installedHandler = nullptr;
    }
    // The worker is told to end and waited for; the debug-help library is
    // released only once it has.
    if (worker.Get())
    {
        job = QuitJob;
        SetEvent(jobGo.Handle());
        if (WaitForSingleObject(worker.Get(), QuitWaitMs) != WAIT_OBJECT_0)
        {
            // Its set-up may still be inside the library, which the
            // walker's own end would otherwise unmap under it.
            stackWalker.KeepLoaded();
            return;
        }
    }
    stackWalker.Unload();
    if (walkText)
        VirtualFree(walkText, 0, MEM_RELEASE);
}

void CrashHandler::Install(int on)
{
    if (on == 1)
    {
        installedHandler = this;
        SetUnhandledExceptionFilter(Filter);
        RouteEveryEnd();
    }
    else
    {
        SetUnhandledExceptionFilter(nullptr);
        if (installedHandler == this)
            installedHandler = nullptr;
    }
}

void CrashHandler::Configure(unsigned int icon, const wchar_t* host, const wchar_t* path, const wchar_t* product,
                             const wchar_t* tag)
{
    iconId = icon;
    reportHost.Assign(host ? host : L"");
    reportPath.Assign(path ? path : L"");
    if (product)
    {
        productName.Assign(product);
    }
    else
    {
        wchar_t internalName[MAX_PATH] = L"";
        GetVersionString(internalName, L"InternalName", nullptr);
        productName.Assign(internalName);
    }
    reportTag.Assign(tag ? tag : L"");
    Prepare();
}

int CrashHandler::Prepare()
{
    if (prepared)
        return 1;

    // A program path that did not fit is no path: the names fall back to
    // "MiniDump" in the temporary folder.
    wchar_t programPath[MAX_PATH] = L"";
    DWORD length = GetModuleFileNameW(nullptr, programPath, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        programPath[0] = 0;
    wchar_t tempFolder[520] = L"";
    length = GetTempPathW(520, tempFolder);
    if (length == 0 || length >= 520)
        tempFolder[0] = 0;
    WideString primary, fallback;
    const wchar_t* suffixes[] = {L"_Debug.txt", L"_Debug.dmp"};
    wchar_t(*targets[])[NameLength] = {textNames, dumpNames};
    for (int kind = 0; kind < 2; ++kind)
    {
        CrashFileNames(programPath, tempFolder, suffixes[kind], primary, fallback);
        const WideString* candidates[] = {&primary, &fallback};
        for (int i = 0; i < 2; ++i)
        {
            targets[kind][i][0] = 0;
            // The fallback without a temporary folder would be a relative name.
            if ((i == 0 && !programPath[0]) || (i == 1 && !tempFolder[0])
                || candidates[i]->Length() >= static_cast<int>(NameLength))
                continue;
            lstrcpynW(targets[kind][i], candidates[i]->Str(), NameLength);
        }
    }

    OSVERSIONINFOW version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    isNt = GetVersionExW(&version) && version.dwPlatformId == VER_PLATFORM_WIN32_NT ? 1 : 0;
    PrepareFixedText();

    {
        OptionalApi api;
        FILETIME exitTime, kernelTime, userTime;
        if (!api.GetProcessTimes(GetCurrentProcess(), &started, &exitTime, &kernelTime, &userTime))
            started.dwLowDateTime = started.dwHighDateTime = 0;
    }
    getDurationFormatEx = LoadedFunction<GetDurationFormatExFunction>(L"kernel32.dll", "GetDurationFormatEx");
    setFileInformationByHandle =
        LoadedFunction<SetFileInformationByHandleFunction>(L"kernel32.dll", "SetFileInformationByHandle");
    getFinalPathNameByHandle =
        LoadedFunction<GetFinalPathNameByHandleFunction>(L"kernel32.dll", "GetFinalPathNameByHandleW");

    snapshot.Prepare();
    // From the system, not the heap: the walk fills it while another thread
    // may hold the heap's lock.
    walkText = static_cast<char*>(VirtualAlloc(nullptr, WalkTextRoom, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    setUpDone.CreateEvent(1, 0, nullptr, 0);
    jobGo.CreateEvent(0, 0, nullptr, 0);
    jobDone.CreateEvent(1, 0, nullptr, 0);
    // A reservation only: the stack grows as far as the job needs (the
    // whole report after a stack overflow), and the dump leaves it out.
    DWORD id = 0;
    worker.Attach(CreateThread(nullptr, 1024 * 1024, WorkerProc, this, STACK_SIZE_PARAM_IS_A_RESERVATION, &id));
    workerId = worker.Get() ? id : 0;
    // Debuggers, dumps and tools tell the waiting writer from the program's
    // other threads by its name (Windows 10 1607 and later).
    typedef HRESULT(WINAPI * SetThreadDescriptionFunction)(HANDLE, PCWSTR);
    if (SetThreadDescriptionFunction describe =
            LoadedFunction<SetThreadDescriptionFunction>(L"kernel32.dll", "SetThreadDescription"))
        if (worker.Get())
            describe(worker.Get(), CrashWriterThreadName);
    prepared = 1;
    return 1;
}

void CrashHandler::AddFixed(const char* format, ...)
{
    if (fixedLength + 1 >= sizeof fixedText)
        return;
    va_list arguments;
    va_start(arguments, format);
    int length = _vsnprintf(fixedText + fixedLength, sizeof fixedText - fixedLength - 1, format, arguments);
    va_end(arguments);
    if (length < 0 || fixedLength + length >= sizeof fixedText - 1)
        fixedLength = static_cast<unsigned int>(strlen(fixedText));
    else
        fixedLength += length;
    fixedText[fixedLength] = 0;
}

void CrashHandler::AddFixedWide(const wchar_t* text)
{
    ReportLine out(line, sizeof line);
    AddFixed("%s", out.Wide(text).Str());
}

void CrashHandler::PrepareFixedText()
{
    fixedLength = 0;
    fixedText[0] = 0;
    OSVERSIONINFOW version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    int haveVersion = GetVersionExW(&version) ? 1 : 0;

    {
        ProcessorInfo processors;
        WideString name, vendor, identifier;
        unsigned int mhz = 0;
        for (unsigned int index = 0; processors.Describe(index, &name, &vendor, &identifier, &mhz); ++index)
        {
            name.TrimLeft();
            AddFixed("\r\n");
            AddFixedWide(name.Str());
            AddFixed(" ");
            AddFixedWide(vendor.Str());
            AddFixed(" ");
            AddFixedWide(identifier.Str());
            AddFixed(" %u Mhz", mhz);
            identifier.Assign(L"");
            mhz = 0;
        }
    }

    {
        WideString osName;
        OsInfo::Describe(OsInfo::FullCode(), osName);
        AddFixed("\r\n");
        AddFixedWide(osName.Str());
        const wchar_t* servicePack = haveVersion ? version.szCSDVersion : L"";
        if (isNt)
            AddFixed(" [%u.%u] Build %u.%u ", static_cast<unsigned int>(version.dwMajorVersion),
                     static_cast<unsigned int>(version.dwMinorVersion),
                     static_cast<unsigned int>(version.dwBuildNumber),
                     static_cast<unsigned int>(OsInfo::UpdateBuildRevision()));
        else
            AddFixed(" [%u.%u] Build %u ", static_cast<unsigned int>(version.dwMajorVersion),
                     static_cast<unsigned int>(version.dwMinorVersion),
                     static_cast<unsigned int>(version.dwBuildNumber & 0xFFFF));
        AddFixedWide(servicePack);
        AddFixed("\r\n");
    }

    AddFixed("%s%s Unicode%s%s%s\r\n", OsInfo::IsWow64(nullptr) ? "x86 WOW64" : "x86",
             OsInfo::IsX86OnArm64(nullptr) ? " WOW64-ARM" : "", OsInfo::IsWine() ? ", Wine" : "",
             OsInfo::IsReactOS() ? ", ReactOS" : "", OsInfo::IsWindowsSandbox() ? ", Windows Sandbox" : "");
}

const char* CrashHandler::ExceptionName(DWORD code)
{
    for (const ExceptionNameRow& row : ExceptionNames)
    {
        if (row.code == code)
            return row.name;
    }
    return "Exception";
}

LONG WINAPI CrashHandler::Filter(EXCEPTION_POINTERS* exceptionPointers)
{
    CrashHandler* handler = installedHandler;
    // Exactly one thread gets past this test, however many crash at once.
    if (InterlockedCompareExchange(&reportInProgress, 1, 0) != 0)
    {
        if (handler)
            handler->StopLaterFault();
        return EXCEPTION_CONTINUE_SEARCH;
    }
    if (!handler)
        return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD* exception = exceptionPointers ? exceptionPointers->ExceptionRecord : nullptr;
    handler->crashCode = exception ? exception->ExceptionCode : 0;
    handler->reportingThread = GetCurrentThreadId();

    int result = 1;
    if (GetCurrentThreadId() == handler->workerId)
    {
        // The writer itself faulted: there is no one to hand the dump to,
        // and a dump written by the faulting thread of itself has been seen
        // to hang. The report is written here, from what was prepared.
        result = handler->WriteReport(exceptionPointers, 0);
    }
    else if (exception && exception->ExceptionCode == StackOverflowCode)
    {
        // Almost no stack is left on this thread: the worker, which has a
        // stack of its own, writes the whole report while this one waits.
        if (handler->prepared && handler->worker.Get())
        {
            handler->jobPointers = exceptionPointers;
            handler->jobThreadId = GetCurrentThreadId();
            handler->job = ReportJob;
            ResetEvent(handler->jobDone.Handle());
            SetEvent(handler->jobGo.Handle());
            WaitForSingleObject(handler->jobDone.Handle(), INFINITE);
            result = handler->jobResult;
        }
        // The system's own handling would run on the exhausted stack and
        // could fault again before it ends the process.
        if (result == 1)
        {
            handler->reportEnded.Signal();
            TerminateProcess(GetCurrentProcess(), exception->ExceptionCode);
        }
    }
    else
    {
        result = handler->WriteReport(exceptionPointers, 1);
    }
    handler->reportEnded.Signal();
    // A worker that never came back, or a thread stopped in its later
    // fault, may hold the loader's or the heap's lock, which the system's
    // orderly end would wait for.
    if (handler->workerStuck || handler->laterFault)
        TerminateProcess(GetCurrentProcess(), handler->crashCode);
    return result != 1 ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

void CrashHandler::StopLaterFault()
{
    // The reporting thread faulting again would wait for its own report:
    // the system takes that one.
    if (GetCurrentThreadId() == reportingThread)
        return;
    InterlockedExchange(&laterFault, 1);
    // The writer stopped in the middle of a job gives it up, so that the
    // report does not wait for it; it does no job again.
    if (GetCurrentThreadId() == workerId)
    {
        workerStuck = 1;
        if (job != NoJob)
        {
            // A report job's 1: no report was offered.
            jobResult = job == ReportJob ? 1 : 0;
            SetEvent(jobDone.Handle());
        }
    }
    // Nothing of this fault is written: the pending report stays as it is
    // and ends the process once its dialog is done. Ending this thread
    // instead could take a lock it holds with it.
    for (;;)
        Sleep(INFINITE);
}

void CrashHandler::HoldWhileReporting()
{
    if (!reportInProgress)
        return;
    // The filter names its thread right after it has claimed the report.
    for (int i = 0; i < 1000 && !reportingThread; ++i)
        Sleep(1);
    if (reportingThread == GetCurrentThreadId() || !reportEnded.Handle())
        return;
    WaitForSingleObject(reportEnded.Handle(), INFINITE);
    TerminateProcess(GetCurrentProcess(), crashCode);
}

DWORD WINAPI CrashHandler::WorkerProc(void* parameter)
{
    CrashHandler* handler = static_cast<CrashHandler*>(parameter);
    // The program's own symbols are read now, not at the crash: its own code
    // is where a fault is looked for first.
    if (handler->stackWalker.Load())
    {
        // The program and the system modules that every thread's stack
        // runs through.
        const UINT_PTR addresses[] = {
            reinterpret_cast<UINT_PTR>(&WorkerProc),
            reinterpret_cast<UINT_PTR>(LoadedFunction<FARPROC>(L"kernel32.dll", "BaseThreadInitThunk")),
            reinterpret_cast<UINT_PTR>(LoadedFunction<FARPROC>(L"ntdll.dll", "RtlUserThreadStart")),
            reinterpret_cast<UINT_PTR>(LoadedFunction<FARPROC>(L"kernelbase.dll", "RaiseException")),
            reinterpret_cast<UINT_PTR>(LoadedFunction<FARPROC>(L"user32.dll", "DispatchMessageW")),
        };
        char name[StackWalker::DescribeTextLength];
        IMAGEHLP_LINE64 line;
        for (UINT_PTR address : addresses)
        {
            if (!address)
                continue;
            handler->stackWalker.DescribeAddress(address, name, nullptr, nullptr, nullptr);
            handler->stackWalker.LineOfAddress(address, &line, nullptr);
        }
    }
    handler->setUpDone.Signal();
    for (;;)
    {
        if (WaitForSingleObject(handler->jobGo.Handle(), INFINITE) != WAIT_OBJECT_0 || handler->job == QuitJob)
            return 0;
        if (handler->job == DumpJob)
        {
            // A fault inside the dump writer ends only the dump.
            int written = 0;
            handler->jobResult = CallGuarded(RunDump, handler, &written) && written ? 1 : 0;
        }
        else if (handler->job == ReportJob)
        {
            handler->jobResult = handler->WriteReport(handler->jobPointers, 1, handler->jobThreadId);
        }
        else if (handler->job == WalkJob)
        {
            int lines = 0;
            handler->jobResult = CallGuarded(RunWalk, handler, &lines) ? lines : 0;
        }
        handler->job = NoJob;
        SetEvent(handler->jobDone.Handle());
    }
}

int CrashHandler::RunWalk(void* parameter)
{
    CrashHandler* handler = static_cast<CrashHandler*>(parameter);
    StackWalker::StackText out = {nullptr, handler->walkText, WalkTextRoom, 0};
    handler->walkLength = 0;
    unsigned int lines = handler->stackWalker.WriteStack(handler->jobPointers->ContextRecord, nullptr, out);
    handler->walkLength = out.length;
    return static_cast<int>(lines);
}

unsigned int CrashHandler::WalkStack(EXCEPTION_POINTERS* exceptionPointers)
{
    walkLength = 0;
    if (!walkText || !stackWalker.IsLoaded() || !exceptionPointers || !exceptionPointers->ContextRecord)
        return 0;
    jobPointers = exceptionPointers;
    if (GetCurrentThreadId() == workerId)
    {
        int lines = 0;
        return CallGuarded(RunWalk, this, &lines) && lines > 0 ? static_cast<unsigned int>(lines) : 0;
    }
    if (!worker.Get() || workerStuck)
        return 0;
    job = WalkJob;
    ResetEvent(jobDone.Handle());
    SetEvent(jobGo.Handle());
    if (WaitForSingleObject(jobDone.Handle(), WalkWaitMs) != WAIT_OBJECT_0)
    {
        // Most likely waiting for a lock of a crashed thread: the worker
        // is given up, and with it the dump.
        workerStuck = 1;
        return 0;
    }
    return jobResult > 0 ? static_cast<unsigned int>(jobResult) : 0;
}

void CrashHandler::ScanStack(HANDLE file, const CONTEXT& context, DWORD threadId)
{
    // The stack's bounds from the thread's own block.
    UINT_PTR limit = 0, top = 0;
    if (threadId == GetCurrentThreadId())
    {
        // NT_TIB's stack top and lowest committed address (fs:[4], fs:[8]).
        __asm__ __volatile__("movl %%fs:0x4, %0" : "=r"(top));
        __asm__ __volatile__("movl %%fs:0x8, %0" : "=r"(limit));
    }
    else
    {
        for (unsigned int i = 0; i < snapshot.ThreadCount(); ++i)
        {
            const CrashThreadRecord& thread = snapshot.Thread(i);
            if (thread.threadId == threadId)
            {
                limit = static_cast<UINT_PTR>(thread.stackBase);
                top = static_cast<UINT_PTR>(thread.stackEnd);
            }
        }
    }
    StackScan::Write(context, limit, top, snapshot, line, sizeof line, file);
}

int CrashHandler::RunDump(void* parameter)
{
    CrashHandler* handler = static_cast<CrashHandler*>(parameter);
    return handler->stackWalker.WriteMiniDump(handler->dumpFile, handler->jobThreadId, handler->jobPointers,
                                              handler->workerId);
}

void CrashHandler::CrashFileNames(const wchar_t* programPath, const wchar_t* tempFolder, const wchar_t* suffix,
                                  WideString& primary, WideString& fallback)
{
    const wchar_t* program = programPath && programPath[0] ? programPath : L"MiniDump";
    primary.Assign(program);
    CutExtension(primary, NameStart(primary.Str()));

    int nameStart = NameStart(program);
    fallback.Assign(tempFolder ? tempFolder : L"");
    int fallbackNameStart = fallback.Length();
    fallback.Append(nameStart > 0 ? program + nameStart : L"MiniDump");
    CutExtension(fallback, fallbackNameStart);

    primary.Append(suffix);
    fallback.Append(suffix);
}

HANDLE CrashHandler::CreateFresh(const wchar_t* path)
{
    if (!path || !path[0])
        return nullptr;
    // A read-only file stays: it is someone's, and the create-new open then
    // fails on it.
    EntryHandle::RemoveEntry(path, 0);
    // Read access too: a dump is read back to be set right after writing.
    HANDLE file = CreateFileW(path, GENERIC_READ | GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    return file != INVALID_HANDLE_VALUE ? file : nullptr;
}

void CrashHandler::KeepWhenClosed(HANDLE file, int keep)
{
    // Until the file is whole it goes with its last handle, also when the
    // process is ended from outside while it is written.
    EntryHandle::MarkForDeletion(file, keep ? 0 : 1);
}

HANDLE CrashHandler::CreateCrashFile(const wchar_t (*names)[NameLength], const wchar_t*& used)
{
    used = nullptr;
    for (int i = 0; i < 2; ++i)
    {
        if (!names[i][0])
            continue;
        used = names[i];
        HANDLE file = CreateFresh(names[i]);
        if (file)
        {
            KeepWhenClosed(file, 0);
            return file;
        }
    }
    return nullptr;
}

int CrashHandler::WaitUntilReady(DWORD timeoutMs)
{
    return setUpDone.Handle() && WaitForSingleObject(setUpDone.Handle(), timeoutMs) == WAIT_OBJECT_0 ? 1 : 0;
}

int CrashHandler::WaitForSetUp()
{
    // On the worker the set-up is done, or it is what faulted.
    if (GetCurrentThreadId() == workerId)
        return WaitUntilReady(0);
    if (WaitUntilReady(SetUpWaitMs))
        return 1;
    // The set-up is stuck, most likely on a lock that a thread of the
    // crashed program holds: the report goes without the stack.
    workerStuck = 1;
    return 0;
}

int CrashHandler::WriteReport(EXCEPTION_POINTERS* exceptionPointers, int writeDump, DWORD threadId)
{
    if (!threadId)
        threadId = GetCurrentThreadId();
    // A crash before the program configured the handler: what can be made
    // ready now.
    Prepare();
    const int ready = WaitForSetUp();

    const CONTEXT* context = exceptionPointers ? exceptionPointers->ContextRecord : nullptr;
    snapshot.TakeModules();
    if (ready)
        stackWalker.RegisterModules(snapshot);
    // The worker is left out unless it is the thread that crashed.
    snapshot.TakeThreads(threadId != workerId ? workerId : 0, threadId, context ? context->Esp : 0);

    // The report first and whole; a file this crash did not write
    // completely is removed and never offered. `textTried` and `dumpTried`
    // name the file created, else the last name tried.
    const wchar_t* textTried = nullptr;
    const wchar_t* textPath = nullptr;
    KernelHandle text(CreateCrashFile(textNames, textTried));
    if (text.Get())
    {
        int whole = WriteSections(text.Get(), exceptionPointers, threadId, ready);
        LARGE_INTEGER size;
        whole = whole && GetFileSizeEx(text.Get(), &size) && size.QuadPart > 0;
        if (whole)
            KeepWhenClosed(text.Get(), 1);
        text.Close();
        if (whole)
            textPath = textTried;
        else
            ForgetFile(textTried);
    }

    const wchar_t* dumpTried = nullptr;
    const wchar_t* dumpPath = nullptr;
    if (writeDump == 1 && ready && !workerStuck && stackWalker.CanWriteMiniDump())
    {
        KernelHandle dump(CreateCrashFile(dumpNames, dumpTried));
        jobPointers = exceptionPointers;
        jobThreadId = threadId;
        if (dump.Get() && WriteDump(dump, dumpTried))
            dumpPath = dumpTried;
    }

    if (textPath)
        errorReporting.RegisterFile(textPath);
    if (dumpPath)
        errorReporting.RegisterFile(dumpPath);
    // The dialog names the files this crash tried; only the whole ones are
    // links and go with the report. Without a dump tried it names the
    // report alone.
    WideString offeredText(textTried ? textTried : L"");
    WideString offeredDump(dumpTried ? dumpTried : L"");
    const unsigned int whole =
        (textPath ? ProblemReportDialog::TextWhole : 0) | (dumpPath ? ProblemReportDialog::DumpWhole : 0);
    ProblemReport report(iconId, reportHost, reportPath, productName, reportTag);
    return report.Offer(offeredDump, offeredText, whole);
}

void CrashHandler::ForgetFile(const wchar_t* path)
{
    // Where the system marks files for deletion, the file has gone with its
    // handle already; removing by name again could reach an entry put there
    // since.
    if (!setFileInformationByHandle)
        DeleteFileW(path);
}

int CrashHandler::WriteDump(KernelHandle& file, const wchar_t* path)
{
    dumpFile = file.Get();
    int finished = 1;
    int written = 0;
    if (GetCurrentThreadId() == workerId)
    {
        int result = 0;
        written = CallGuarded(RunDump, this, &result) && result ? 1 : 0;
    }
    else if (worker.Get())
    {
        job = DumpJob;
        ResetEvent(jobDone.Handle());
        SetEvent(jobGo.Handle());
        finished = WaitForSingleObject(jobDone.Handle(), DumpWaitMs) == WAIT_OBJECT_0 ? 1 : 0;
        written = finished && jobResult ? 1 : 0;
    }
    if (!finished)
    {
        // The worker keeps the handle it may still write through; the file
        // goes with it when the process ends.
        workerStuck = 1;
        file.Detach();
        ForgetFile(path);
        return 0;
    }
    LARGE_INTEGER size;
    int whole = written && GetFileSizeEx(file.Get(), &size) && size.QuadPart > 0;
    if (whole)
        KeepWhenClosed(file.Get(), 1);
    file.Close();
    dumpFile = nullptr;
    if (!whole)
        ForgetFile(path);
    return whole;
}

int CrashHandler::WriteWide(HANDLE file, const wchar_t* text)
{
    // In pieces, each converted into the line buffer.
    int whole = 1;
    ReportLine out(line, sizeof line);
    wchar_t piece[512];
    while (text && *text)
    {
        unsigned int count = 0;
        while (text[count] && count + 1 < sizeof piece / sizeof piece[0])
            ++count;
        // A surrogate pair stays together.
        if (text[count] && count > 1 && text[count - 1] >= 0xD800 && text[count - 1] <= 0xDBFF)
            --count;
        memcpy(piece, text, count * sizeof(wchar_t));
        piece[count] = 0;
        whole &= out.Clear().Wide(piece).WriteTo(file);
        text += count;
    }
    return whole;
}

int CrashHandler::WriteUptime(HANDLE file)
{
    if (!started.dwLowDateTime && !started.dwHighDateTime)
        return 1;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER from, to;
    from.LowPart = started.dwLowDateTime;
    from.HighPart = started.dwHighDateTime;
    to.LowPart = now.dwLowDateTime;
    to.HighPart = now.dwHighDateTime;
    if (to.QuadPart < from.QuadPart)
        return 1;
    // Whole milliseconds, as the time of day is counted.
    unsigned long long duration = (to.QuadPart - from.QuadPart) / 10000 * 10000;
    wchar_t text[128] = L"";
    if (!getDurationFormatEx || !getDurationFormatEx(nullptr, 0, nullptr, duration, nullptr, text, 128))
    {
        const unsigned long long day = 24ull * 3600 * 10000000;
        FILETIME span;
        span.dwLowDateTime = static_cast<DWORD>(duration);
        span.dwHighDateTime = static_cast<DWORD>(duration >> 32);
        SYSTEMTIME calendar;
        text[0] = 0;
        if (duration < day && FileTimeToSystemTime(&span, &calendar))
        {
            const wchar_t* picture = calendar.wHour != 0 ? L"H:mm:ss" : calendar.wMinute != 0 ? L"m:ss" : L"s 'sec'";
            if (!GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &calendar, picture, text, 128))
                text[0] = 0;
        }
        if (!text[0])
        {
            unsigned long long seconds = duration / 10000000;
            ReportLine out(line, sizeof line);
            out.Decimal(seconds / 3600)
                .Text(":")
                .Decimal(seconds / 60 % 60, 2, 1)
                .Text(":")
                .Decimal(seconds % 60, 2, 1);
            MultiByteToWideChar(CP_ACP, 0, out.Str(), -1, text, 128);
        }
    }
    ReportLine out(line, sizeof line);
    return out.Text("\r\nProcess Uptime: ").Wide(text).End().WriteTo(file);
}

int CrashHandler::WriteSections(HANDLE file, EXCEPTION_POINTERS* exceptionPointers, DWORD threadId, int symbols)
{
    int whole = 1;
    ReportLine out(line, sizeof line);
    const EXCEPTION_RECORD* exception = exceptionPointers ? exceptionPointers->ExceptionRecord : nullptr;
    const CONTEXT* context = exceptionPointers ? exceptionPointers->ContextRecord : nullptr;
    if (exception)
    {
        DWORD code = exception->ExceptionCode;
        out.Clear().Text(ExceptionName(code)).Text(" [0x").Hex(code, 8).Text("] at 0x");
        out.Hex(reinterpret_cast<UINT_PTR>(exception->ExceptionAddress), 8).Text(" in Thread ");
        if (isNt)
            out.Decimal(threadId);
        else
            out.Text("0x").Hex(threadId, 8);
        whole &= out.Text(".").End().WriteTo(file);
        if (code == 0xC0000005 && exception->NumberParameters >= 2)
        {
            out.Clear().Text(exception->ExceptionInformation[0] ? "Write to" : "Read from").Text(" location 0x");
            whole &= out.Hex(exception->ExceptionInformation[1] & 0xFFFFFFFFu, 8).Text(".").End().WriteTo(file);
        }
    }
    if (context)
    {
        // Segment registers are 16 bits wide; the context's upper bits are
        // not defined.
        out.Clear().Text("\r\nEAX=0x").Hex(context->Eax, 8).Text(", CS=0x").Hex(context->SegCs & 0xFFFF, 4);
        whole &=
            out.Text(", EIP=0x").Hex(context->Eip, 8).Text(", Flags=0x").Hex(context->EFlags, 8).End().WriteTo(file);
        out.Clear().Text("EBX=0x").Hex(context->Ebx, 8).Text(", SS=0x").Hex(context->SegSs & 0xFFFF, 4);
        whole &= out.Text(", ESP=0x").Hex(context->Esp, 8).Text(", EBP=0x").Hex(context->Ebp, 8).End().WriteTo(file);
        out.Clear().Text("ECX=0x").Hex(context->Ecx, 8).Text(", DS=0x").Hex(context->SegDs & 0xFFFF, 4);
        whole &= out.Text(", ESI=0x")
                     .Hex(context->Esi, 8)
                     .Text(", FS=0x")
                     .Hex(context->SegFs & 0xFFFF, 4)
                     .End()
                     .WriteTo(file);
        out.Clear().Text("EDX=0x").Hex(context->Edx, 8).Text(", ES=0x").Hex(context->SegEs & 0xFFFF, 4);
        whole &= out.Text(", EDI=0x")
                     .Hex(context->Edi, 8)
                     .Text(", GS=0x")
                     .Hex(context->SegGs & 0xFFFF, 4)
                     .End()
                     .WriteTo(file);
    }

    DWORD written = 0;
    whole &= !fixedLength || (WriteFile(file, fixedText, fixedLength, &written, nullptr) && written == fixedLength);
    whole &= WriteUptime(file);

    if (context)
    {
        whole &= out.Clear().Text("\r\nStack:").End().WriteTo(file);
        if (symbols && WalkStack(exceptionPointers))
        {
            DWORD done = 0;
            whole &= WriteFile(file, walkText, walkLength, &done, nullptr) && done == walkLength;
        }
        else
        {
            // What the scan reads may be cut short; the report is whole
            // all the same.
            ScanStack(file, *context, threadId);
        }
    }

    if (!memoryLog.MemoryText().IsEmpty())
    {
        whole &= out.Clear().Text("\r\nLog:").End().WriteTo(file);
        whole &= WriteWide(file, memoryLog.MemoryText().Str());
    }

    if (snapshot.ModuleCount())
    {
        whole &= out.Clear().Text("\r\nModuleList:").End().WriteTo(file);
        whole &= out.Clear()
                     .Text("    Size TimeStamp                      Checksum   ImageBase  Versions")
                     .End()
                     .WriteTo(file);
        for (unsigned int i = 0; i < snapshot.ModuleCount(); ++i)
        {
            const CrashModuleRecord& module = snapshot.Module(i);
            char date[32] = "", time[32] = "";
            unsigned long long ticks =
                (static_cast<unsigned long long>(module.timeStamp) + 11644473600ull) * 10000000ull;
            FILETIME utc, local;
            utc.dwLowDateTime = static_cast<DWORD>(ticks);
            utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
            SYSTEMTIME parts;
            if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &parts))
            {
                ReportLine(date, sizeof date)
                    .Decimal(parts.wDay, 2)
                    .Text(".")
                    .Decimal(parts.wMonth, 2, 1)
                    .Text(".")
                    .Decimal(parts.wYear, 4, 1);
                ReportLine(time, sizeof time)
                    .Decimal(parts.wHour, 2)
                    .Text(":")
                    .Decimal(parts.wMinute, 2, 1)
                    .Text(":")
                    .Decimal(parts.wSecond, 2, 1);
            }
            const VS_FIXEDFILEINFO& v = module.version;
            out.Clear().Decimal(module.imageSize, 8).Text(" 0x").Hex(module.timeStamp, 8).Text(" ").Fitted(date, 10);
            out.Text(" ").Fitted(time, 8).Text(" 0x").Hex(module.checksum, 8).Text(" 0x").Hex(module.imageBase, 8);
            out.Text(" ").Decimal(HIWORD(v.dwFileVersionMS), 4).Text(".").Decimal(LOWORD(v.dwFileVersionMS), 4, 1);
            out.Text(".").Decimal(HIWORD(v.dwFileVersionLS), 5, 1).Text(".").Decimal(LOWORD(v.dwFileVersionLS), 6, 1);
            out.Text(" ")
                .Decimal(HIWORD(v.dwProductVersionMS), 4)
                .Text(".")
                .Decimal(LOWORD(v.dwProductVersionMS), 4, 1);
            out.Text(".")
                .Decimal(HIWORD(v.dwProductVersionLS), 5, 1)
                .Text(".")
                .Decimal(LOWORD(v.dwProductVersionLS), 6, 1);
            whole &= out.Text(" - ").Wide(module.path).End().WriteTo(file);
        }
    }

    if (snapshot.ThreadCount())
    {
        whole &= out.Clear().Text("\r\nThreadList:").End().WriteTo(file);
        whole &= out.Clear().Text("Id         StackBase  StackEnd   StartAddress").End().WriteTo(file);
        for (unsigned int i = 0; i < snapshot.ThreadCount(); ++i)
        {
            const CrashThreadRecord& thread = snapshot.Thread(i);
            symbol[0] = 0;
            DescribeRequest request = {&stackWalker, thread.startAddress, symbol};
            int described = 0;
            if (!symbols || !thread.startAddress || !CallGuarded(DescribeGuarded, &request, &described) || !described)
                symbol[0] = 0;
            out.Clear();
            if (isNt)
                out.Decimal(thread.threadId, 8, 0, 1).Text("   0x");
            else
                out.Text("0x").Hex(thread.threadId, 8).Text(" 0x");
            out.Hex(thread.stackBase & 0xFFFFFFFFu, 8).Text(" 0x").Hex(thread.stackEnd & 0xFFFFFFFFu, 8);
            out.Text(" 0x").Hex(thread.startAddress, 8).Text(" ").Text(symbol).Text(" ").Text(thread.text);
            whole &= out.End().WriteTo(file);
        }
    }
    return whole;
}
