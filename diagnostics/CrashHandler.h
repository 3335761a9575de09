// CrashHandler: the end of every exception that nothing else handles. It
// writes a plain-text debug report and then a minidump beside the program
// (or in the temporary folder), registers both with Windows Error Reporting
// and offers them to the maker's report service through the problem report
// dialog. Without a report service the system's own crash handling follows.
//
// Everything the crash needs is made ready beforehand (Prepare): the file
// names, the texts that do not change, room for the module and thread
// lists, the debug-help library with its symbol handler, and the worker
// thread that writes the dump. After the fault only that, the stack and
// direct system calls are used: another thread may hold the heap's or the
// loader's lock for good.
#pragma once

#include <windows.h>

#include "diagnostics/ErrorReportingLib.h"
#include "diagnostics/ProcessSnapshot.h"
#include "diagnostics/StackWalker.h"
#include "foundation/KernelHandle.h"
#include "store/LogFile.h"
#include "foundation/WaitHandle.h"
#include "foundation/WideString.h"

// Set by the first crash and never cleared; a thread that faults after it
// is stopped for good while the first crash's report is still offered.
extern volatile LONG reportInProgress;

class CrashHandler
{
public:
    // The name of the thread that waits to write a crash's dump and, after a
    // stack overflow, its report.
    static constexpr const wchar_t* CrashWriterThreadName = L"Folvane crash report writer";

    enum
    {
        NoInstall = 0x8,             // option bit: construct without installing the filter
        DumpWaitMs = 15000,          // longest wait for the minidump; then it is left out
        SetUpWaitMs = 5000,          // longest wait for the debug-help set-up at a crash
        WalkWaitMs = 5000,           // longest wait for the debug-help stack walk; then the stack is scanned
        WalkTextRoom = 512 * 1024,   // room for the walk's lines
        QuitWaitMs = 10000,          // longest wait for the worker to end with the handler
        NameLength = 800,            // room for one crash file name
        FixedTextLength = 8192       // room for the sections that never change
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

    // The crash file names for a program at `programPath` (null or empty:
    // "MiniDump") with the temporary folder `tempFolder` (ending in a
    // backslash): `primary` beside the program, `fallback` in the temporary
    // folder, both the program's name without its extension followed by
    // `suffix` ("_Debug.txt", "_Debug.dmp"). Only the file name's extension is
    // replaced, never a dot inside a folder name.
    static void CrashFileNames(const wchar_t* programPath, const wchar_t* tempFolder, const wchar_t* suffix,
                               WideString& primary, WideString& fallback);

    // Creates the file `path` afresh for writing: whatever entry has that
    // name is removed first without following it (a link goes, never its
    // target), then the file is created with a create-new open, so nothing
    // that was there is ever written. Null when that fails. Needs Prepare.
    HANDLE CreateFresh(const wchar_t* path);

    // The exception's name, "Exception" for a code outside the table.
    static const char* ExceptionName(DWORD code);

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
    enum Job
    {
        NoJob,
        DumpJob,     // write the minidump into `dumpFile`
        ReportJob,   // write the whole report (the crashed thread has no stack left)
        WalkJob,     // walk the crashed thread's stack into `walkText`
        QuitJob      // end the worker (the handler goes)
    };

    static DWORD WINAPI WorkerProc(void* parameter);
    static int RunDump(void* handler);
    static int RunWalk(void* handler);
    // The debug-help walk of the crashed thread into `walkText`, on the
    // worker and bounded by WalkWaitMs (on the worker itself: here). The
    // number of lines, 0 when it could not run or gave none in time.
    unsigned int WalkStack(EXCEPTION_POINTERS* exceptionPointers);
    // The walk that needs neither the library, a lock nor the heap.
    void ScanStack(HANDLE file, const CONTEXT& context, DWORD threadId);
    // A fault while a report is pending: returns only on the reporting
    // thread itself; any other thread waits for ever.
    void StopLaterFault();
    void PrepareFixedText();
    void AddFixed(const char* format, ...);
    void AddFixedWide(const wchar_t* text);

    // Creates the crash file of `names` (beside the program, else in the
    // temporary folder); `used` receives the name created, else the last
    // name tried (null when there was none). Null when neither.
    HANDLE CreateCrashFile(const wchar_t (*names)[NameLength], const wchar_t*& used);
    // keep 0: the file goes when its last handle closes; 1: it stays.
    void KeepWhenClosed(HANDLE file, int keep);
    // `symbols` 0: the debug-help library is not to be asked.
    int WriteSections(HANDLE file, EXCEPTION_POINTERS* exceptionPointers, DWORD threadId, int symbols);
    int WriteWide(HANDLE file, const wchar_t* text);
    int WriteUptime(HANDLE file);
    // Runs the dump on the worker (or here, on the worker itself) and keeps
    // the file only when it is whole. 1 when the dump was written.
    // `file` is given up (not closed) when the worker never comes back.
    int WriteDump(KernelHandle& file, const wchar_t* path);
    // Removes a file that was not written whole, where the system could not
    // have it go with its handle.
    void ForgetFile(const wchar_t* path);
    // 1 when the set-up is done, after waiting for it at most SetUpWaitMs
    // (on the worker itself: at once).
    int WaitForSetUp();

    ErrorReportingLib errorReporting;
    ProcessSnapshot snapshot;
    int prepared;
    int isNt;
    wchar_t textNames[2][NameLength];   // beside the program, in the temporary folder
    wchar_t dumpNames[2][NameLength];
    char fixedText[FixedTextLength];   // processors, system and platform lines
    unsigned int fixedLength;
    FILETIME started;   // the process's creation, zero when unknown
    typedef int(WINAPI* GetDurationFormatExFunction)(LPCWSTR, DWORD, const SYSTEMTIME*, ULONGLONG, LPCWSTR, LPWSTR,
                                                     int);
    GetDurationFormatExFunction getDurationFormatEx;
    typedef BOOL(WINAPI* SetFileInformationByHandleFunction)(HANDLE, FILE_INFO_BY_HANDLE_CLASS, LPVOID, DWORD);
    SetFileInformationByHandleFunction setFileInformationByHandle;
    typedef DWORD(WINAPI* GetFinalPathNameByHandleFunction)(HANDLE, LPWSTR, DWORD, DWORD);
    GetFinalPathNameByHandleFunction getFinalPathNameByHandle;

    // The dump worker: made at Prepare, it sets up the debug-help library,
    // then waits for its one job.
    KernelHandle worker;
    DWORD workerId;
    WaitHandle setUpDone;
    WaitHandle jobGo;
    WaitHandle jobDone;
    volatile LONG job;
    int jobResult;
    HANDLE dumpFile;
    EXCEPTION_POINTERS* jobPointers;
    DWORD jobThreadId;
    int workerStuck;   // the worker never came back: the process is ended by hand
    char* walkText;    // WalkTextRoom bytes, made at Prepare
    unsigned int walkLength;
    volatile LONG laterFault;   // a thread faulted while the report was pending: the process is ended by hand

    // The reporting thread and what the entry waits for.
    WaitHandle reportEnded;
    volatile DWORD reportingThread;
    DWORD crashCode;

    char line[4096];
    char symbol[StackWalker::DescribeTextLength];
};
