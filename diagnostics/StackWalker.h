// StackWalker: the system's debug-help library, loaded only at crash time,
// for a minidump of the process, a symbolic stack trace of one thread and
// readable names of code addresses.
#pragma once

#include <windows.h>
#include <dbghelp.h>

#include "foundation/DynamicLibrary.h"

// The debug-help functions: one name a function. Each becomes a member pointer
// of the same name, typed from the function's own declaration. Load fails
// without any of the first list. Of the second, SymCleanup ends the symbol
// handler before the library goes; without SymLoadModuleExW the handler finds
// the modules itself.
#define FOLVANE_DBGHELP_FUNCTIONS(F)                                                                                   \
    F(MiniDumpWriteDump)                                                                                               \
    F(SymSetOptions)                                                                                                   \
    F(SymGetSymFromAddr64)                                                                                             \
    F(SymFromAddr)                                                                                                     \
    F(SymGetModuleInfo64)                                                                                              \
    F(StackWalk64)                                                                                                     \
    F(SymFunctionTableAccess64)                                                                                        \
    F(SymGetModuleBase64)                                                                                              \
    F(SymGetLineFromAddr64)
#define FOLVANE_DBGHELP_OPTIONAL_FUNCTIONS(F)                                                                          \
    F(SymCleanup)                                                                                                      \
    F(SymLoadModuleExW)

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

    // Loads dbghelp.dll from the system folder, looks up the functions listed
    // above and initialises the symbol handler for the current process with
    // deferred symbol loads, telling it the modules loaded now. 1 on success,
    // else 0 (everything released).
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
    int IsLoaded() const { return SymInitialize != nullptr; }
    int CanWriteMiniDump() const { return MiniDumpWriteDump != nullptr; }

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
    static BOOL CALLBACK MiniDumpCallback(PVOID context, const PMINIDUMP_CALLBACK_INPUT input,
                                          PMINIDUMP_CALLBACK_OUTPUT output);
    // Cuts unused slots off the thread list of the dump just written to
    // `file` (opened for reading and writing). 0 when the dump cannot be
    // read back.
    static int TrimThreadList(HANDLE file);
    void ClearEntryPoints();

    DynamicLibrary debugHelp;
    int keptLoaded;   // KeepLoaded was called
#define FOLVANE_DBGHELP_POINTER(name) decltype(&::name) name = nullptr;
    FOLVANE_DBGHELP_FUNCTIONS(FOLVANE_DBGHELP_POINTER)
    FOLVANE_DBGHELP_OPTIONAL_FUNCTIONS(FOLVANE_DBGHELP_POINTER)
#undef FOLVANE_DBGHELP_POINTER
    // By hand: set only once the symbol handler is up, which IsLoaded reads.
    decltype(&::SymInitialize) SymInitialize = nullptr;
    DWORD leftOutThread;   // set for the duration of WriteMiniDump
};
