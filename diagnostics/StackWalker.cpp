#include "diagnostics/StackWalker.h"

#include <stdio.h>
#include <string.h>

#include "foundation/VersionInfo.h"
#include "foundation/WideString.h"

CrashRecordList::CrashRecordList(unsigned int recordSize)
    : lock(), recordSize(recordSize), capacity(0), count(0), records(nullptr)
{
}

CrashRecordList::~CrashRecordList()
{
    Free();
}

int CrashRecordList::Reserve(unsigned int wanted)
{
    Free();
    void* room = VirtualAlloc(nullptr, static_cast<SIZE_T>(wanted) * recordSize, MEM_COMMIT | MEM_RESERVE,
                              PAGE_READWRITE);
    if (!room)
        return 0;
    records = static_cast<unsigned char*>(room);
    capacity = wanted;
    return 1;
}

void* CrashRecordList::Next()
{
    CriticalSectionGuard guard(lock);
    if (count >= capacity)
        return nullptr;
    // VirtualAlloc hands out zeroed pages and each slot is used once.
    return records + static_cast<size_t>(count) * recordSize;
}

void CrashRecordList::Commit()
{
    CriticalSectionGuard guard(lock);
    if (count < capacity)
        ++count;
}

void* CrashRecordList::At(unsigned int index) const
{
    return index < count ? records + static_cast<size_t>(index) * recordSize : nullptr;
}

void CrashRecordList::Free()
{
    if (records)
        VirtualFree(records, 0, MEM_RELEASE);
    records = nullptr;
    capacity = 0;
    count = 0;
}

CrashRecordLists::CrashRecordLists() : modules(sizeof(CrashModuleRecord)), threads(sizeof(CrashThreadRecord))
{
}

StackWalker::StackWalker() : debugHelp(), ntdll(), callbackLists(nullptr)
{
    ClearEntryPoints();
}

StackWalker::~StackWalker()
{
    Unload();
}

void StackWalker::ClearEntryPoints()
{
    miniDumpWriteDump = nullptr;
    symInitialize = nullptr;
    symSetOptions = nullptr;
    symGetSymFromAddr64 = nullptr;
    symFromAddr = nullptr;
    symGetModuleInfo64 = nullptr;
    stackWalk64 = nullptr;
    symFunctionTableAccess64 = nullptr;
    symGetModuleBase64 = nullptr;
    symGetLineFromAddr64 = nullptr;
    ntQueryInformationThread = nullptr;
    symCleanup = nullptr;
}

void StackWalker::Unload()
{
    if (symInitialize && symCleanup)
        symCleanup(GetCurrentProcess());
    ClearEntryPoints();
    debugHelp.Free();
    ntdll.Free();
}

