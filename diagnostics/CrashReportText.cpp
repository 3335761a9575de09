/*
 * Writes the text of a crash report to an open file, from the exception line and registers down to
 * the thread list. Prepare and MakeFixedText do ahead of time what could block after a fault, and
 * Write then puts the sections together in their order in the file. The stack comes from a symbol
 * walk on the worker or, when that gives nothing, from a raw scan. Most sections build their text
 * in the one `line` buffer, so a line must be written out before the next user of the buffer
 * starts. A failed write does not stop the report but makes the result 0.
 */
#include "diagnostics/CrashReportText.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "diagnostics/CrashWorker.h"
#include "diagnostics/ProcessSnapshot.h"
#include "diagnostics/ReportLine.h"
#include "diagnostics/StackScan.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/GuardedCall.h"
#include "foundation/OptionalApi.h"
#include "foundation/OsVersion.h"
#include "machine/OsInfo.h"
#include "machine/ProcessorInfo.h"
#include "store/LogFile.h"

namespace
{

struct ExceptionNameRow
{
    DWORD code;
    const char* name;
};

// ExceptionName searches this from the top; each code occurs once, so the order of the rows has no
// effect.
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

// The debug-help library run behind a guard: with unusual process states
// (a thousand threads) it has been seen to fault, which must cost only the
// part of the report it was asked for.
struct DescribeRequest
{
    StackWalker* walker;
    unsigned long long address;
    char* text;
};

// CallGuarded passes a single pointer, so the arguments travel in a DescribeRequest. The request
// and its text buffer belong to the caller and must last for the whole call.
int DescribeGuarded(void* userData)
{
    const DescribeRequest* request = static_cast<const DescribeRequest*>(userData);
    return request->walker->DescribeAddress(request->address, request->text, nullptr, nullptr, nullptr);
}

}   // namespace

// The walker, snapshot and log are held by reference and must outlive this object; CrashHandler
// declares them before its `text` member for that reason.
CrashReportText::CrashReportText(StackWalker& stackWalker, ProcessSnapshot& processSnapshot, LogFile& memoryLog)
    : walker(stackWalker), snapshot(processSnapshot), log(memoryLog), isNt(1), fixedLength(0), fixedClaimed(0),
      fixedMade(0), getDurationFormatEx(nullptr), walkText(nullptr), walkLength(0), walkPointers(nullptr), roomKept(0)
{
    fixedText[0] = 0;
    started.dwLowDateTime = started.dwHighDateTime = 0;
    line[0] = 0;
    symbol[0] = 0;
}

CrashReportText::~CrashReportText()
{
    // With `roomKept` set the room stays mapped, because a walk on a worker that did not end may
    // still write into it. The system takes it back when the process ends.
    if (walkText && !roomKept)
        VirtualFree(walkText, 0, MEM_RELEASE);
}

