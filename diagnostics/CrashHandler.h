// CrashHandler: the end of every exception that nothing else handles. It
// writes a plain-text debug report and then a minidump beside the program
// (or in the temporary folder), registers both with Windows Error Reporting
// and offers them to the maker's report service through the problem report
// dialog. Without a report service the system's own crash handling follows.
//
// It orders three parts: CrashFiles (the files' names and life on disk),
// CrashReportText (the report's sections) and CrashWorker (the thread that
// writes the dump and, after a stack overflow, the report).
//
// After the fault only what was prepared runs: Prepare makes ready the file
// names, room for the module and thread lists, and the worker, whose set-up
// writes the texts that do not change and loads the debug-help library and
// its symbol handler (at once, or with DeferSetUp once the program's window
// is up; a crash that comes first writes those texts itself and then lets
// the worker load the library);
// after the fault only that, the stack and direct system calls are used,
// since another thread may hold the heap's or the loader's lock for good.
#pragma once

#include <windows.h>

#include "diagnostics/CrashFiles.h"
#include "diagnostics/CrashReportText.h"
#include "diagnostics/CrashWorker.h"
#include "diagnostics/ErrorReportingLib.h"
#include "diagnostics/ProcessSnapshot.h"
#include "diagnostics/StackWalker.h"
#include "foundation/KernelHandle.h"
#include "foundation/WaitHandle.h"
#include "foundation/WideString.h"
#include "store/LogFile.h"

// Set by the first crash and never cleared; a thread that faults after it
// is stopped for good while the first crash's report is still offered.
extern volatile LONG reportInProgress;

class CrashHandler
{
public:
    // The name of the thread that waits to write a crash's dump and, after a
    // stack overflow, its report.
    static constexpr const wchar_t* CrashWriterThreadName = CrashWorker::ThreadName;

    enum
    {
        NoInstall = 0x8,      // option bit: construct without installing the filter
        DeferSetUp = 0x10,    // option bit: the worker's debug-help set-up waits for BeginSetUp
        DumpWaitMs = 15000,   // longest wait for the minidump; then it is left out
        SetUpWaitMs = 5000,   // longest wait for the debug-help set-up at a crash
        QuitWaitMs = 10000    // longest wait for the worker to end with the handler
    };

    // Switches `memoryLog` to memory mode and, unless `options` has NoInstall,
    // installs the filter. The program's one instance is constructed before
    // any other global object and destroyed last.
    explicit CrashHandler(unsigned int options);
    ~CrashHandler();

    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    // on = 1 makes Filter the process's unhandled-exception filter and routes
    // the run-time's abort, invalid-parameter and pure-virtual paths and
    // SIGSEGV/SIGABRT to it; any other value removes the filter.
    void Install(int on);
    // Stores the report settings; a null `productName` becomes the version
    // block's "InternalName", a null `reportTag` the empty text. Then
    // prepares everything a crash needs (Prepare).
    void Configure(unsigned int iconId, const wchar_t* reportHost, const wchar_t* reportPath,
                   const wchar_t* productName, const wchar_t* reportTag);
    // Makes ready what the crash needs; the debug-help set-up runs on the
    // dump worker, so this returns at once. 1 when ready (also when done
    // before).
    int Prepare();
    // Waits at most `timeoutMs` for the debug-help set-up that Prepare
    // started. 1 when it is done.
    int WaitUntilReady(DWORD timeoutMs);
    // Lets the worker's deferred set-up run (DeferSetUp): the texts that do
    // not change (the registry's processor keys, a few milliseconds), then
    // the debug-help library and the program's symbols (about half a second
    // of processor time), which a program with a window to show gives it
    // once the window is up. A crash before that runs the set-up itself.
    void BeginSetUp();

    // The unhandled-exception filter: EXCEPTION_EXECUTE_HANDLER (1) when a
    // report dialog was shown, else EXCEPTION_CONTINUE_SEARCH (0). A fault
    // while a report is pending writes nothing and stops its thread for
    // good (a fault of the reporting thread itself goes to the system); a
    // fault of the dump writer's own thread is reported on the spot, without
    // a dump.
    static LONG WINAPI Filter(EXCEPTION_POINTERS* exceptionPointers);

    // Writes the debug report and then (when `writeDump` is 1) the dump for
    // the exception of thread `threadId` (0: the calling thread). 1 when no
    // report was offered, 0 when the report dialog was shown.
    int WriteReport(EXCEPTION_POINTERS* exceptionPointers, int writeDump, DWORD threadId = 0);

    // For the program's entry once its dialog has ended: while a crash of
    // another thread is being reported, waits for that report, which then
    // ends the process. Returns at once when no crash is being reported or
    // the calling thread is the crashed one.
    void HoldWhileReporting();

    const WideString& ReportHost() const { return reportHost; }
    const WideString& ProductName() const { return productName; }

    WideString reportHost;
    WideString reportPath;
    WideString productName;
    WideString reportTag;
    unsigned int iconId;
    StackWalker stackWalker;
    LogFile memoryLog;

private:
    // The worker's set-up and tasks; `handler` is this handler.
    static int SetUp(void* handler);
    // Hands the texts that do not change to the worker's set-up, unless a
    // crash has claimed them.
    void HandFixedTextToWorker();
    static int DumpTask(void* handler);
    static int RunDump(void* handler);
    static int ReportTask(void* handler);
    // A fault while a report is pending: returns only on the reporting
    // thread itself; any other thread waits for ever.
    void StopLaterFault();
    // Runs the dump on the worker (or here, on the worker itself) and keeps
    // the file only when it is whole. 1 when the dump was written.
    // `file` is given up (not closed) when the worker never comes back.
    int WriteDump(KernelHandle& file, const wchar_t* path);

    ErrorReportingLib errorReporting;
    ProcessSnapshot snapshot;
    CrashFiles files;
    CrashReportText text;
    CrashWorker worker;
    int deferSetUp;
    int prepared;
    int workerMakesFixedText;

    // The crash at hand, for the worker's tasks.
    HANDLE dumpFile;
    EXCEPTION_POINTERS* crashPointers;
    DWORD crashThreadId;
    volatile LONG laterFault;   // a thread faulted while the report was pending: the process is ended by hand

    // The reporting thread and what the entry waits for.
    WaitHandle reportEnded;
    volatile DWORD reportingThread;
    DWORD crashCode;
};
