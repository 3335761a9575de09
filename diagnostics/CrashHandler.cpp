#include "diagnostics/CrashHandler.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "diagnostics/ErrorReportingLib.h"
#include "machine/OsInfo.h"
#include "diagnostics/ProblemReport.h"
#include "machine/ProcessorInfo.h"
#include "foundation/OptionalApi.h"
#include "foundation/PathName.h"
#include "foundation/TimeFormat.h"
#include "foundation/VersionInfo.h"
#include "foundation/WorkerThread.h"

volatile LONG reportInProgress = 0;

namespace
{

// The process's one handler, for the filter, which the system calls without
// a context.
CrashHandler* installedHandler = nullptr;

const DWORD StackOverflowCode = 0xC00000FD;

struct ExceptionNameRow
{
    DWORD code;
    const char* name;
};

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

// The position just after the last backslash of `path`, or 0 without one.
int NameStart(const wchar_t* path)
{
    int start = 0;
    for (int i = 0; path[i]; ++i)
    {
        if (path[i] == L'\\')
            start = i + 1;
    }
    return start;
}

// Cuts the extension of the file name that starts at `nameStart`.
void CutExtension(WideString& path, int nameStart)
{
    int dot = -1;
    for (int i = nameStart; i < path.Length(); ++i)
    {
        if (path.GetAt(i) == L'.')
            dot = i;
    }
    if (dot >= 0)
        path.Truncate(dot);
}

}   // namespace

CrashHandler::CrashHandler(unsigned int options)
    : reportHost(), reportPath(), productName(), reportTag(), iconId(0), stackWalker(), memoryLog(), records(),
      dumpPointers(nullptr), dumpThreadId(0), dumpFile(nullptr)
{
    lastErrorText[0] = 0;
    line[0] = 0;
    narrow[0] = 0;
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
    stackWalker.Unload();
    if (installedHandler == this)
    {
        SetUnhandledExceptionFilter(nullptr);
        installedHandler = nullptr;
    }
}

void CrashHandler::Install(int on)
{
    if (on == 1)
    {
        installedHandler = this;
        SetUnhandledExceptionFilter(Filter);
    }
    else
    {
        SetUnhandledExceptionFilter(nullptr);
        if (installedHandler == this)
            installedHandler = nullptr;
    }
}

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
}

const char* CrashHandler::ExceptionName(DWORD code)
{
    for (const ExceptionNameRow& row : ExceptionNames)
    {
        if (row.code == code)
            return row.name;
    }
    return "Exception";
}

LONG WINAPI CrashHandler::Filter(EXCEPTION_POINTERS* exceptionPointers)
{
    // Exactly one thread gets past this test, however many crash at once.
    if (InterlockedCompareExchange(&reportInProgress, 1, 0) != 0)
        return EXCEPTION_CONTINUE_SEARCH;
    CrashHandler* handler = installedHandler;
    if (!handler)
        return EXCEPTION_CONTINUE_SEARCH;

    int result;
    if (exceptionPointers && exceptionPointers->ExceptionRecord
        && exceptionPointers->ExceptionRecord->ExceptionCode == StackOverflowCode)
    {
        // Almost no stack is left on this thread: the report is written by a
        // thread with a stack of its own while this one waits.
        DeferredReport job = {handler, exceptionPointers, GetCurrentThreadId(), 1};
        HANDLE thread = CreateThread(nullptr, 1024 * 1024, DeferredReportThread, &job, 0, nullptr);
        if (thread)
        {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        result = job.result;
    }
    else
    {
        result = handler->WriteReport(exceptionPointers, 1);
    }
    return result != 1 ? EXCEPTION_EXECUTE_HANDLER : EXCEPTION_CONTINUE_SEARCH;
}

DWORD WINAPI CrashHandler::DeferredReportThread(void* parameter)
{
    DeferredReport* job = static_cast<DeferredReport*>(parameter);
    job->result = job->handler->WriteReport(job->exceptionPointers, 1, job->threadId);
    if (job->result == 1)
    {
        // The system's own handling would run on the exhausted stack of the
        // crashing thread and could fault again before it ends the process;
        // the process ends here with the exception's code instead.
        TerminateProcess(GetCurrentProcess(), job->exceptionPointers->ExceptionRecord->ExceptionCode);
    }
    return 0;
}

void CrashHandler::CrashFileNames(const wchar_t* programPath, const wchar_t* tempFolder, const wchar_t* suffix,
                                  WideString& primary, WideString& fallback)
{
    const wchar_t* program = programPath && programPath[0] ? programPath : L"MiniDump";
    primary.Assign(program);
    CutExtension(primary, NameStart(primary.Str()));

    int nameStart = NameStart(program);
    fallback.Assign(tempFolder ? tempFolder : L"");
    int fallbackNameStart = fallback.Length();
    fallback.Append(nameStart > 0 ? program + nameStart : L"MiniDump");
    CutExtension(fallback, fallbackNameStart);

    primary.Append(suffix);
    fallback.Append(suffix);
}

HANDLE CrashHandler::CreateCrashFile(const WideString& primary, const WideString& fallback, WideString& used)
{
    const WideString* candidates[] = {&primary, &fallback};
    for (const WideString* candidate : candidates)
    {
        used.Assign(*candidate);
        HANDLE file = CreateFileW(candidate->Str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
            return file;
    }
    return nullptr;
}

int CrashHandler::DumpRoutine(void* context, unsigned int value)
{
    CrashHandler* handler = static_cast<CrashHandler*>(context);
    return handler->stackWalker.WriteMiniDump(handler->dumpFile, handler->dumpThreadId, handler->dumpPointers,
                                              &handler->records);
}

void CrashHandler::Emit(HANDLE file, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    int length = _vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length < 0 || length >= static_cast<int>(sizeof line))
    {
        line[sizeof line - 1] = 0;
        length = static_cast<int>(strlen(line));
    }
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(length), &written, nullptr);
}