void CrashReportText::Prepare()
{
    // Decides the form of the thread ids and of the build number in the report.
    isNt = (OsVersion::FamilyCode() & OsVersionBits::NtFamily) ? 1 : 0;
    {
        OptionalApi api;
        FILETIME exitTime, kernelTime, userTime;
        // A start time of zero stands for unknown, and WriteUptime then leaves its line out.
        if (!api.GetProcessTimes(GetCurrentProcess(), &started, &exitTime, &kernelTime, &userTime))
            started.dwLowDateTime = started.dwHighDateTime = 0;
    }
    // Looked up now because another thread may hold the loader's lock after a fault. Where the
    // system lacks the function the pointer is null and WriteUptime formats the time itself.
    getDurationFormatEx =
        DynamicLibrary::LoadedFunction<GetDurationFormatExFunction>(L"kernel32.dll", "GetDurationFormatEx");
    // From the system, not the heap: the walk fills it while another thread
    // may hold the heap's lock.
    if (!walkText)
        walkText = static_cast<char*>(VirtualAlloc(nullptr, WalkTextRoom, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
}

// The first caller gets 1 and has to run MakeFixedText; later callers get 0 and must leave the
// texts alone. The exchange is atomic, so the worker's set-up and a crashing thread cannot both
// fill `fixedText`.
int CrashReportText::ClaimFixedText()
{
    return InterlockedCompareExchange(&fixedClaimed, 1, 0) == 0 ? 1 : 0;
}

// Run only by the thread whose side won ClaimFixedText. It uses strings that need the heap, which
// is why the worker does it before a crash where it can. The processor lines come first, then the
// system's name and version, then the platform line.
void CrashReportText::MakeFixedText()
{
    fixedLength = 0;
    fixedText[0] = 0;
    OSVERSIONINFOW version;
    ZeroMemory(&version, sizeof version);
    // GetVersionExW refuses a structure whose size is not filled in. If the call fails, the zeroed
    // numbers are printed and the service pack stays empty.
    version.dwOSVersionInfoSize = sizeof version;
    int haveVersion = GetVersionExW(&version) ? 1 : 0;

    {
        ProcessorInfo processors;
        WideString name, vendor, identifier;
        unsigned int mhz = 0;
        // Describe returning 0 ends the list, so the number of processors need not be known
        // beforehand.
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
            // Cleared so that a value Describe may not fill for the next processor is not carried
            // over from this one.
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
        // Outside the NT family the upper half of the build number repeats the version, so only
        // the lower 16 bits are printed there.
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

    // A 32-bit program on 64-bit Windows gives "x86 WOW64 Unicode"; the other parts appear only
    // where their test holds.
    AddFixed("%s%s Unicode%s%s%s\r\n", OsInfo::IsWow64(nullptr) ? "x86 WOW64" : "x86",
             OsInfo::IsX86OnArm64(nullptr) ? " WOW64-ARM" : "", OsInfo::IsWine() ? ", Wine" : "",
             OsInfo::IsReactOS() ? ", ReactOS" : "", OsInfo::IsWindowsSandbox() ? ", Windows Sandbox" : "");
    // Set last and interlocked, so that a thread which sees it set also finds the whole text and
    // its final length. Setting it earlier would let Write put out half-made lines.
    InterlockedExchange(&fixedMade, 1);
}

void CrashReportText::AddFixed(const char* format, ...)
{
    // One byte is kept for the terminator. The test also keeps the room computed below from
    // wrapping round to a huge unsigned number; once the buffer is full, further text is dropped.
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

void CrashReportText::AddFixedWide(const wchar_t* text)
{
    // Room of its own, not `line`: a worker given up in the middle of these
    // texts could go on while the crash writes the report through `line`.
    char converted[sizeof line];
    ReportLine out(converted, sizeof converted);
    // Passed through "%s" because a percent sign in a processor or system name would otherwise be
    // read as a format.
    AddFixed("%s", out.Wide(text).Str());
}

// An unlisted code gives the plain word "Exception"; the number itself is printed beside it by
// Write. The result is a constant string and must not be freed.
const char* CrashReportText::ExceptionName(DWORD code)
{
    for (const ExceptionNameRow& row : ExceptionNames)
    {
        if (row.code == code)
            return row.name;
    }
    return "Exception";
}

// Runs on the worker, under the guard in WalkTask. It relies on WalkStack having checked the
// context and the room, and returns the number of lines, while the number of bytes goes to
// `walkLength`.
int CrashReportText::RunWalk(void* parameter)
{
    CrashReportText* text = static_cast<CrashReportText*>(parameter);
    StackWalker::StackText out = {nullptr, text->walkText, WalkTextRoom, 0};
    // Zero until the walk has returned, so a fault in the middle leaves no length that covers
    // half-written text.
    text->walkLength = 0;
    unsigned int lines = text->walker.WriteStack(text->walkPointers->ContextRecord, nullptr, out);
    text->walkLength = out.length;
    return static_cast<int>(lines);
}

int CrashReportText::WalkTask(void* text)
{
    // A fault inside the library ends only the walk.
    int lines = 0;
    // A fault counts as no lines, which makes Write turn to the raw scan.
    return CallGuarded(RunWalk, text, &lines) ? lines : 0;
}

unsigned int CrashReportText::WalkStack(EXCEPTION_POINTERS* exceptionPointers, CrashWorker& worker)
{
    walkLength = 0;
    // These tests are the only ones before RunWalk uses the context and the room, so they have to
    // stay ahead of the task.
    if (!walkText || !walker.IsLoaded() || !exceptionPointers || !exceptionPointers->ContextRecord)
        return 0;
    walkPointers = exceptionPointers;
    // Not back in time: most likely waiting for a lock of a crashed thread;
    // the worker is given up, and with it the dump.
    int lines = 0;
    // `walkText` may be read only after Done; a worker that was given up could still be writing
    // into it.
    if (worker.Run(WalkTask, this, WalkWaitMs, 0, lines) != CrashWorker::Done)
        return 0;
    return lines > 0 ? static_cast<unsigned int>(lines) : 0;
}

// Stands in for the symbol walk. It needs the stack's lower and upper bounds, which it gets in one
// of two ways, depending on whether the crashed thread is the one running this.
void CrashReportText::ScanStack(HANDLE file, const CONTEXT& context, DWORD threadId)
{
    // The stack's bounds from the thread's own block.
    UINT_PTR limit = 0, top = 0;
    // The fs register leads to the running thread's own block, so it serves only when that thread
    // crashed. After a stack overflow the report runs on the worker, and the crashed thread's
    // bounds come from the snapshot.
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
                // In the snapshot's records `stackBase` is the lower bound and `stackEnd` the
                // upper one. If the thread is not listed, both bounds stay 0.
                limit = static_cast<UINT_PTR>(thread.stackBase);
                top = static_cast<UINT_PTR>(thread.stackEnd);
            }
        }
    }
    StackScan::Write(context, limit, top, snapshot, line, sizeof line, file);
}

// Writes text of any length through the fixed line buffer. A piece holds at most 511 characters
// and a terminator, so 1200 characters go out as 511, 511 and 178. Null or empty text writes
// nothing and counts as success.
int CrashReportText::WriteWide(HANDLE file, const wchar_t* text)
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
        // The step back for a surrogate needs a count above 1, so at least one character is used
        // up in each round and the loop comes to an end.
        text += count;
    }
    return whole;
}

