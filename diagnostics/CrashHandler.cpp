#include "diagnostics/CrashHandler.h"

#include <signal.h>
#include <stdlib.h>

#include "diagnostics/ProblemReport.h"
#include "diagnostics/ProblemReportDialog.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/GuardedCall.h"
#include "foundation/VersionInfo.h"

// Goes from 0 to 1 when the first crashing thread enters Filter, and this code does not set it
// back, so a process makes at most one report. HoldWhileReporting reads it to learn whether there
// is anything to wait for.
volatile LONG reportInProgress = 0;

namespace
{

// The process's one handler, for the filter, which the system calls without
// a context.
CrashHandler* installedHandler = nullptr;

const DWORD StackOverflowCode = 0xC00000FD;

// Codes raised for the run-time's own ways of ending the program, so that
// they reach the filter as exceptions.
const DWORD AbortCode = 0x40000015;              // the program asked to end abnormally
const DWORD InvalidParameterCode = 0xC0000417;   // the run-time was given an invalid parameter

// An abort would otherwise end the process without an exception, and Filter would not be called.
// As the exception is raised inside the signal handler, the stack still leads back to the code
// that aborted.
void __cdecl RouteSignal(int)
{
    RaiseException(AbortCode, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

// The exception raised here has no parameters, so WriteSections, which asks for at least two,
// leaves out the line with the accessed address.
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

// Routes the run-time's abort, invalid-parameter and pure-virtual paths and
// its signals to the filter, and asks the system to let exceptions of
// callbacks reach it too.
void RouteEveryEnd()
{
    signal(SIGABRT, RouteSignal);
    signal(SIGSEGV, RouteSegmentationSignal);
    typedef decltype(&::_set_invalid_parameter_handler) SetInvalidParameterFunction;
    typedef decltype(&::_set_purecall_handler) SetPureCallFunction;
    typedef decltype(&::_set_error_mode) SetErrorModeFunction;
    // The program's run-time, and the universal one that system libraries
    // bring into the process.
    const wchar_t* const runtimes[] = {L"msvcrt.dll", L"ucrtbase.dll"};
    for (const wchar_t* runtime : runtimes)
    {
        if (SetInvalidParameterFunction set =
                DynamicLibrary::LoadedFunction<SetInvalidParameterFunction>(runtime, "_set_invalid_parameter_handler"))
            set(RouteInvalidParameter);
        if (SetPureCallFunction set =
                DynamicLibrary::LoadedFunction<SetPureCallFunction>(runtime, "_set_purecall_handler"))
            set(RoutePureCall);
        // abort() writes its message to the error stream instead of a
        // message box that would stop the program before the report.
        if (SetErrorModeFunction set = DynamicLibrary::LoadedFunction<SetErrorModeFunction>(runtime, "_set_error_mode"))
            set(1);
    }

    // Written out: the headers of this tool chain do not declare them.
    typedef BOOL(WINAPI * GetPolicyFunction)(LPDWORD);
    typedef BOOL(WINAPI * SetPolicyFunction)(DWORD);
    const DWORD CallbackFilterEnabled = 0x1;
    GetPolicyFunction getPolicy =
        DynamicLibrary::LoadedFunction<GetPolicyFunction>(L"kernel32.dll", "GetProcessUserModeExceptionPolicy");
    SetPolicyFunction setPolicy =
        DynamicLibrary::LoadedFunction<SetPolicyFunction>(L"kernel32.dll", "SetProcessUserModeExceptionPolicy");
    DWORD flags = 0;
    if (getPolicy && setPolicy && getPolicy(&flags))
        setPolicy(flags & ~CallbackFilterEnabled);
}

}   // namespace

CrashHandler::CrashHandler(unsigned int options)
    : reportHost(), reportPath(), productName(), reportTag(), iconId(0), stackWalker(), memoryLog(), errorReporting(),
      snapshot(), files(), text(stackWalker, snapshot, memoryLog), worker(), deferSetUp((options & DeferSetUp) ? 1 : 0),
      prepared(0), workerMakesFixedText(0), dumpFile(nullptr), crashPointers(nullptr), crashThreadId(0), laterFault(0),
      reportEnded(), reportingThread(0), crashCode(0)
{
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
    if (!worker.Quit(QuitWaitMs))
    {
        // Its set-up may still be inside the library, which the walker's own
        // end would otherwise unmap under it, and a walk may still write
        // into the report's room.
        stackWalker.KeepLoaded();
        text.KeepRoom();
        return;
    }
    stackWalker.Unload();
}

// Any value but 1 takes the filter out. The run-time handlers set by RouteEveryEnd stay, and the
// exceptions they raise then go to the system's default handling.
void CrashHandler::Install(int on)
{
    if (on == 1)
    {
        // Set before the filter is registered, because Filter finds its object only through this
        // pointer and would pass a crash on without it.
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

// Takes the texts for the offer and then does the set-up, which starts the worker. Null arguments
// become empty strings, except for the product, which falls back to the InternalName of the
// version resource. A second call changes the texts only, since Prepare then returns at once.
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
    files.Prepare();
    text.Prepare();
    snapshot.Prepare();
    // The worker runs its set-up (at once, or once begun) and then waits
    // for its tasks.
    if (!deferSetUp)
        HandFixedTextToWorker();
    worker.Start(SetUp, this, deferSetUp);
    prepared = 1;
    return 1;
}

void CrashHandler::BeginSetUp()
{
    HandFixedTextToWorker();
    worker.BeginSetUp();
}

void CrashHandler::HandFixedTextToWorker()
{
    // Claimed here, on the thread that begins the set-up, so that a crash
    // after this waits for the worker's texts (bounded) rather than writing
    // them itself while another thread may hold the heap's lock.
    if (text.ClaimFixedText())
        workerMakesFixedText = 1;
}

int CrashHandler::SetUp(void* parameter)
{
    CrashHandler* handler = static_cast<CrashHandler*>(parameter);
    if (handler->workerMakesFixedText)
        handler->text.MakeFixedText();
    // The program's own symbols are read now, not at the crash: its own code
    // is where a fault is looked for first.
    if (!handler->stackWalker.Load())
        return 0;
    // The program and the system modules that every thread's stack runs
    // through.
    const UINT_PTR addresses[] = {
        reinterpret_cast<UINT_PTR>(&SetUp),
        reinterpret_cast<UINT_PTR>(DynamicLibrary::LoadedFunction<FARPROC>(L"kernel32.dll", "BaseThreadInitThunk")),
        reinterpret_cast<UINT_PTR>(DynamicLibrary::LoadedFunction<FARPROC>(L"ntdll.dll", "RtlUserThreadStart")),
        reinterpret_cast<UINT_PTR>(DynamicLibrary::LoadedFunction<FARPROC>(L"kernelbase.dll", "RaiseException")),
        reinterpret_cast<UINT_PTR>(DynamicLibrary::LoadedFunction<FARPROC>(L"user32.dll", "DispatchMessageW")),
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
    return 1;
}

int CrashHandler::RunDump(void* parameter)
{
    CrashHandler* handler = static_cast<CrashHandler*>(parameter);
    return handler->stackWalker.WriteMiniDump(handler->dumpFile, handler->crashThreadId, handler->crashPointers,
                                              handler->worker.Id());
}

int CrashHandler::DumpTask(void* handler)
{
    // A fault inside the dump writer ends only the dump.
    int written = 0;
    return CallGuarded(RunDump, handler, &written) && written ? 1 : 0;
}

int CrashHandler::ReportTask(void* parameter)
{
    CrashHandler* handler = static_cast<CrashHandler*>(parameter);
    return handler->WriteReport(handler->crashPointers, 1, handler->crashThreadId);
}

int CrashHandler::WaitUntilReady(DWORD timeoutMs)
{
    return worker.WaitUntilReady(timeoutMs);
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
    if (handler->worker.IsCurrent())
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
        // A report task given up in a later fault: no report was offered.
        if (handler->prepared)
        {
            handler->crashPointers = exceptionPointers;
            handler->crashThreadId = GetCurrentThreadId();
            int reported = 1;
            if (handler->worker.Run(ReportTask, handler, INFINITE, 1, reported) == CrashWorker::Done)
                result = reported;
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
    if (handler->worker.IsGivenUp() || handler->laterFault)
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
    // The writer stopped in the middle of a task gives it up, so that the
    // report does not wait for it; it does no task again.
    if (worker.IsCurrent())
        worker.GiveUpFromItself();
    // Nothing of this fault is written: the pending report stays as it is
    // and ends the process once its dialog is done. Ending this thread
    // instead could take a lock it holds with it.
    for (;;)
        Sleep(INFINITE);
}

// Returns at once when no crash has been claimed. Otherwise it normally does not return: it waits
// until the reporting thread is through and then ends the process with the code of the crash, so
// that the caller's normal result does not hide it.
void CrashHandler::HoldWhileReporting()
{
    if (!reportInProgress)
        return;
    // The filter names its thread right after it has claimed the report.
    for (int i = 0; i < 1000 && !reportingThread; ++i)
        Sleep(1);
    // The reporting thread must not wait for itself, and without an event there is nothing to wait
    // on.
    if (reportingThread == GetCurrentThreadId() || !reportEnded.Handle())
        return;
    WaitForSingleObject(reportEnded.Handle(), INFINITE);
    TerminateProcess(GetCurrentProcess(), crashCode);
}

int CrashHandler::WriteReport(EXCEPTION_POINTERS* exceptionPointers, int writeDump, DWORD threadId)
{
    if (!threadId)
        threadId = GetCurrentThreadId();
    // A crash before the set-up began writes the texts that do not change
    // itself: it may hold the heap's lock, which the worker would wait for.
    // Not when the worker never left its start, which holds the loader's
    // lock that they need (waiting for the heap's, which this thread holds);
    // and before Prepare, which starts a worker that has not been.
    if (!prepared)
        text.Prepare();
    if (!worker.IsStuckInStart() && text.ClaimFixedText())
        text.MakeFixedText();
    // A crash before the program configured the handler: what can be made
    // ready now.
    Prepare();
    // A set-up stuck, most likely on a lock that a thread of the crashed
    // program holds, gives the worker up: the report goes without the stack.
    const int ready = worker.WaitForSetUp(SetUpWaitMs);

    const CONTEXT* context = exceptionPointers ? exceptionPointers->ContextRecord : nullptr;
    snapshot.TakeModules();
    if (ready)
        stackWalker.RegisterModules(snapshot);
    // The worker is left out unless it is the thread that crashed.
    snapshot.TakeThreads(threadId != worker.Id() ? worker.Id() : 0, threadId, context ? context->Esp : 0);

    // The report first and whole; a file this crash did not write
    // completely is removed and never offered. `textTried` and `dumpTried`
    // name the file created, else the last name tried.
    const wchar_t* textTried = nullptr;
    const wchar_t* textPath = nullptr;
    KernelHandle report(files.Create(CrashFiles::ReportText, textTried));
    if (report.Get())
    {
        const int written = text.Write(report.Get(), exceptionPointers, threadId, ready, worker);
        if (files.Finish(CrashFiles::ReportText, report, written, textTried))
            textPath = textTried;
    }

    const wchar_t* dumpTried = nullptr;
    const wchar_t* dumpPath = nullptr;
    if (writeDump == 1 && ready && !worker.IsGivenUp() && stackWalker.CanWriteMiniDump())
    {
        KernelHandle dump(files.Create(CrashFiles::MiniDump, dumpTried));
        crashPointers = exceptionPointers;
        crashThreadId = threadId;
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
    ProblemReport offer(iconId, reportHost, reportPath, productName, reportTag);
    return offer.Offer(offeredDump, offeredText, whole);
}

int CrashHandler::WriteDump(KernelHandle& file, const wchar_t* path)
{
    dumpFile = file.Get();
    int written = 0;
    const int ran = worker.Run(DumpTask, this, DumpWaitMs, 0, written);
    if (ran == CrashWorker::GivenUp)
    {
        // The worker keeps the handle it may still write through; the file
        // goes with it when the process ends.
        file.Detach();
        files.Forget(CrashFiles::MiniDump, path);
        return 0;
    }
    dumpFile = nullptr;
    return files.Finish(CrashFiles::MiniDump, file, ran == CrashWorker::Done && written, path);
}