void CrashHandler::EmitText(HANDLE file, const wchar_t* text)
{
    int length = WideCharToMultiByte(CP_ACP, 0, text, -1, narrow, sizeof narrow, nullptr, nullptr);
    if (length <= 1)
        return;
    DWORD written = 0;
    WriteFile(file, narrow, static_cast<DWORD>(length - 1), &written, nullptr);
}

int CrashHandler::WriteReport(EXCEPTION_POINTERS* exceptionPointers, int writeDump, DWORD threadId)
{
    if (!threadId)
        threadId = GetCurrentThreadId();

    wchar_t programPath[MAX_PATH] = L"";
    if (!GetModuleFileNameW(nullptr, programPath, MAX_PATH))
        programPath[0] = 0;
    wchar_t tempFolder[520] = L"";
    if (!GetTempPathW(520, tempFolder))
        tempFolder[0] = 0;
    WideString dumpPrimary, dumpFallback, textPrimary, textFallback;
    CrashFileNames(programPath, tempFolder, L"_Debug.dmp", dumpPrimary, dumpFallback);
    CrashFileNames(programPath, tempFolder, L"_Debug.txt", textPrimary, textFallback);
    WideString dumpPath, textPath;

    stackWalker.Load();
    ErrorReportingLib errorReporting;

    if (writeDump == 1)
    {
        HANDLE file = CreateCrashFile(dumpPrimary, dumpFallback, dumpPath);
        if (file)
        {
            errorReporting.RegisterFile(dumpPath.Str());
            if (stackWalker.CanWriteMiniDump())
            {
                // Room for every record before the other threads are
                // suspended: the callback must not touch the process heap.
                records.modules.Reserve(ReservedRecords);
                records.threads.Reserve(ReservedRecords);
                dumpFile = file;
                dumpPointers = exceptionPointers;
                dumpThreadId = threadId;
                WorkerThread worker;
                if (worker.Start(DumpRoutine, this, 0))
                {
                    // A plain wait: pumping messages here could re-enter a
                    // window of the crashed program.
                    WaitForSingleObject(worker.Finished(), DumpWaitMs);
                }
                dumpFile = nullptr;
            }
            CloseHandle(file);
        }
    }
    else
    {
        dumpPath.Assign(L"");
    }

    HANDLE text = CreateCrashFile(textPrimary, textFallback, textPath);
    if (text)
    {
        errorReporting.RegisterFile(textPath.Str());
        WriteSections(text, exceptionPointers, threadId);
        CloseHandle(text);
    }

    stackWalker.Unload();
    ProblemReport report(iconId, reportHost, reportPath, productName, reportTag);
    int result = report.Offer(dumpPath, textPath);

    records.modules.Free();
    records.threads.Free();
    return result;
}