// An uptime that cannot be worked out is left out and returns 1, since the report is still whole
// without it. Only a failed write gives 0.
int CrashReportText::WriteUptime(HANDLE file)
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
    // The clock may have been set back since the start; the unsigned difference would then be
    // enormous.
    if (to.QuadPart < from.QuadPart)
        return 1;
    // Whole milliseconds, as the time of day is counted.
    unsigned long long duration = (to.QuadPart - from.QuadPart) / 10000 * 10000;
    wchar_t text[128] = L"";
    if (!getDurationFormatEx || !getDurationFormatEx(nullptr, 0, nullptr, duration, nullptr, text, 128))
    {
        // File times count units of 100 nanoseconds, so a day is 864000000000 of them.
        const unsigned long long day = 24ull * 3600 * 10000000;
        FILETIME span;
        span.dwLowDateTime = static_cast<DWORD>(duration);
        span.dwHighDateTime = static_cast<DWORD>(duration >> 32);
        SYSTEMTIME calendar;
        text[0] = 0;
        // A span below one day, read as a file time, is a moment on the first day of that
        // calendar, so its clock fields are the elapsed time. For 754 seconds they are 0, 12 and
        // 34, and the picture becomes m:ss.
        if (duration < day && FileTimeToSystemTime(&span, &calendar))
        {
            const wchar_t* picture = calendar.wHour != 0 ? L"H:mm:ss" : calendar.wMinute != 0 ? L"m:ss" : L"s 'sec'";
            if (!GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &calendar, picture, text, 128))
                text[0] = 0;
        }
        // Reached for a day or more, or when the formatting above failed. Hours are not wrapped at
        // 24: 90061 seconds give 25 hours, 1 minute and 1 second.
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
    // `line` can be used again here because the fallback's text has already been copied into
    // `text`.
    ReportLine out(line, sizeof line);
    return out.Text("\r\nProcess Uptime: ").Wide(text).End().WriteTo(file);
}