int StackWalker::Load()
{
    Unload();
    if (!debugHelp.Load(L"dbghelp.dll"))
        return 0;
    miniDumpWriteDump = debugHelp.GetFunction<MiniDumpWriteDumpFunction>("MiniDumpWriteDump");
    SymInitializeFunction initialize = debugHelp.GetFunction<SymInitializeFunction>("SymInitialize");
    symSetOptions = debugHelp.GetFunction<SymSetOptionsFunction>("SymSetOptions");
    symGetSymFromAddr64 = debugHelp.GetFunction<SymGetSymFromAddr64Function>("SymGetSymFromAddr64");
    symFromAddr = debugHelp.GetFunction<SymFromAddrFunction>("SymFromAddr");
    symGetModuleInfo64 = debugHelp.GetFunction<SymGetModuleInfo64Function>("SymGetModuleInfo64");
    stackWalk64 = debugHelp.GetFunction<StackWalk64Function>("StackWalk64");
    symFunctionTableAccess64 = debugHelp.GetFunction<SymFunctionTableAccess64Function>("SymFunctionTableAccess64");
    symGetModuleBase64 = debugHelp.GetFunction<SymGetModuleBase64Function>("SymGetModuleBase64");
    symGetLineFromAddr64 = debugHelp.GetFunction<SymGetLineFromAddr64Function>("SymGetLineFromAddr64");
    if (!miniDumpWriteDump || !initialize || !symSetOptions || !symGetSymFromAddr64 || !symFromAddr
        || !symGetModuleInfo64 || !stackWalk64 || !symFunctionTableAccess64 || !symGetModuleBase64
        || !symGetLineFromAddr64)
    {
        Unload();
        return 0;
    }

    if (ntdll.Load(L"ntdll.dll"))
        ntQueryInformationThread = ntdll.GetFunction<NtQueryInformationThreadFunction>("NtQueryInformationThread");

    symCleanup = debugHelp.GetFunction<SymCleanupFunction>("SymCleanup");
    symSetOptions(SYMOPT_LOAD_LINES);

    WideString path(1200);
    SymbolSearchPath(path);
    char narrowPath[1200 * 2];
    narrowPath[0] = 0;
    WideCharToMultiByte(CP_ACP, 0, path.Str(), -1, narrowPath, sizeof narrowPath, nullptr, nullptr);
    if (!initialize(GetCurrentProcess(), narrowPath, TRUE))
    {
        Unload();
        return 0;
    }
    symInitialize = initialize;
    return 1;
}

void StackWalker::SymbolSearchPath(WideString& out)
{
    out.Assign(L"");
    wchar_t part[MAX_PATH];
    if (GetModuleFolder(nullptr, part) && part[0])
    {
        out.Append(part);
        out.Append(L";");
    }
    static const wchar_t* const variables[] = {L"_NT_SYMBOL_PATH", L"_NT_ALTERNATE_SYMBOL_PATH", L"SYSTEMROOT"};
    for (const wchar_t* variable : variables)
    {
        DWORD length = GetEnvironmentVariableW(variable, part, MAX_PATH);
        if (length > 0 && length < MAX_PATH)
        {
            out.Append(part);
            out.Append(L";");
        }
    }
    out.RemoveTrailingChar(L';');
}

int StackWalker::DescribeAddress(unsigned long long address, char* text, unsigned long long* symbolAddress,
                                 unsigned int* symbolSize, unsigned long long* displacement)
{
    if (!IsLoaded())
        return 0;
    HANDLE process = GetCurrentProcess();
    DWORD64 offset = 0;
    int found = 0;

    union
    {
        SYMBOL_INFO info;
        unsigned char room[sizeof(SYMBOL_INFO) + SymbolNameLength];
    } symbol;
    memset(&symbol, 0, sizeof symbol);
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol.info.MaxNameLen = SymbolNameLength - 64;
    if (symFromAddr(process, address, &offset, &symbol.info))
    {
        if (symbolAddress)
            *symbolAddress = symbol.info.Address & 0xFFFFFFFFull;
        if (symbolSize)
            *symbolSize = symbol.info.Size;
        if (text)
            _snprintf(text, DescribeTextLength, "%s", symbol.info.Name);
        found = 1;
    }
    else
    {
        union
        {
            IMAGEHLP_SYMBOL64 info;
            unsigned char room[sizeof(IMAGEHLP_SYMBOL64) + SymbolNameLength];
        } old;
        memset(&old, 0, sizeof old);
        old.info.SizeOfStruct = sizeof(IMAGEHLP_SYMBOL64);
        old.info.MaxNameLength = SymbolNameLength;
        offset = 0;
        if (symGetSymFromAddr64(process, address, &offset, &old.info))
        {
            if (symbolAddress)
                *symbolAddress = old.info.Address;
            if (symbolSize)
                *symbolSize = old.info.Size;
            if (text)
                _snprintf(text, DescribeTextLength, "%s", old.info.Name);
            found = 1;
        }
    }
    if (found)
    {
        if (text)
            text[DescribeTextLength - 1] = 0;
        if (displacement)
        {
            *displacement = offset;
            if (offset && text)
            {
                size_t used = strlen(text);
                _snprintf(text + used, DescribeTextLength - used, " - Offset: 0x%I64X", offset);
                text[DescribeTextLength - 1] = 0;
            }
        }
        return 1;
    }

    char moduleName[MAX_PATH];
    unsigned long long base = 0;
    if (!ModuleOfAddress(address, moduleName, &base))
        return 0;
    unsigned long long moduleOffset = address >= base ? address - base : address;
    if (symbolAddress)
        *symbolAddress = base;
    if (symbolSize)
        *symbolSize = 100;
    if (displacement)
        *displacement = moduleOffset;
    if (text)
    {
        if (moduleName[0])
            _snprintf(text, DescribeTextLength, "%s@0x%I64X", moduleName, moduleOffset);
        else
            _snprintf(text, DescribeTextLength, "0x%I64X@0x%I64X", moduleOffset, moduleOffset);
        text[DescribeTextLength - 1] = 0;
    }
    return 1;
}

