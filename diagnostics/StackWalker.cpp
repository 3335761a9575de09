/*
 * Names code addresses, walks a crashed thread's stack and writes a minidump through dbghelp.dll,
 * loaded at run time. Load looks up the library's functions, starts its symbol handler and tells
 * it the modules; the lookups and the walk return 0 until that has succeeded. WriteStack asks
 * DescribeAddress, LineOfAddress and ModuleOfAddress about each frame and puts the answers
 * together in one report line. WriteMiniDump shares the thread to leave out with its callback
 * through a member, then has TrimThreadList mend the finished file. KeepLoaded turns later
 * unloading off for good.
 */
#include "diagnostics/StackWalker.h"

#include <string.h>

#include "diagnostics/ProcessSnapshot.h"
#include "diagnostics/ReportLine.h"
#include "foundation/VersionInfo.h"
#include "foundation/WideString.h"

StackWalker::StackWalker() : debugHelp(), keptLoaded(0), leftOutThread(0) {}

StackWalker::~StackWalker()
{
    Unload();
}

void StackWalker::ClearEntryPoints()
{
#define FOLVANE_DBGHELP_CLEAR(name) name = nullptr;
    FOLVANE_DBGHELP_FUNCTIONS(FOLVANE_DBGHELP_CLEAR)
    FOLVANE_DBGHELP_OPTIONAL_FUNCTIONS(FOLVANE_DBGHELP_CLEAR)
#undef FOLVANE_DBGHELP_CLEAR
    SymInitialize = nullptr;
}

// From here on Unload returns at once, also when the destructor calls it, so the function pointers
// stay set and the symbol handler stays open.
void StackWalker::KeepLoaded()
{
    keptLoaded = 1;
    // Pinned, the library is not unmapped by any FreeLibrary, ours included.
    HMODULE pinned = nullptr;
    // A module handle is the address the module is mapped at, so it can serve as the address to
    // find the module by.
    if (debugHelp.Handle())
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(debugHelp.Handle()), &pinned);
}

// The order matters: SymCleanup lies inside the library, so it runs before the pointers are
// cleared, and these are cleared before the library they point into is freed.
void StackWalker::Unload()
{
    if (keptLoaded)
        return;
    if (SymInitialize && SymCleanup)
        SymCleanup(GetCurrentProcess());
    ClearEntryPoints();
    debugHelp.Free();
}

// Starts from an unloaded state and ends either fully set up, with 1, or unloaded again, with 0. A
// missing optional function does not fail it.
int StackWalker::Load()
{
    Unload();
    if (!debugHelp.Load(L"dbghelp.dll"))
        return 0;
    // Kept in a local until the handler has started. Unload takes a set SymInitialize as the sign
    // that SymCleanup is due, so a failure before that point must leave the member null.
    auto initialize = debugHelp.GetFunction<decltype(&::SymInitialize)>("SymInitialize");
    int found = initialize != nullptr;
#define FOLVANE_DBGHELP_LOOKUP(name) name = debugHelp.GetFunction<decltype(&::name)>(#name);
// One missing function turns `found` to 0 and it stays 0; the remaining lookups still run.
#define FOLVANE_DBGHELP_REQUIRE(name)                                                                                  \
    FOLVANE_DBGHELP_LOOKUP(name)                                                                                       \
    found = found && name;
    FOLVANE_DBGHELP_FUNCTIONS(FOLVANE_DBGHELP_REQUIRE)
    FOLVANE_DBGHELP_OPTIONAL_FUNCTIONS(FOLVANE_DBGHELP_LOOKUP)
#undef FOLVANE_DBGHELP_REQUIRE
#undef FOLVANE_DBGHELP_LOOKUP
    if (!found)
    {
        Unload();
        return 0;
    }
    // Symbols are read when an address of their module is first asked for:
    // reading those of every module up front costs seconds.
    SymSetOptions(SYMOPT_LOAD_LINES | SYMOPT_DEFERRED_LOADS);

    WideString path(1200);
    SymbolSearchPath(path);
    // Two bytes for each wide character, since a double-byte ANSI code page can need both.
    char narrowPath[1200 * 2];
    narrowPath[0] = 0;
    WideCharToMultiByte(CP_ACP, 0, path.Str(), -1, narrowPath, sizeof narrowPath, nullptr, nullptr);
    // With SymLoadModuleExW the handler is told the modules from the
    // loader's own list; without it, it finds them itself.
    if (!initialize(GetCurrentProcess(), narrowPath, SymLoadModuleExW ? FALSE : TRUE))
    {
        Unload();
        return 0;
    }
    SymInitialize = initialize;
    // Holds its room only until Load returns. If Prepare fails, Load still succeeds, but no
    // modules are registered here.
    ProcessSnapshot snapshot;
    if (SymLoadModuleExW && snapshot.Prepare())
    {
        snapshot.TakeModules();
        RegisterModules(snapshot);
    }
    return 1;
}