// Expects the snapshot to have been taken already, as WriteReport does. `threadId` is the crashed
// thread, which need not be the caller, and `symbols` is 0 when the debug-help library is not
// ready. The exception pointers or either part of them may be null, which drops the sections that
// need them.
int CrashReportText::Write(HANDLE file, EXCEPTION_POINTERS* exceptionPointers, DWORD threadId, int symbols,
                           CrashWorker& worker)
{
    int whole = 1;
    ReportLine out(line, sizeof line);
    const EXCEPTION_RECORD* exception = exceptionPointers ? exceptionPointers->ExceptionRecord : nullptr;
    const CONTEXT* context = exceptionPointers ? exceptionPointers->ContextRecord : nullptr;
    if (exception)
    {
        DWORD code = exception->ExceptionCode;
        // A breakpoint, for example, reads "Breakpoint [0x80000003] at 0x10001000 in Thread 4321."
        out.Clear().Text(ExceptionName(code)).Text(" [0x").Hex(code, 8).Text("] at 0x");
        out.Hex(reinterpret_cast<UINT_PTR>(exception->ExceptionAddress), 8).Text(" in Thread ");
        // The same form as in the thread list below, so that the crashed thread can be found
        // there.
        if (isNt)
            out.Decimal(threadId);
        else
            out.Text("0x").Hex(threadId, 8);
        whole &= out.Text(".").End().WriteTo(file);
        // The parameter count matters: RouteSegmentationSignal raises this same code with no
        // parameters, and the two values would then mean nothing.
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

    // WriteFile can succeed with fewer bytes than asked, so the count is compared too.
    DWORD written = 0;
    // Lines that a set-up stuck in the middle of them left cut are not written.
    if (fixedMade && fixedLength)
        whole &= WriteFile(file, fixedText, fixedLength, &written, nullptr) && written == fixedLength;
    whole &= WriteUptime(file);

    if (context)
    {
        whole &= out.Clear().Text("\r\nStack:").End().WriteTo(file);
        // Without symbols the worker is not asked at all. A result of 0 covers a missing room, a
        // fault and a walk that took too long alike.
        if (symbols && WalkStack(exceptionPointers, worker))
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

    if (!log.MemoryText().IsEmpty())
    {
        whole &= out.Clear().Text("\r\nLog:").End().WriteTo(file);
        whole &= WriteWide(file, log.MemoryText().Str());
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
            // Both stay empty if the time cannot be converted, and the module's row is written all
            // the same.
            char date[32] = "", time[32] = "";
            // The stamp counts seconds from 1970 and a file time counts from 1601, which is
            // 11644473600 seconds earlier. A stamp of 0 thus becomes 116444736000000000 units, the
            // first moment of 1970 in UTC.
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
            // Each 32-bit half of a version packs two numbers, the higher one first: 0x00060002 is
            // 6 and then 2.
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
            // The buffer is shared by all rows, so it is emptied first; otherwise a thread without
            // a description could show the name of the one before.
            symbol[0] = 0;
            DescribeRequest request = {&walker, thread.startAddress, symbol};
            int described = 0;
            // The order of the tests keeps the library from being called without symbols or
            // without an address. After a fault or a failure, whatever was partly written is
            // thrown away and the row goes out without a name.
            if (!symbols || !thread.startAddress || !CallGuarded(DescribeGuarded, &request, &described) || !described)
                symbol[0] = 0;
            out.Clear();
            if (isNt)
                out.Decimal(thread.threadId, 8, 0, 1).Text("   0x");
            else
                out.Text("0x").Hex(thread.threadId, 8).Text(" 0x");
            // Cut to 32 bits so that the bounds fit their eight-digit columns.
            out.Hex(thread.stackBase & 0xFFFFFFFFu, 8).Text(" 0x").Hex(thread.stackEnd & 0xFFFFFFFFu, 8);
            out.Text(" 0x").Hex(thread.startAddress, 8).Text(" ").Text(symbol).Text(" ").Text(thread.text);
            whole &= out.End().WriteTo(file);
        }
    }
    return whole;
}
