// StackWalker: the system's debug-help library, loaded only at crash time,
// for a minidump of the process, a symbolic stack trace of one thread and
// readable names of code addresses.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include "foundation/DynamicLibrary.h"

class ProcessSnapshot;
class WideString;

class StackWalker
{
public:
    enum
    {
        SymbolNameLength = 476,                       // room for a symbol name in DescribeAddress's text
        DescribeTextLength = SymbolNameLength + 32,   // plus the offset suffix
        MaxFrames = 256                               // a walk stops after this many frames
    };

    StackWalker();
    ~StackWalker();   // Unload

    StackWalker(const StackWalker&) = delete;
    StackWalker& operator=(const StackWalker&) = delete;

    // Loads dbghelp.dll from the system folder, looks up its ten entry points,
    // looks up NtQueryInformationThread (optional) and initialises the symbol
    // handler for the current process with deferred symbol loads, telling it
    // the modules loaded now. 1 on success, else 0 (everything released).
    int Load();
    // Tells the symbol handler the snapshot's modules it does not know yet
    // (their symbols are read when first asked for).
    void RegisterModules(const ProcessSnapshot& snapshot);
    // Ends the symbol handler (dbghelp keeps hooks in the process that must
    // not outlive the library), releases both libraries and clears every
    // entry point; safe to repeat. Nothing after KeepLoaded.
    void Unload();
    // For a thread that may still run inside the library (a set-up that did
    // not end in time): the library stays loaded until the process ends,
    // whatever frees it, and Unload leaves the symbol handler and the entry
    // points as they are.
    void KeepLoaded();
    int IsLoaded() const { return symInitialize != nullptr; }
    int CanWriteMiniDump() const { return miniDumpWriteDump != nullptr; }

    // The symbol search path: the program's folder (with its backslash),
    // _NT_SYMBOL_PATH, _NT_ALTERNATE_SYMBOL_PATH and SYSTEMROOT, each present
    // part followed by ";", the last ";" removed.
    static void SymbolSearchPath(WideString& out);

    // Name of the code at `address` into `text` (DescribeTextLength narrow
    // characters): the symbol, with " - Offset: 0x..." when `displacement` is
    // wanted and nonzero, else "module@0xOFFSET". Outputs are optional.
    int DescribeAddress(unsigned long long address, char* text, unsigned long long* symbolAddress,
                        unsigned int* symbolSize, unsigned long long* displacement);
    // The short name (MAX_PATH narrow characters) and load address of the
    // module that holds `address`; both optional.
    int ModuleOfAddress(unsigned long long address, char* name, unsigned long long* base);
    // The source line of `address`; `displacement` may be null.
    int LineOfAddress(unsigned long long address, IMAGEHLP_LINE64* line, DWORD* displacement);

    // Where WriteStack's lines go: the open `file`, or (with `file` null)
    // the `room` bytes at `text`, whole lines only, `length` counting them.
    struct StackText
    {
        HANDLE file;
        char* text;
        unsigned int room;
        unsigned int length;
    };

    // One line per frame of the thread whose registers `context` holds, into
    // `out`; `process` null means the current process. Nothing when not
    // loaded. `context` is walked on a copy and left unchanged. The number
    // of lines.
    unsigned int WriteStack(const CONTEXT* context, HANDLE process, StackText& out);
    unsigned int WriteStack(const CONTEXT* context, HANDLE process, HANDLE file);

    // The minidump (MiniDumpNormal) of the current process into `file`; with
    // `exceptionPointers` the exception of thread `threadId` is recorded.
    // Thread `leftOut` (the one writing the dump) is not in it. 1 when the
    // dump was written.
    int WriteMiniDump(HANDLE file, DWORD threadId, EXCEPTION_POINTERS* exceptionPointers, DWORD leftOut);

private:
    // The debug-help library's functions, typed as its header declares them.
    typedef decltype(&::MiniDumpWriteDump) MiniDumpWriteDumpFunction;
    typedef decltype(&::SymInitialize) SymInitializeFunction;
    typedef decltype(&::SymSetOptions) SymSetOptionsFunction;
    typedef decltype(&::SymGetSymFromAddr64) SymGetSymFromAddr64Function;
    typedef decltype(&::SymFromAddr) SymFromAddrFunction;
    typedef decltype(&::SymGetModuleInfo64) SymGetModuleInfo64Function;
    typedef decltype(&::StackWalk64) StackWalk64Function;
    typedef decltype(&::SymFunctionTableAccess64) SymFunctionTableAccess64Function;
    typedef decltype(&::SymGetModuleBase64) SymGetModuleBase64Function;
    typedef decltype(&::SymGetLineFromAddr64) SymGetLineFromAddr64Function;
    typedef decltype(&::SymCleanup) SymCleanupFunction;
    typedef decltype(&::SymLoadModuleExW) SymLoadModuleExWFunction;

    static BOOL CALLBACK MiniDumpCallback(PVOID context, const PMINIDUMP_CALLBACK_INPUT input,
                                          PMINIDUMP_CALLBACK_OUTPUT output);
    // Cuts unused slots off the thread list of the dump just written to
    // `file` (opened for reading and writing). 0 when the dump cannot be
    // read back.
    static int TrimThreadList(HANDLE file);
    void ClearEntryPoints();

    DynamicLibrary debugHelp;
    int keptLoaded;   // KeepLoaded was called
    MiniDumpWriteDumpFunction miniDumpWriteDump;
    SymInitializeFunction symInitialize;
    SymSetOptionsFunction symSetOptions;
    SymGetSymFromAddr64Function symGetSymFromAddr64;
    SymFromAddrFunction symFromAddr;
    SymGetModuleInfo64Function symGetModuleInfo64;
    StackWalk64Function stackWalk64;
    SymFunctionTableAccess64Function symFunctionTableAccess64;
    SymGetModuleBase64Function symGetModuleBase64;
    SymGetLineFromAddr64Function symGetLineFromAddr64;
    SymCleanupFunction symCleanup;               // ends the symbol handler before the library goes
    SymLoadModuleExWFunction symLoadModuleExW;   // optional: without it the handler finds the modules itself
    DWORD leftOutThread;                         // set for the duration of WriteMiniDump
};