// Can be called again with a newer snapshot: modules the handler already knows are passed over, so
// only the new ones are added.
void StackWalker::RegisterModules(const ProcessSnapshot& snapshot)
{
    if (!IsLoaded() || !SymLoadModuleExW)
        return;
    HANDLE process = GetCurrentProcess();
    for (unsigned int i = 0; i < snapshot.ModuleCount(); ++i)
    {
        const CrashModuleRecord& module = snapshot.Module(i);
        // A base of 0 cannot be registered as a place in memory: SymLoadModuleExW would take it as
        // a request to find the base itself.
        if (!module.imageBase || SymGetModuleBase64(process, module.imageBase))
            continue;
        // A module that cannot be registered is passed over without stopping the others.
        SymLoadModuleExW(process, nullptr, module.path, nullptr, module.imageBase, module.imageSize, nullptr, 0);
    }
}

// Builds a list parted by semicolons, the module folder before the environment's entries, since
// the handler searches in the order given.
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
        // 0 means unset or empty. A value that does not fit returns the size it needs, so one of
        // 300 characters gives 301 and is left out whole, not cut to a wrong path.
        if (length > 0 && length < MAX_PATH)
        {
            out.Append(part);
            out.Append(L";");
        }
    }
    out.RemoveTrailingChar(L';');
}

// Tries the newer symbol lookup, then the older one, then settles for module and offset. `text`
// must have room for DescribeTextLength bytes; any of the out pointers may be null. When it
// returns 0, none of them has been written.
int StackWalker::DescribeAddress(unsigned long long address, char* text, unsigned long long* symbolAddress,
                                 unsigned int* symbolSize, unsigned long long* displacement)
{
    if (!IsLoaded())
        return 0;
    HANDLE process = GetCurrentProcess();
    DWORD64 offset = 0;
    int found = 0;

    // The library writes the name past the end of the structure, so the union reserves the bytes
    // that follow it.
    union
    {
        SYMBOL_INFO info;
        unsigned char room[sizeof(SYMBOL_INFO) + SymbolNameLength];
    } symbol;
    memset(&symbol, 0, sizeof symbol);
    symbol.info.SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol.info.MaxNameLen = SymbolNameLength - 64;
    if (SymFromAddr(process, address, &offset, &symbol.info))
    {
        // Only the low 32 bits are kept, so a sign-extended 0xFFFFFFFF80401000 comes out as
        // 0x80401000.
        if (symbolAddress)
            *symbolAddress = symbol.info.Address & 0xFFFFFFFFull;
        if (symbolSize)
            *symbolSize = symbol.info.Size;
        if (text)
            ReportLine(text, DescribeTextLength).Text(symbol.info.Name);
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
        // The failed call may have left something in it.
        offset = 0;
        if (SymGetSymFromAddr64(process, address, &offset, &old.info))
        {
            if (symbolAddress)
                *symbolAddress = old.info.Address;
            if (symbolSize)
                *symbolSize = old.info.Size;
            if (text)
                ReportLine(text, DescribeTextLength).Text(old.info.Name);
            found = 1;
        }
    }
    if (found)
    {
        // The offset goes into the text only when the caller also asks for the displacement.
        // WriteStack passes null, so its lines carry the bare symbol name.
        if (displacement)
        {
            *displacement = offset;
            if (offset && text)
            {
                // Appends in place: the second ReportLine starts on the terminating zero and gets
                // only the room that is left.
                size_t used = strlen(text);
                ReportLine(text + used, static_cast<unsigned int>(DescribeTextLength - used))
                    .Text(" - Offset: 0x")
                    .Hex(offset);
            }
        }
        return 1;
    }

    char moduleName[MAX_PATH];
    unsigned long long base = 0;
    if (!ModuleOfAddress(address, moduleName, &base))
        return 0;
    // Guards the unsigned subtraction: base 0x400000 and address 0x401234 give 0x1234, while an
    // address below the base is passed on as it is.
    unsigned long long moduleOffset = address >= base ? address - base : address;
    if (symbolAddress)
        *symbolAddress = base;
    // There is no symbol to measure here, so the size is a fixed figure, not a measured one.
    if (symbolSize)
        *symbolSize = 100;
    if (displacement)
        *displacement = moduleOffset;
    if (text)
    {
        ReportLine out(text, DescribeTextLength);
        if (moduleName[0])
            out.Text(moduleName);
        else
            out.Text("0x").Hex(moduleOffset);
        out.Text("@0x").Hex(moduleOffset);
    }
    return 1;
}