int StackWalker::ModuleOfAddress(unsigned long long address, char* name, unsigned long long* base)
{
    if (!IsLoaded())
        return 0;
    IMAGEHLP_MODULE64 module;
    memset(&module, 0, sizeof module);
    module.SizeOfStruct = sizeof(IMAGEHLP_MODULE64);
    if (symGetModuleInfo64(GetCurrentProcess(), address, &module))
    {
        if (base)
            *base = module.BaseOfImage;
        if (name)
        {
            lstrcpynA(name, module.ModuleName, MAX_PATH);
        }
        return 1;
    }
    DWORD64 moduleBase = symGetModuleBase64(GetCurrentProcess(), address);
    if (!moduleBase)
        return 0;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(moduleBase)), path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return 0;
    if (base)
        *base = moduleBase;
    if (name)
    {
        const char* slash = strrchr(path, '\\');
        lstrcpynA(name, slash ? slash + 1 : path, MAX_PATH);
    }
    return 1;
}

int StackWalker::LineOfAddress(unsigned long long address, IMAGEHLP_LINE64* line, DWORD* displacement)
{
    if (!IsLoaded() || !line)
        return 0;
    memset(line, 0, sizeof *line);
    line->SizeOfStruct = sizeof(IMAGEHLP_LINE64);
    DWORD ignored = 0;
    return symGetLineFromAddr64(GetCurrentProcess(), address, displacement ? displacement : &ignored, line) ? 1 : 0;
}

