// CrashReportText: the plain-text debug report of a crash, section by
// section: the exception and its registers, the processors, system and
// platform, the process's uptime, the crashed thread's stack, the memory
// log, the module list and the thread list.
//
// After the fault only what was prepared runs: the line, symbol and walk
// buffers are made at Prepare (the walk's from the system, not the heap),
// and the sections that never change are written into their buffer once,
// by the one thread that claims them (the worker's set-up, or the crashed
// thread when the set-up had not begun);
// the report is put together in them with the stack and direct system calls,
// and the debug-help library is asked only behind a guard.
#pragma once

#include <windows.h>

#include "diagnostics/StackWalker.h"

class CrashWorker;
class LogFile;
class ProcessSnapshot;

class CrashReportText
{
public:
    enum
    {
        WalkWaitMs = 5000,           // longest wait for the debug-help stack walk; then the stack is scanned
        WalkTextRoom = 512 * 1024,   // room for the walk's lines
        FixedTextLength = 8192       // room for the sections that never change
    };

    // The report tells of what `walker`, `snapshot` and `log` hold.
    CrashReportText(StackWalker& walker, ProcessSnapshot& snapshot, LogFile& log);
    ~CrashReportText();   // frees the walk's room unless KeepRoom was called

    CrashReportText(const CrashReportText&) = delete;
    CrashReportText& operator=(const CrashReportText&) = delete;

    // Makes the buffers.
    void Prepare();
    // The sections that never change need the registry and the heap: they
    // are written by one thread only. 1 for the caller that claims them
    // (the first), which then calls MakeFixedText.
    int ClaimFixedText();
    // Writes the processors, system and platform lines into their buffer;
    // the report has them once this has ended.
    void MakeFixedText();
    // A worker that did not end may still write into the walk's room: it
    // stays with the process.
    void KeepRoom() { roomKept = 1; }

    // Writes the report of the exception of thread `threadId` into `file`.
    // With `symbols` 1 the stack is walked with the debug-help library on
    // `worker` (bounded by WalkWaitMs), else, or when that gives nothing,
    // scanned. 1 when every section was written whole.
    int Write(HANDLE file, EXCEPTION_POINTERS* exceptionPointers, DWORD threadId, int symbols, CrashWorker& worker);

    // The exception's name, "Exception" for a code outside the table.
    static const char* ExceptionName(DWORD code);

private:
    static int RunWalk(void* text);
    static int WalkTask(void* text);
    // The number of lines of the walk into `walkText`, 0 when it could not
    // run or gave none in time.
    unsigned int WalkStack(EXCEPTION_POINTERS* exceptionPointers, CrashWorker& worker);
    // The walk that needs neither the library, a lock nor the heap.
    void ScanStack(HANDLE file, const CONTEXT& context, DWORD threadId);
    void AddFixed(const char* format, ...);
    void AddFixedWide(const wchar_t* text);
    int WriteWide(HANDLE file, const wchar_t* text);
    int WriteUptime(HANDLE file);

    StackWalker& walker;
    ProcessSnapshot& snapshot;
    LogFile& log;
    int isNt;
    char fixedText[FixedTextLength];   // processors, system and platform lines
    unsigned int fixedLength;
    volatile LONG fixedClaimed;
    volatile LONG fixedMade;   // fixedText is whole
    FILETIME started;          // the process's creation, zero when unknown
    typedef decltype(&::GetDurationFormatEx) GetDurationFormatExFunction;
    GetDurationFormatExFunction getDurationFormatEx;
    char* walkText;   // WalkTextRoom bytes, made at Prepare
    unsigned int walkLength;
    EXCEPTION_POINTERS* walkPointers;
    int roomKept;
    char line[4096];
    char symbol[StackWalker::DescribeTextLength];
};