void CrashHandler::WriteSections(HANDLE file, EXCEPTION_POINTERS* exceptionPointers, DWORD threadId)
{
    OSVERSIONINFOW version;
    ZeroMemory(&version, sizeof version);
    version.dwOSVersionInfoSize = sizeof version;
    int haveVersion = GetVersionExW(&version) ? 1 : 0;
    int isNt = haveVersion && version.dwPlatformId == VER_PLATFORM_WIN32_NT;

    const EXCEPTION_RECORD* exception = exceptionPointers ? exceptionPointers->ExceptionRecord : nullptr;
    const CONTEXT* context = exceptionPointers ? exceptionPointers->ContextRecord : nullptr;
    if (exception)
    {
        DWORD code = exception->ExceptionCode;
        unsigned int address = static_cast<unsigned int>(reinterpret_cast<UINT_PTR>(exception->ExceptionAddress));
        Emit(file, isNt ? "%s [0x%08X] at 0x%08X in Thread %u.\r\n" : "%s [0x%08X] at 0x%08X in Thread 0x%08X.\r\n",
             ExceptionName(code), static_cast<unsigned int>(code), address, static_cast<unsigned int>(threadId));
        if (code == 0xC0000005 && exception->NumberParameters >= 2)
            Emit(file, "%s location 0x%08X.\r\n", exception->ExceptionInformation[0] ? "Write to" : "Read from",
                 static_cast<unsigned int>(exception->ExceptionInformation[1]));
    }
    if (context)
    {
        // Segment registers are 16 bits wide; the context's upper bits are
        // not defined.
        Emit(file, "\r\nEAX=0x%08X, CS=0x%04X, EIP=0x%08X, Flags=0x%08X\r\n", static_cast<unsigned int>(context->Eax),
             static_cast<unsigned int>(context->SegCs & 0xFFFF), static_cast<unsigned int>(context->Eip),
             static_cast<unsigned int>(context->EFlags));
        Emit(file, "EBX=0x%08X, SS=0x%04X, ESP=0x%08X, EBP=0x%08X\r\n", static_cast<unsigned int>(context->Ebx),
             static_cast<unsigned int>(context->SegSs & 0xFFFF), static_cast<unsigned int>(context->Esp),
             static_cast<unsigned int>(context->Ebp));
        Emit(file, "ECX=0x%08X, DS=0x%04X, ESI=0x%08X, FS=0x%04X\r\n", static_cast<unsigned int>(context->Ecx),
             static_cast<unsigned int>(context->SegDs & 0xFFFF), static_cast<unsigned int>(context->Esi),
             static_cast<unsigned int>(context->SegFs & 0xFFFF));
        Emit(file, "EDX=0x%08X, ES=0x%04X, EDI=0x%08X, GS=0x%04X\r\n", static_cast<unsigned int>(context->Edx),
             static_cast<unsigned int>(context->SegEs & 0xFFFF), static_cast<unsigned int>(context->Edi),
             static_cast<unsigned int>(context->SegGs & 0xFFFF));
    }

    {
        ProcessorInfo processors;
        WideString name, vendor, identifier;
        unsigned int mhz = 0;
        for (unsigned int index = 0; processors.Describe(index, &name, &vendor, &identifier, &mhz); ++index)
        {
            name.TrimLeft();
            Emit(file, "\r\n");
            EmitText(file, name.Str());
            Emit(file, " ");
            EmitText(file, vendor.Str());
            Emit(file, " ");
            EmitText(file, identifier.Str());
            Emit(file, " %u Mhz", mhz);
            identifier.Assign(L"");
            mhz = 0;
        }
    }

    {
        WideString osName;
        OsInfo::Describe(OsInfo::FullCode(), osName);
        Emit(file, "\r\n");
        EmitText(file, osName.Str());
        const wchar_t* servicePack = haveVersion ? version.szCSDVersion : L"";
        if (isNt)
            Emit(file, " [%u.%u] Build %u.%u ", static_cast<unsigned int>(version.dwMajorVersion),
                 static_cast<unsigned int>(version.dwMinorVersion), static_cast<unsigned int>(version.dwBuildNumber),
                 static_cast<unsigned int>(OsInfo::UpdateBuildRevision()));
        else
            Emit(file, " [%u.%u] Build %u ", static_cast<unsigned int>(version.dwMajorVersion),
                 static_cast<unsigned int>(version.dwMinorVersion),
                 static_cast<unsigned int>(version.dwBuildNumber & 0xFFFF));
        EmitText(file, servicePack);
        Emit(file, "\r\n");
    }

    Emit(file, "%s%s Unicode%s%s%s\r\n", OsInfo::IsWow64(nullptr) ? "x86 WOW64" : "x86",
         OsInfo::IsX86OnArm64(nullptr) ? " WOW64-ARM" : "", OsInfo::IsWine() ? ", Wine" : "",
         OsInfo::IsReactOS() ? ", ReactOS" : "", OsInfo::IsWindowsSandbox() ? ", Windows Sandbox" : "");

    {
        OptionalApi api;
        FILETIME creation, exitTime, kernelTime, userTime;
        SYSTEMTIME started, now;
        if (api.GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernelTime, &userTime)
            && FileTimeToSystemTime(&creation, &started) && GetTime(&now, nullptr, 1, 0))
        {
            unsigned long long duration = TimeDifference(started, now, nullptr);
            WideString uptime;
            FormatDuration(uptime, duration, nullptr, 0, nullptr);
            Emit(file, "\r\nProcess Uptime: ");
            EmitText(file, uptime.Str());
            Emit(file, "\r\n");
        }
    }

    if (context && stackWalker.IsLoaded())
    {
        Emit(file, "\r\nStack:\r\n");
        stackWalker.WriteStack(context, nullptr, file);
    }

    if (!memoryLog.MemoryText().IsEmpty())
    {
        Emit(file, "\r\nLog:\r\n");
        EmitText(file, memoryLog.MemoryText().Str());
    }

    if (records.modules.Count())
    {
        Emit(file, "\r\nModuleList:\r\n");
        Emit(file, "    Size TimeStamp                      Checksum   ImageBase  Versions\r\n");
        for (unsigned int i = 0; i < records.modules.Count(); ++i)
        {
            const CrashModuleRecord* module = static_cast<const CrashModuleRecord*>(records.modules.At(i));
            char date[32] = "", time[32] = "";
            unsigned long long ticks = (static_cast<unsigned long long>(module->timeStamp) + 11644473600ull) * 10000000ull;
            FILETIME utc, local;
            utc.dwLowDateTime = static_cast<DWORD>(ticks);
            utc.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
            SYSTEMTIME parts;
            if (FileTimeToLocalFileTime(&utc, &local) && FileTimeToSystemTime(&local, &parts))
            {
                _snprintf(date, sizeof date, "%2u.%02u.%04u", parts.wDay, parts.wMonth, parts.wYear);
                _snprintf(time, sizeof time, "%2u:%02u:%02u", parts.wHour, parts.wMinute, parts.wSecond);
                date[sizeof date - 1] = 0;
                time[sizeof time - 1] = 0;
            }
            const VS_FIXEDFILEINFO& v = module->version;
            Emit(file, "%8u 0x%08X %10.10s %8.8s 0x%08X 0x%08I64X %4d.%04d.%05d.%06d %4d.%04d.%05d.%06d - ",
                 module->imageSize, module->timeStamp, date, time, module->checksum, module->imageBase,
                 static_cast<int>(HIWORD(v.dwFileVersionMS)), static_cast<int>(LOWORD(v.dwFileVersionMS)),
                 static_cast<int>(HIWORD(v.dwFileVersionLS)), static_cast<int>(LOWORD(v.dwFileVersionLS)),
                 static_cast<int>(HIWORD(v.dwProductVersionMS)), static_cast<int>(LOWORD(v.dwProductVersionMS)),
                 static_cast<int>(HIWORD(v.dwProductVersionLS)), static_cast<int>(LOWORD(v.dwProductVersionLS)));
            EmitText(file, module->path);
            Emit(file, "\r\n");
        }
    }

    if (records.threads.Count())
    {
        Emit(file, "\r\nThreadList:\r\n");
        Emit(file, "Id         StackBase  StackEnd   StartAddress\r\n");
        for (unsigned int i = 0; i < records.threads.Count(); ++i)
        {
            const CrashThreadRecord* thread = static_cast<const CrashThreadRecord*>(records.threads.At(i));
            static char symbol[StackWalker::DescribeTextLength];
            symbol[0] = 0;
            if (!thread->startAddress || !stackWalker.DescribeAddress(thread->startAddress, symbol, nullptr, nullptr,
                                                                        nullptr))
                symbol[0] = 0;
            Emit(file, isNt ? "%-8u   0x%08X 0x%08X 0x%08X %s %s\r\n" : "0x%08X 0x%08X 0x%08X 0x%08X %s %s\r\n",
                 thread->threadId, static_cast<unsigned int>(thread->stackBase),
                 static_cast<unsigned int>(thread->stackEnd), thread->startAddress, symbol, thread->text);
        }
    }
}
