// CrashHandler: the end of every exception that nothing else handles. It
// writes a minidump and a plain-text debug report beside the program (or in
// the temporary folder), registers both with Windows Error Reporting and
// offers them to the maker's report service through the problem report
// dialog. Without a report service the system's own crash handling follows.
#pragma once

#include <windows.h>

#include "diagnostics/StackWalker.h"
#include "foundation/LogFile.h"
#include "foundation/WideString.h"

// Set by the first crash and never cleared; a second crash (in any thread)
// goes straight to the system.
extern volatile LONG reportInProgress;

class CrashHandler
{
public:
    enum
    {
        NoInstall = 0x8,          // option bit: construct without installing the filter
        DumpWaitMs = 60000,       // longest wait for the minidump thread
        ReservedRecords = 1024    // module and thread records reserved before a dump
    };

    // Switches `memoryLog` to memory mode and, unless `options` has NoInstall,
    // installs the filter. The program's one instance is constructed before
    // any other global object and destroyed last.
    explicit CrashHandler(unsigned int options);
    ~CrashHandler();

    CrashHandler(const CrashHandler&) = delete;
    CrashHandler& operator=(const CrashHandler&) = delete;

    // on = 1 makes Filter the process's unhandled-exception filter; any other
    // value removes it.
    void Install(int on);
    // Stores the report settings; a null `productName` becomes the version
    // block's "InternalName", a null `reportTag` the empty text.
    void Configure(unsigned int iconId, const wchar_t* reportHost, const wchar_t* reportPath,
                   const wchar_t* productName, const wchar_t* reportTag);

    // The unhandled-exception filter: EXCEPTION_EXECUTE_HANDLER (1) when a
    // report dialog was shown, else EXCEPTION_CONTINUE_SEARCH (0).
    static LONG WINAPI Filter(EXCEPTION_POINTERS* exceptionPointers);

    // Writes the dump (when `writeDump` is 1) and the debug report for the
    // exception of thread `threadId` (0: the calling thread). 1 when no
    // report was offered, 0 when the report dialog was shown.
    int WriteReport(EXCEPTION_POINTERS* exceptionPointers, int writeDump, DWORD threadId = 0);

    // The crash file names for a program at `programPath` (null or empty:
    // "MiniDump") with the temporary folder `tempFolder` (ending in a
    // backslash): `primary` beside the program, `fallback` in the temporary
    // folder, both the program's name without its extension followed by
    // `suffix` ("_Debug.txt", "_Debug.dmp"). Only the file name's extension is
    // replaced, never a dot inside a folder name.
    static void CrashFileNames(const wchar_t* programPath, const wchar_t* tempFolder, const wchar_t* suffix,
                               WideString& primary, WideString& fallback);

    // The exception's name, "Exception" for a code outside the table.
    static const char* ExceptionName(DWORD code);

    const WideString& ReportHost() const { return reportHost; }
    const WideString& ProductName() const { return productName; }

    wchar_t lastErrorText[MAX_PATH];
    WideString reportHost;
    WideString reportPath;
    WideString productName;
    WideString reportTag;
    unsigned int iconId;
    StackWalker stackWalker;
    LogFile memoryLog;

private:
    struct DeferredReport
    {
        CrashHandler* handler;
        EXCEPTION_POINTERS* exceptionPointers;
        DWORD threadId;
        int result;
    };
    static DWORD WINAPI DeferredReportThread(void* parameter);
    static int DumpRoutine(void* context, unsigned int value);

    // Creates `primary`, else `fallback`; `used` receives the name of the
    // file created (or the last one tried). Null when neither opens.
    static HANDLE CreateCrashFile(const WideString& primary, const WideString& fallback, WideString& used);
    void Emit(HANDLE file, const char* format, ...);
    void EmitText(HANDLE file, const wchar_t* text);
    void WriteSections(HANDLE file, EXCEPTION_POINTERS* exceptionPointers, DWORD threadId);

    CrashRecordLists records;
    EXCEPTION_POINTERS* dumpPointers;
    DWORD dumpThreadId;
    HANDLE dumpFile;
    char line[4096];
    char narrow[2 * 65536 + 2];
};