// `name` must have room for MAX_PATH bytes; `name` and `base` may each be null. The symbol
// handler's record is asked first, then the loader, by the module's base.
int StackWalker::ModuleOfAddress(unsigned long long address, char* name, unsigned long long* base)
{
    if (!IsLoaded())
        return 0;
    IMAGEHLP_MODULE64 module;
    memset(&module, 0, sizeof module);
    module.SizeOfStruct = sizeof(IMAGEHLP_MODULE64);
    if (SymGetModuleInfo64(GetCurrentProcess(), address, &module))
    {
        if (base)
            *base = module.BaseOfImage;
        if (name)
        {
            lstrcpynA(name, module.ModuleName, MAX_PATH);
        }
        return 1;
    }
    DWORD64 moduleBase = SymGetModuleBase64(GetCurrentProcess(), address);
    if (!moduleBase)
        return 0;
    char path[MAX_PATH];
    DWORD length = GetModuleFileNameA(reinterpret_cast<HMODULE>(static_cast<UINT_PTR>(moduleBase)), path, MAX_PATH);
    // A length of MAX_PATH means the path was cut, which would give a wrong file name, so it
    // counts as a failure.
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

// The file name in `line` points to memory of the symbol handler, so it must be used or copied
// before the library is unloaded.
int StackWalker::LineOfAddress(unsigned long long address, IMAGEHLP_LINE64* line, DWORD* displacement)
{
    if (!IsLoaded() || !line)
        return 0;
    memset(line, 0, sizeof *line);
    line->SizeOfStruct = sizeof(IMAGEHLP_LINE64);
    DWORD ignored = 0;
    return SymGetLineFromAddr64(GetCurrentProcess(), address, displacement ? displacement : &ignored, line) ? 1 : 0;
}

unsigned int StackWalker::WriteStack(const CONTEXT* context, HANDLE process, HANDLE file)
{
    StackText out = {file, nullptr, 0, 0};
    return WriteStack(context, process, out);
}

// Writes to `target.file` when it is set, otherwise appends to `target.text`. Returns the number
// of lines put out, which can be lower than the number of frames walked.
unsigned int StackWalker::WriteStack(const CONTEXT* context, HANDLE process, StackText& target)
{
    if (!IsLoaded() || !context)
        return 0;
    unsigned int lines = 0;
    // Keeps the system from showing an error box while symbol files are opened. The mode belongs
    // to the whole process, so the loop is left by break, never by return, to reach the line that
    // restores it.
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

    // Static, so these large buffers take no room on a stack that may be nearly used up. Calls
    // share them and must not overlap.
    static char symbolText[DescribeTextLength];
    static char moduleText[MAX_PATH];
    static char line[DescribeTextLength + 2 * MAX_PATH + 160];
    unsigned long long previousPc = 0;
    for (int frames = 0; frames < MaxFrames; ++frames)
    {
        if (!StackWalk64(IMAGE_FILE_MACHINE_I386, process, nullptr, &frame, &walked, nullptr, SymFunctionTableAccess64,
                         SymGetModuleBase64, nullptr))
            break;
        unsigned long long pc = frame.AddrPC.Offset;
        // The same address twice in a row is taken as a walk that no longer advances; without this
        // it could repeat one line up to MaxFrames times.
        if (pc == previousPc)
            break;
        previousPc = pc;

        if (!DescribeAddress(pc, symbolText, nullptr, nullptr, nullptr))
        {
            // Drops the high half of a sign-extended address, so 0xFFFFFFFF80401000 is printed,
            // and looked up below, as 0x80401000.
            if ((pc >> 32) == 0xFFFFFFFFull)
                pc &= 0xFFFFFFFFull;
            ReportLine(symbolText, sizeof symbolText).Text("0x").Hex(pc, 8);
        }
        IMAGEHLP_LINE64 source;
        int haveLine = LineOfAddress(pc, &source, nullptr) && source.FileName;
        moduleText[0] = 0;
        // The module is looked up only for a frame without a source line, where it goes before the
        // symbol.
        if (!haveLine && !ModuleOfAddress(pc, moduleText, nullptr))
            moduleText[0] = 0;

        // Frames in this range are walked through but get no line and are not counted.
        if (!(pc >= 0x7FFE0000ull && pc <= 0x7FFEFFFFull))
        {
            unsigned long long p1 = frame.Params[0] & 0xFFFFFFFFull, p2 = frame.Params[1] & 0xFFFFFFFFull,
                               p3 = frame.Params[2] & 0xFFFFFFFFull, p4 = frame.Params[3] & 0xFFFFFFFFull;
            ReportLine out(line, sizeof line);
            if (!haveLine && moduleText[0])
                out.Text(moduleText).Text(":");
            out.Text(symbolText)
                .Text("(0x")
                .Hex(p1)
                .Text(",0x")
                .Hex(p2)
                .Text(",0x")
                .Hex(p3)
                .Text(",0x")
                .Hex(p4)
                .Text(")");
            if (haveLine)
                out.Text(" - Line ").Decimal(source.LineNumber).Text(" in ").Text(source.FileName);
            out.End();
            if (target.file)
            {
                out.WriteTo(target.file);
                ++lines;
            }
            else if (target.text && out.Length() <= target.room - target.length)
            {
                memcpy(target.text + target.length, out.Str(), out.Length());
                target.length += out.Length();
                ++lines;
            }
        }
        // Tested after the line is written, so the outermost frame, which has no caller, is still
        // reported.
        if (frame.AddrReturn.Offset == 0)
            break;
    }
    SetErrorMode(previousMode);
    return lines;
}

namespace
{

// The offset travels in the OVERLAPPED, so the read does not depend on where the file pointer
// stands. A short read counts as a failure.
int ReadAt(HANDLE file, DWORD offset, void* data, DWORD size)
{
    OVERLAPPED at = {};
    at.Offset = offset;
    DWORD done = 0;
    return ReadFile(file, data, size, &done, &at) && done == size ? 1 : 0;
}

}   // namespace

int StackWalker::TrimThreadList(HANDLE file)
{
    // Some dump writers (Wine's) size the thread list for every thread of
    // the process, the left-out ones too. A list stream longer than its
    // entries reads as one padded before its first entry (so LLVM's reader
    // takes it), and every entry is then read four bytes off. Unused whole
    // slots are cut off the stream; anything else stays as it was written.
    MINIDUMP_HEADER header;
    if (!ReadAt(file, 0, &header, sizeof header) || header.Signature != 0x504D444D)   // "MDMP"
        return 0;
    // The limit bounds the work when the header holds a senseless count.
    for (ULONG32 i = 0; i < header.NumberOfStreams && i < 256; ++i)
    {
        MINIDUMP_DIRECTORY entry;
        // The directory is an array of 12-byte entries: with the directory at 32, entry 2 lies at
        // 32 + 2 * 12 = 56.
        const DWORD entryAt = header.StreamDirectoryRva + i * sizeof entry;
        if (!ReadAt(file, entryAt, &entry, sizeof entry))
            return 0;
        ULONG32 count = 0;
        if (entry.StreamType != ThreadListStream || entry.Location.DataSize < sizeof count
            || !ReadAt(file, entry.Location.Rva, &count, sizeof count))
            continue;
        // Counted in 64 bits so that a large count cannot wrap. Three threads of 48 bytes use 4 +
        // 144 = 148: a stream of 196 has one spare slot and is cut to 148, one of 152 has 4 odd
        // bytes and is left alone.
        const unsigned long long used = sizeof count + static_cast<unsigned long long>(count) * sizeof(MINIDUMP_THREAD);
        if (used >= entry.Location.DataSize || (entry.Location.DataSize - used) % sizeof(MINIDUMP_THREAD) != 0)
            continue;
        // Only the size in the directory changes. The spare bytes stay in the file, so no other
        // stream moves and no offset needs mending.
        entry.Location.DataSize = static_cast<ULONG32>(used);
        OVERLAPPED at = {};
        at.Offset = entryAt;
        DWORD done = 0;
        if (!WriteFile(file, &entry, sizeof entry, &done, &at) || done != sizeof entry)
            return 0;
    }
    return 1;
}

BOOL CALLBACK StackWalker::MiniDumpCallback(PVOID context, const PMINIDUMP_CALLBACK_INPUT input,
                                            PMINIDUMP_CALLBACK_OUTPUT output)
{
    const StackWalker* walker = static_cast<const StackWalker*>(context);
    if (!walker || !input)
        return TRUE;
    // The thread writing the dump tells nothing about the crash: it is left
    // out whole. Only its stack would not do: some dump writers (Wine's)
    // then still list the stack's range with no memory in the file, and
    // readers refuse such a dump.
    if (input->CallbackType == IncludeThreadCallback)
        return input->IncludeThread.ThreadId != walker->leftOutThread ? TRUE : FALSE;
    // For a library that still reports the left-out thread here: with no flags set, nothing of it
    // is asked for.
    if (input->CallbackType == ThreadCallback && output && input->Thread.ThreadId == walker->leftOutThread)
        output->ThreadWriteFlags = 0;
    return TRUE;
}

// `file` must be open for reading as well as writing, because the thread list is read back
// afterwards. Returns 1 only when both the dump and the trimming succeed.
int StackWalker::WriteMiniDump(HANDLE file, DWORD threadId, EXCEPTION_POINTERS* exceptionPointers, DWORD leftOut)
{
    if (!MiniDumpWriteDump)
        return 0;
    MINIDUMP_EXCEPTION_INFORMATION exception;
    exception.ThreadId = threadId;
    exception.ExceptionPointers = exceptionPointers;
    // The exception pointers are addresses in this very process, which is dumping itself.
    exception.ClientPointers = FALSE;
    MINIDUMP_CALLBACK_INFORMATION callback;
    callback.CallbackRoutine = MiniDumpCallback;
    callback.CallbackParam = this;
    // Set before the call, since MiniDumpCallback reads it while the dump is being written.
    leftOutThread = leftOut;
    BOOL written = MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpNormal,
                                     exceptionPointers ? &exception : nullptr, nullptr, &callback);
    return written && TrimThreadList(file) ? 1 : 0;
}