void StackWalker::WriteStack(const CONTEXT* context, HANDLE process, HANDLE file)
{
    if (!IsLoaded() || !context)
        return;
    UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS);
    if (!process)
        process = GetCurrentProcess();

    // The walk updates the context it is given.
    CONTEXT walked = *context;
    STACKFRAME64 frame;
    memset(&frame, 0, sizeof frame);
    frame.AddrPC.Offset = walked.Eip;
    frame.AddrPC.Mode = AddrModeFlat;
    frame.AddrFrame.Offset = walked.Ebp;
    frame.AddrFrame.Mode = AddrModeFlat;

    static char symbolText[DescribeTextLength];
    static char moduleText[MAX_PATH];
    static char line[DescribeTextLength + 2 * MAX_PATH + 160];
    unsigned long long previousPc = 0;
    for (int frames = 0; frames < MaxFrames; ++frames)
    {
        if (!stackWalk64(IMAGE_FILE_MACHINE_I386, process, nullptr, &frame, &walked, nullptr,
                         symFunctionTableAccess64, symGetModuleBase64, nullptr))
            break;
        unsigned long long pc = frame.AddrPC.Offset;
        if (pc == previousPc)
            break;
        previousPc = pc;

        if (!DescribeAddress(pc, symbolText, nullptr, nullptr, nullptr))
        {
            if ((pc >> 32) == 0xFFFFFFFFull)
                pc &= 0xFFFFFFFFull;
            _snprintf(symbolText, sizeof symbolText, "0x%08I64X", pc);
            symbolText[sizeof symbolText - 1] = 0;
        }
        IMAGEHLP_LINE64 source;
        int haveLine = LineOfAddress(pc, &source, nullptr) && source.FileName;
        moduleText[0] = 0;
        if (!haveLine && !ModuleOfAddress(pc, moduleText, nullptr))
            moduleText[0] = 0;

        if (!(pc >= 0x7FFE0000ull && pc <= 0x7FFEFFFFull))
        {
            unsigned long long p1 = frame.Params[0] & 0xFFFFFFFFull, p2 = frame.Params[1] & 0xFFFFFFFFull,
                               p3 = frame.Params[2] & 0xFFFFFFFFull, p4 = frame.Params[3] & 0xFFFFFFFFull;
            int length;
            if (haveLine)
                length = _snprintf(line, sizeof line, "%s(0x%I64X,0x%I64X,0x%I64X,0x%I64X) - Line %lu in %s\r\n",
                                   symbolText, p1, p2, p3, p4, source.LineNumber, source.FileName);
            else if (moduleText[0])
                length = _snprintf(line, sizeof line, "%s:%s(0x%I64X,0x%I64X,0x%I64X,0x%I64X)\r\n", moduleText,
                                   symbolText, p1, p2, p3, p4);
            else
                length = _snprintf(line, sizeof line, "%s(0x%I64X,0x%I64X,0x%I64X,0x%I64X)\r\n", symbolText, p1,
                                   p2, p3, p4);
            if (length < 0 || length >= static_cast<int>(sizeof line))
            {
                line[sizeof line - 3] = '\r';
                line[sizeof line - 2] = '\n';
                line[sizeof line - 1] = 0;
                length = static_cast<int>(sizeof line) - 1;
            }
            DWORD written = 0;
            WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
        }
        if (frame.AddrReturn.Offset == 0)
            break;
    }
    SetErrorMode(previousMode);
}

namespace
{

// THREAD_BASIC_INFORMATION of NtQueryInformationThread (class 0).
struct ThreadBasicInformation
{
    LONG exitStatus;
    void* tebBaseAddress;
    void* clientProcess;
    void* clientThread;
    ULONG_PTR affinityMask;
    LONG priority;
    LONG basePriority;
};

// Copies the NUL-terminated narrow text at `address` of this process into
// `out` (`room` bytes with terminator), reading through the system so that a
// bad pointer only ends the copy.
void CopyForeignText(const void* address, char* out, unsigned int room)
{
    out[0] = 0;
    if (!address)
        return;
    SIZE_T got = 0;
    if (ReadProcessMemory(GetCurrentProcess(), address, out, room - 1, &got) && got == room - 1)
    {
        out[room - 1] = 0;
        return;
    }
    // The text may end just before an unreadable page: byte by byte.
    unsigned int i = 0;
    for (; i + 1 < room; ++i)
    {
        char ch = 0;
        if (!ReadProcessMemory(GetCurrentProcess(), static_cast<const char*>(address) + i, &ch, 1, &got) || got != 1)
            break;
        out[i] = ch;
        if (!ch)
            break;
    }
    out[i < room ? i : room - 1] = 0;
}

}   // namespace

BOOL CALLBACK StackWalker::MiniDumpCallback(PVOID context, const PMINIDUMP_CALLBACK_INPUT input,
                                            PMINIDUMP_CALLBACK_OUTPUT output)
{
    StackWalker* walker = static_cast<StackWalker*>(context);
    CrashRecordLists* lists = walker ? walker->callbackLists : nullptr;
    if (!lists || !input)
        return TRUE;
    if (input->CallbackType == ModuleCallback)
    {
        CrashModuleRecord* record = static_cast<CrashModuleRecord*>(lists->modules.Next());
        if (!record)
            return TRUE;
        const MINIDUMP_MODULE_CALLBACK& module = input->Module;
        if (module.FullPath)
            lstrcpynW(record->path, module.FullPath, MAX_PATH);
        record->imageBase = module.BaseOfImage;
        if ((record->imageBase >> 32) == 0xFFFFFFFFull)
            record->imageBase = 0;
        record->imageSize = module.SizeOfImage;
        record->checksum = module.CheckSum;
        record->timeStamp = module.TimeDateStamp;
        record->version = module.VersionInfo;
        lists->modules.Commit();
    }
    else if (input->CallbackType == ThreadCallback)
    {
        CrashThreadRecord* record = static_cast<CrashThreadRecord*>(lists->threads.Next());
        if (!record)
            return TRUE;
        const MINIDUMP_THREAD_CALLBACK& thread = input->Thread;
        record->threadId = thread.ThreadId;
        record->stackBase = thread.StackBase;
        record->stackEnd = thread.StackEnd;
        // Some dbghelp versions pass no thread handle; one of our own then
        // serves (opening a handle touches no heap of this process).
        HANDLE handle = thread.ThreadHandle;
        HANDLE opened = nullptr;
        if (!handle)
            handle = opened = OpenThread(THREAD_QUERY_INFORMATION, FALSE, thread.ThreadId);
        // The block's address from the thread's basic information first:
        // the segment registers of the callback's context are not always the
        // thread's own (Wine's dbghelp passes one selector for every thread),
        // and a selector of another thread names that thread's block.
        UINT_PTR block = 0;
        if (handle && walker->ntQueryInformationThread)
        {
            ThreadBasicInformation basic;
            memset(&basic, 0, sizeof basic);
            if (walker->ntQueryInformationThread(handle, 0, &basic, sizeof basic, nullptr) >= 0)
                block = reinterpret_cast<UINT_PTR>(basic.tebBaseAddress);
        }
        LDT_ENTRY entry;
        int haveSegments = (thread.Context.ContextFlags & CONTEXT_SEGMENTS) == CONTEXT_SEGMENTS;
        if (!block && handle && haveSegments && thread.Context.SegFs
            && GetThreadSelectorEntry(handle, thread.Context.SegFs, &entry))
            block = entry.BaseLow | (static_cast<UINT_PTR>(entry.HighWord.Bytes.BaseMid) << 16)
                    | (static_cast<UINT_PTR>(entry.HighWord.Bytes.BaseHi) << 24);
        if (block)
        {
            void* userPointer = nullptr;
            SIZE_T got = 0;
            if (ReadProcessMemory(GetCurrentProcess(), reinterpret_cast<const void*>(block + 0x14), &userPointer,
                                  sizeof userPointer, &got)
                && got == sizeof userPointer)
                CopyForeignText(userPointer, record->text, sizeof record->text);
        }
        if (handle && walker->ntQueryInformationThread)
        {
            ULONG start = 0;
            if (walker->ntQueryInformationThread(handle, 9, &start, sizeof start, nullptr) >= 0)
                record->startAddress = start;
        }
        if (opened)
            CloseHandle(opened);
        lists->threads.Commit();
    }
    return TRUE;
}

int StackWalker::WriteMiniDump(HANDLE file, DWORD threadId, EXCEPTION_POINTERS* exceptionPointers,
                               CrashRecordLists* lists)
{
    if (!miniDumpWriteDump)
        return 0;
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = threadId;
    exception.ExceptionPointers = exceptionPointers;
    exception.ClientPointers = FALSE;
    MINIDUMP_CALLBACK_INFORMATION callback;
    callback.CallbackRoutine = MiniDumpCallback;
    callback.CallbackParam = this;
    callbackLists = lists;
    BOOL written = miniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                     exceptionPointers ? &exception : nullptr, nullptr, &callback);
    callbackLists = nullptr;
    return written ? 1 : 0;
}
