#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>
#include <tlhelp32.h>

#include <algorithm>
#include <new>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "diagnostics/CrashHandler.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

namespace
{

// Cuts the running test program's path after its last backslash and appends `name`, so the result
// doesn't depend on the current directory.
std::wstring BesideTests(const wchar_t* name)
{
    wchar_t path[MAX_PATH];
    DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring folder(path, length);
    folder.resize(folder.find_last_of(L'\\') + 1);
    return folder + name;
}

// The -1 makes the conversion include the terminating null in its length, hence length - 1
// characters are kept: "abc" converts to 4 bytes and gives a string of 3. Text too long for the
// buffer makes the conversion return 0, and the result is then empty rather than cut.
std::string Narrow(const std::wstring& text)
{
    char buffer[1024];
    int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return length > 0 ? std::string(buffer, length - 1) : std::string();
}

// Eight digits with leading zeros, so 5 becomes "0x00000005" and failure messages line up with the
// codes in the tables.
std::string Hex8(unsigned int value)
{
    char text[16];
    wsprintfA(text, "0x%08X", value);
    return text;
}

// One run of the crash probe from its own folder, with a temporary folder of
// its own.
struct ProbeRun
{
    std::wstring folder;   // where the probe's copy lies
    std::wstring exe;      // its full path
    std::wstring temp;     // its TEMP folder, with trailing backslash
    // Stays STILL_ACTIVE if the probe was never started, a value that none of the tests expects.
    DWORD exitCode = STILL_ACTIVE;
    // Read from the file the probe writes before it crashes; 0 means that no id was read.
    DWORD firstThread = 0;   // the crashing thread(s) the probe named
    DWORD secondThread = 0;

    // Cuts at the last dot of the whole path, so `exe` must have an extension, or a dot in a
    // folder name would be taken instead. "C:\My.Tools\Probe.v2.exe" with "_Debug.txt" gives
    // "C:\My.Tools\Probe.v2_Debug.txt".
    std::wstring Beside(const wchar_t* suffix) const
    {
        std::wstring base = exe.substr(0, exe.find_last_of(L'.'));
        return base + suffix;
    }
    // The same name rule as Beside, applied to the bare file name and put below `temp`. The name
    // is taken out first, so no part of the program's folder can reach the result.
    std::wstring InTemp(const wchar_t* suffix) const
    {
        std::wstring name = exe.substr(exe.find_last_of(L'\\') + 1);
        return temp + name.substr(0, name.find_last_of(L'.')) + suffix;
    }
};

// Copies the probe to `subFolder`\`exeName` below a fresh test folder and runs
// it with `command`; `prepare` runs after the copy and before the start. With
// `shortTemp` the temporary folder has a long name and is given to the probe
// in its short 8.3 form, as GetTempPathW often gives it on Windows.
bool RunProbe(const wchar_t* command, const wchar_t* subFolder, const wchar_t* exeName, ProbeRun& run,
              void (*prepare)(const ProbeRun&) = nullptr, DWORD waitMs = 120000, const wchar_t* extraVariable = nullptr,
              bool shortTemp = false)
{
    std::wstring root = support::MakeTestFolder(L"Crash");
    if (root.empty())
        return false;
    run.folder = root + L"\\" + subFolder;
    run.temp = root + (shortTemp ? L"\\temporary files\\" : L"\\temp\\");
    if (!support::MakeFolders(run.folder) || !support::MakeFolders(run.temp))
        return false;
    if (shortTemp)
    {
        wchar_t shortPath[MAX_PATH];
        const DWORD length = GetShortPathNameW(run.temp.c_str(), shortPath, MAX_PATH);
        if (length == 0 || length >= MAX_PATH)
            return false;
        run.temp.assign(shortPath, length);
    }
    run.exe = run.folder + L"\\" + exeName;
    if (!CopyFileW(BesideTests(L"CrashProbe.exe").c_str(), run.exe.c_str(), FALSE))
        return false;
    if (prepare)
        prepare(run);

    // The environment of this process with TEMP and TMP replaced.
    std::vector<wchar_t> environment;
    wchar_t* block = GetEnvironmentStringsW();
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1)
    {
        if (!_wcsnicmp(entry, L"TEMP=", 5) || !_wcsnicmp(entry, L"TMP=", 4))
            continue;
        if (extraVariable && !_wcsnicmp(entry, extraVariable, wcschr(extraVariable, L'=') - extraVariable + 1))
            continue;
        environment.insert(environment.end(), entry, entry + wcslen(entry) + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const wchar_t* name : {L"TEMP=", L"TMP="})
    {
        std::wstring entry = std::wstring(name) + run.temp;
        environment.insert(environment.end(), entry.c_str(), entry.c_str() + entry.size() + 1);
    }
    if (extraVariable)
        environment.insert(environment.end(), extraVariable, extraVariable + wcslen(extraVariable) + 1);
    environment.push_back(0);

    std::wstring commandLine = L"\"" + run.exe + L"\" " + command;
    std::vector<wchar_t> line(commandLine.begin(), commandLine.end());
    line.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(run.exe.c_str(), line.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, environment.data(), run.folder.c_str(), &startup,
                        &process))
        return false;
    // Generous: a hang (a dump thread that never ends, a debugger started by
    // the system) shows as a time-out rather than a stuck test run.
    if (WaitForSingleObject(process.hProcess, waitMs) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, 10000);
    GetExitCodeProcess(process.hProcess, &run.exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    std::string ids;
    if (support::ReadFileBytes(run.exe + L".ids", ids))
    {
        unsigned long first = 0, second = 0;
        sscanf(ids.c_str(), "%lu %lu", &first, &second);
        run.firstThread = first;
        run.secondThread = second;
    }
    return true;
}

// Whether the read succeeded is not reported, so callers judge by the content: they test for
// emptiness, or for text that must be there.
std::string ReadText(const std::wstring& path)
{
    std::string bytes;
    support::ReadFileBytes(path, bytes);
    return bytes;
}

// The search goes on one character after each hit, so overlapping hits count separately: "aa" is
// found twice in "aaa".
int CountOf(const std::string& text, const std::string& piece)
{
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// Copies the bytes instead of casting the pointer, because an offset in a dump need not be aligned
// for T. A read that would pass the end gives zero, so a cut dump makes comparisons fail instead
// of reading outside the string.
template <typename T> T Read(const std::string& bytes, size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= bytes.size())
        memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// A minidump's header and stream directory: "MDMP", version 0xA793, and a
// directory of (type, size, offset) triples inside the file.
struct DumpStreams
{
    // Set as the last step of ParseDump. A dump rejected half way may already have entries in
    // `streams`, so test this before using them.
    bool valid = false;
    std::vector<std::pair<unsigned int, std::pair<unsigned int, unsigned int>>> streams;   // type, (size, rva)

    // Gives the first stream of that type. When there is none, `size` and `rva` keep their earlier
    // values, so the result must be checked before they are used.
    bool Find(unsigned int type, unsigned int& size, unsigned int& rva) const
    {
        for (const auto& stream : streams)
        {
            if (stream.first == type)
            {
                size = stream.second.first;
                rva = stream.second.second;
                return true;
            }
        }
        return false;
    }
};

// Checks the frame of the dump but not what the streams contain: the header must be whole, the
// directory must lie inside the file, and so must each stream that has a size. A dump cut off
// while being written fails one of these checks.
DumpStreams ParseDump(const std::string& dump)
{
    DumpStreams result;
    // Only the low 16 bits of the version word are the format's fixed version; the high half
    // belongs to the writer and may differ between systems.
    if (dump.size() < 32 || dump.compare(0, 4, "MDMP") != 0 || (Read<unsigned int>(dump, 4) & 0xFFFF) != 0xA793)
        return result;
    unsigned int count = Read<unsigned int>(dump, 8);
    unsigned int directory = Read<unsigned int>(dump, 12);
    // The limit of 64 keeps a damaged count from driving the loop. The ull makes the sum 64 bits
    // wide, so a huge directory offset can't wrap round and pass: 3 entries at offset 32 end at 32
    // + 36 = 68, which must not exceed the file size.
    if (count == 0 || count > 64 || directory + count * 12ull > dump.size())
        return result;
    for (unsigned int i = 0; i < count; ++i)
    {
        unsigned int type = Read<unsigned int>(dump, directory + i * 12);
        unsigned int size = Read<unsigned int>(dump, directory + i * 12 + 4);
        unsigned int rva = Read<unsigned int>(dump, directory + i * 12 + 8);
        // An entry of size 0 has no data, so its offset is not checked. For the others the sum is
        // again done in 64 bits, to keep offset plus size from wrapping.
        if (size && rva + static_cast<unsigned long long>(size) > dump.size())
            return result;
        result.streams.push_back({type, {size, rva}});
    }
    result.valid = true;
    return result;
}

// Stream type numbers from the minidump format, as dbghelp.h defines them in MINIDUMP_STREAM_TYPE.
const unsigned int DumpThreadList = 3;
const unsigned int DumpModuleList = 4;
const unsigned int DumpException = 6;

}   // namespace

TEST(CrashHandlerNames, OnlyTheProgramsExtensionIsReplaced)
{
    struct Row
    {
        const wchar_t* program;
        const wchar_t* primary;
        const wchar_t* fallback;
    };
    const Row rows[] = {
        {L"C:\\Tools\\Folvane.exe", L"C:\\Tools\\Folvane_Debug.txt", L"C:\\Temp\\Folvane_Debug.txt"},
        {L"C:\\My.Tools\\Folvane.exe", L"C:\\My.Tools\\Folvane_Debug.txt", L"C:\\Temp\\Folvane_Debug.txt"},
        {L"C:\\My.Tools\\Folvane", L"C:\\My.Tools\\Folvane_Debug.txt", L"C:\\Temp\\Folvane_Debug.txt"},
        {L"C:\\a\\Probe.v2.exe", L"C:\\a\\Probe.v2_Debug.txt", L"C:\\Temp\\Probe.v2_Debug.txt"},
        {nullptr, L"MiniDump_Debug.txt", L"C:\\Temp\\MiniDump_Debug.txt"},
        {L"", L"MiniDump_Debug.txt", L"C:\\Temp\\MiniDump_Debug.txt"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Narrow(row.program ? row.program : L"(null)"));
        WideString primary, fallback;
        CrashFiles::Names(row.program, L"C:\\Temp\\", L"_Debug.txt", primary, fallback);
        EXPECT_STREQ(row.primary, primary.Str());
        EXPECT_STREQ(row.fallback, fallback.Str());
    }
    WideString primary, fallback;
    CrashFiles::Names(L"C:\\My.Tools\\Folvane.exe", L"C:\\Temp\\", L"_Debug.dmp", primary, fallback);
    EXPECT_STREQ(L"C:\\My.Tools\\Folvane_Debug.dmp", primary.Str());
    EXPECT_STREQ(L"C:\\Temp\\Folvane_Debug.dmp", fallback.Str());
}

TEST(CrashHandlerNames, ExceptionNames)
{
    struct Row
    {
        DWORD code;
        const char* name;
    };
    const Row rows[] = {
        {0x40010005, "Control-C"},
        {0x80000003, "Breakpoint"},
        {0xC0000005, "Access Violation"},
        {0xC0000094, "Integer Divide by Zero"},
        {0xC00000FD, "Stack Overflow"},
        {0xC0000142, "DLL Initialization Failed"},
        {0xE06D7363, "Microsoft C++ Exception"},
        {0xE0001234, "Exception"},
        {0, "Exception"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Hex8(row.code));
        EXPECT_STREQ(row.name, CrashReportText::ExceptionName(row.code));
    }
}

TEST(CrashHandler, ConfigureTakesTheInternalNameWhenNoProductIsGiven)
{
    CrashHandler handler(CrashHandler::NoInstall);
    // The test program carries the program's version block, whose
    // InternalName is "Folvane".
    handler.Configure(101, L"reports.example", L"/report.php", nullptr, nullptr);
    EXPECT_STREQ(L"Folvane", handler.productName.Str());
    EXPECT_STREQ(L"reports.example", handler.reportHost.Str());
    EXPECT_STREQ(L"/report.php", handler.reportPath.Str());
    EXPECT_STREQ(L"", handler.reportTag.Str());
    EXPECT_EQ(101u, handler.iconId);
    // A second call on the same handler replaces what the first one stored, and a product that is
    // given wins over the version block. The null tag of the first call was stored as an empty
    // string.
    handler.Configure(7, L"h", L"/p", L"Product", L"Tag");
    EXPECT_STREQ(L"Product", handler.productName.Str());
    EXPECT_STREQ(L"Tag", handler.reportTag.Str());
}

// The ids of this process's threads now.
std::vector<DWORD> OwnThreadIds()
{
    std::vector<DWORD> ids;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return ids;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry))
        if (entry.th32OwnerProcessID == GetCurrentProcessId())
            ids.push_back(entry.th32ThreadID);
    CloseHandle(snapshot);
    return ids;
}

// A handler whose worker does not end within its wait (a set-up stuck in
// the debug-help library, on a loaded machine) leaves that library loaded:
// unmapping it would pull the code from under the worker.
TEST(CrashHandler, AWorkerThatDoesNotEndKeepsTheDebugHelpLibraryLoaded)
{
    if (GetModuleHandleW(L"dbghelp.dll"))
        GTEST_SKIP() << "the debug-help library is already loaded in this program";
    // The handler lives in storage of its own that nothing reuses: its
    // worker, stopped below, is never resumed.
    alignas(CrashHandler) static unsigned char storage[sizeof(CrashHandler)];
    const std::vector<DWORD> before = OwnThreadIds();
    CrashHandler* handler = new (storage) CrashHandler(CrashHandler::NoInstall);
    handler->Prepare();
    ASSERT_TRUE(handler->WaitUntilReady(60000));
    ASSERT_NE(GetModuleHandleW(L"dbghelp.dll"), nullptr);
    HANDLE worker = nullptr;
    for (DWORD id : OwnThreadIds())
        if (std::find(before.begin(), before.end(), id) == before.end())
            worker = OpenThread(THREAD_SUSPEND_RESUME | SYNCHRONIZE, FALSE, id);
    ASSERT_NE(worker, nullptr) << "the handler's worker was not found";
    ASSERT_NE(SuspendThread(worker), static_cast<DWORD>(-1));
    handler->~CrashHandler();
    EXPECT_NE(GetModuleHandleW(L"dbghelp.dll"), nullptr) << "the library went while its worker could run in it";
    CloseHandle(worker);
}

// Each crash of the probe: the process ends with the exception's code, and
// the report beside it starts with the exception line (and the access line
// for an access violation) naming the crashing thread.
TEST(CrashProbe, EachCrashEndsWithItsCodeAndItsExceptionLine)
{
    struct Row
    {
        const wchar_t* command;
        DWORD code;
        const char* name;
        const char* accessLine;   // null: none expected
    };
    // `name` and `code` must both appear in the report's first line, and `code` must also be the
    // exit code. The access line is expected only for access violations, so a stack overflow has
    // none. "thread" crashes outside the main thread, which shows that the reported id follows the
    // fault.
    const Row rows[] = {
        {L"write-null", 0xC0000005, "Access Violation", "Write to location 0x00000000.\r\n"},
        {L"read-bad", 0xC0000005, "Access Violation", "Read from location 0x00000010.\r\n"},
        {L"divide", 0xC0000094, "Integer Divide by Zero", nullptr},
        {L"unknown", 0xE0001234, "Exception", nullptr},
        {L"cxx", 0xE06D7363, "Microsoft C++ Exception", nullptr},
        {L"overflow", 0xC00000FD, "Stack Overflow", nullptr},
        {L"thread", 0xC0000005, "Access Violation", "Write to location 0x00000000.\r\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Narrow(row.command));
        ProbeRun run;
        ASSERT_TRUE(RunProbe(row.command, L"app", L"CrashProbe.exe", run));
        EXPECT_EQ(row.code, run.exitCode) << Hex8(run.exitCode);
        // An id of 0 means the probe's id file was not read; without this check the pattern below
        // would look for thread 0 and fail with a misleading message.
        ASSERT_NE(0u, run.firstThread);
        std::string report = ReadText(run.Beside(L"_Debug.txt"));
        ASSERT_FALSE(report.empty()) << "no report beside the program";
        EXPECT_TRUE(support::Exists(run.Beside(L"_Debug.dmp")));

        char pattern[256];
        // The name goes into a regular expression, where + and . have meanings of their own. "$&"
        // stands for the matched character, so "Microsoft C++ Exception" becomes "Microsoft C\+\+
        // Exception".
        std::string name = std::regex_replace(row.name, std::regex("[+.]"), std::string("\\$&"));
        wsprintfA(pattern, "^%s \\[0x%08X\\] at 0x[0-9A-F]{8} in Thread %lu\\.\\r\\n", name.c_str(), row.code,
                  run.firstThread);
        EXPECT_TRUE(std::regex_search(report, std::regex(pattern))) << pattern << "\n" << report.substr(0, 200);
        // Segment registers print as 16-bit values whatever the context's upper bits hold.
        EXPECT_TRUE(std::regex_search(report,
                                      std::regex("CS=0x[0-9A-F]{4}, EIP=.*\\r\\n.*SS=0x[0-9A-F]{4}, ESP=.*\\r\\n"
                                                 ".*DS=0x[0-9A-F]{4}, .*FS=0x[0-9A-F]{4}\\r\\n"
                                                 ".*ES=0x[0-9A-F]{4}, .*GS=0x[0-9A-F]{4}\\r\\n")));
        size_t lineEnd = report.find("\r\n");
        ASSERT_NE(std::string::npos, lineEnd);
        // Takes the second line with its CR LF. If the first line ends at 60, the second starts at
        // 62; with the 29 characters of "Write to location 0x00000000." its CR is at 91, and 91 -
        // 60 = 31 is the text plus its two end characters. Without an access line the second line
        // is blank, so the piece starts with CR LF.
        std::string second = report.substr(lineEnd + 2, report.find("\r\n", lineEnd + 2) - lineEnd);
        if (row.accessLine)
            EXPECT_EQ(row.accessLine, second);
        else
            EXPECT_EQ(std::string("\r\n"), second.substr(0, 2)) << "no access line expected";
    }
}

// A single crash whose report is read from top to bottom. The ASSERT checks guard positions that
// later steps calculate with; the EXPECT checks let the remaining sections be judged even when one
// of them differs.
TEST(CrashProbe, ReportSectionsInTheirFormats)
{
    ProbeRun run;
    ASSERT_TRUE(RunProbe(L"write-null", L"app", L"CrashProbe.exe", run));
    ASSERT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
    std::string report = ReadText(run.Beside(L"_Debug.txt"));
    ASSERT_FALSE(report.empty());

    // Lines end in CR LF only.
    for (size_t at = report.find('\n'); at != std::string::npos; at = report.find('\n', at + 1))
    {
        // Keeps the index below from going under 0 when the very first character is a line feed.
        ASSERT_GT(at, 0u);
        ASSERT_EQ('\r', report[at - 1]) << "bare LF at " << at;
    }

    // Registers.
    EXPECT_TRUE(std::regex_search(
        report,
        std::regex("\\r\\n\\r\\nEAX=0x[0-9A-F]{8}, CS=0x[0-9A-F]{4}, EIP=0x[0-9A-F]{8}, "
                   "Flags=0x[0-9A-F]{8}\\r\\n"
                   "EBX=0x[0-9A-F]{8}, SS=0x[0-9A-F]{4}, ESP=0x[0-9A-F]{8}, EBP=0x[0-9A-F]{8}\\r\\n"
                   "ECX=0x[0-9A-F]{8}, DS=0x[0-9A-F]{4}, ESI=0x[0-9A-F]{8}, FS=0x[0-9A-F]{4}\\r\\n"
                   "EDX=0x[0-9A-F]{8}, ES=0x[0-9A-F]{4}, EDI=0x[0-9A-F]{8}, GS=0x[0-9A-F]{4}\\r\\n")));
    // The faulting instruction's address is both EIP and the exception address.
    std::smatch at;
    // `at` refers into `report` instead of holding copies, so `report` must stay unchanged while
    // the match is used.
    ASSERT_TRUE(std::regex_search(report, at, std::regex("at (0x[0-9A-F]{8}) in Thread")));
    EXPECT_NE(std::string::npos, report.find("EIP=" + at[1].str()));

    // One processor piece per processor key, from the registry as it stands.
    int processors = 0;
    std::string pieces;
    for (;; ++processors)
    {
        // The keys are numbered from 0 without a gap, so the first one without a processor name
        // ends the loop and `processors` is then their count.
        wchar_t key[96];
        wsprintfW(key, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%d", processors);
        support::StoredValue name = support::QueryStored(HKEY_LOCAL_MACHINE, key, L"ProcessorNameString");
        if (!name.found)
            break;
        support::StoredValue vendor = support::QueryStored(HKEY_LOCAL_MACHINE, key, L"VendorIdentifier");
        support::StoredValue identifier = support::QueryStored(HKEY_LOCAL_MACHINE, key, L"Identifier");
        auto text = [](const support::StoredValue& value)
        {
            // The stored data is in bytes, two for each wide character. A registry string may come
            // with or without its terminating null, so trailing nulls are removed together with
            // trailing blanks and tabs.
            std::wstring wide(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / 2);
            while (!wide.empty() && (wide.back() == 0 || wide.back() == L' ' || wide.back() == L'\t'))
                wide.pop_back();
            return Narrow(wide);
        };
        std::string trimmedName = text(name);
        // Only the processor name loses its leading blanks as well; the vendor and the identifier
        // are trimmed just at the end.
        trimmedName.erase(0, trimmedName.find_first_not_of(" \t"));
        pieces += "\r\n" + trimmedName + " " + text(vendor) + " " + text(identifier) + " ";
    }
    ASSERT_GT(processors, 0);
    std::regex mhz(" [0-9]+ Mhz");
    // The speed is taken out because any number is accepted for it. "Stepping 3 3600 Mhz" becomes
    // "Stepping 3 ", and the blank left over is the one each expected piece ends with. All the
    // pieces are then searched as one string, which also proves their order and that nothing
    // stands between them.
    std::string withoutMhz = std::regex_replace(report, mhz, std::string(" "));
    EXPECT_NE(std::string::npos, withoutMhz.find(pieces)) << "processor pieces not found";
    EXPECT_EQ(processors, CountOf(report, " Mhz"));

    // System line: the probe carries the program's manifest, so it is told
    // the version this test program is told.
    OSVERSIONINFOW version{};
    // GetVersionExW refuses a structure whose size field isn't set.
    version.dwOSVersionInfoSize = sizeof version;
    ASSERT_TRUE(GetVersionExW(&version));
    char system[128];
    wsprintfA(system, " [%lu.%lu] Build %lu.", version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber);
    // The brackets and dots of the version text are escaped so that they match literally: " [10.0]
    // Build 19045." becomes " \[10\.0\] Build 19045\.". The number after the build, and the rest
    // of the line, may be anything.
    EXPECT_TRUE(std::regex_search(report,
                                  std::regex(std::string(" Mhz\\r\\nWindows [^\\r\\n]*")
                                             + std::regex_replace(system, std::regex("[\\[\\].]"), std::string("\\$&"))
                                             + "[0-9]+ [^\\r\\n]*\\r\\n")))
        << system;

    // Platform line: a 32-bit program in the 64-bit prefix is a WOW64 process.
    if (support::RunningOnWine())
        EXPECT_NE(std::string::npos, report.find("\r\nx86 WOW64 Unicode, Wine\r\n"));
    else
        EXPECT_TRUE(std::regex_search(report, std::regex("\\r\\nx86( WOW64)?( WOW64-ARM)? Unicode\\r\\n")));

    EXPECT_TRUE(std::regex_search(report, std::regex("\\r\\n\\r\\nProcess Uptime: [^\\r\\n]+\\r\\n")));

    // Stack: the probe's own functions by name, with their source lines.
    size_t stack = report.find("\r\nStack:\r\n");
    ASSERT_NE(std::string::npos, stack);
    // The heading with its line ends is 10 characters long, so stack + 10 is the start of the
    // first frame. That frame has to be the function that faulted, not one belonging to the
    // handler.
    std::string firstFrame = report.substr(stack + 10, report.find("\r\n", stack + 10) - stack - 10);
    EXPECT_TRUE(std::regex_match(firstFrame,
                                 std::regex("CrashWriteNull\\(0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+,"
                                            "0x[0-9A-F]+\\) - Line [0-9]+ in .*CrashProbe\\.cpp")))
        << firstFrame;
    EXPECT_TRUE(std::regex_search(
        report, std::regex("\\r\\nwmain\\([^\\r\\n]*\\) - Line [0-9]+ in [^\\r\\n]*CrashProbe\\.cpp\\r\\n")));

    // Module list: the header, and the probe itself among the modules.
    size_t modules =
        report.find("\r\nModuleList:\r\n    Size TimeStamp                      Checksum   ImageBase  Versions\r\n");
    ASSERT_NE(std::string::npos, modules);
    // One module line: size, time stamp in hex and as date and time, checksum, image base, two
    // four-part versions, and the path as the only captured group.
    std::regex moduleLine(
        "^ *[0-9]+ 0x[0-9A-F]{8} [ 0-9.]{10} [ 0-9:]{8} 0x[0-9A-F]{8} 0x[0-9A-F]{8} "
        " *[0-9]+\\.[0-9]{4}\\.[0-9]{5}\\.[0-9]{6}  *[0-9]+\\.[0-9]{4}\\.[0-9]{5}\\.[0-9]{6} - (.+)$");
    std::istringstream lines(report.substr(modules));
    std::string lineText;
    int moduleLines = 0;
    bool probeListed = false;
    // The text starts at the CR LF before the heading, so three lines are skipped: the blank one,
    // "ModuleList:" and the column titles.
    std::getline(lines, lineText);
    std::getline(lines, lineText);
    std::getline(lines, lineText);
    // getline splits at the line feed and leaves the CR in place, so a blank line reads as "\r"
    // and marks the end of the list. The CR of a module line is removed before matching.
    while (std::getline(lines, lineText) && lineText != "\r")
    {
        lineText.pop_back();
        std::smatch match;
        ASSERT_TRUE(std::regex_match(lineText, match, moduleLine)) << lineText;
        ++moduleLines;
        if (match[1].str() == Narrow(run.exe))
        {
            probeListed = true;
            EXPECT_NE(std::string::npos, lineText.find(" 0x00400000 ")) << lineText;
        }
    }
    EXPECT_GT(moduleLines, 2);
    EXPECT_TRUE(probeListed);

    // Thread list: the header and the crashing thread with its stack range.
    ASSERT_NE(std::string::npos, report.find("\r\nThreadList:\r\nId         StackBase  StackEnd   StartAddress\r\n"));
    // The crashing main thread: its start address and the text its thread
    // block points to.
    char threadPattern[160];
    // The id is padded to 8 columns and followed by 3 blanks, which puts the stack base under its
    // heading at column 11. The (?!00000000) rejects a start address of zero, as a lookup that
    // failed would give.
    wsprintfA(threadPattern,
              "\\r\\n%-8lu   0x[0-9A-F]{8} 0x[0-9A-F]{8} 0x(?!00000000)[0-9A-F]{8} [^\\r\\n]* CrashProbe main\\r\\n",
              run.firstThread);
    EXPECT_TRUE(std::regex_search(report, std::regex(threadPattern))) << threadPattern;
}

// The crash happens on a second thread, so the dump must hold that thread besides the main one,
// and its exception stream must name that thread.
TEST(CrashProbe, MinidumpHoldsTheThreadModuleAndDumpExceptions)
{
    ProbeRun run;
    ASSERT_TRUE(RunProbe(L"thread", L"app", L"CrashProbe.exe", run));
    std::string dump = ReadText(run.Beside(L"_Debug.dmp"));
    DumpStreams streams = ParseDump(dump);
    ASSERT_TRUE(streams.valid) << "size " << dump.size();
    unsigned int size = 0, rva = 0;
    ASSERT_TRUE(streams.Find(DumpThreadList, size, rva));
    // The stream starts with a 32-bit count and the entries follow directly, hence the 4 in the
    // offsets below: the id of the third thread is at rva + 4 + 96. The loop's limit of 256 keeps
    // a damaged count from running on.
    unsigned int threads = Read<unsigned int>(dump, rva);
    EXPECT_GE(threads, 2u);   // the main thread and the crashing one
    bool crashingListed = false;
    for (unsigned int i = 0; i < threads && i < 256; ++i)
    {
        // MINIDUMP_THREAD: 48 bytes, thread id first.
        if (Read<unsigned int>(dump, rva + 4 + i * 48) == run.firstThread)
            crashingListed = true;
    }
    EXPECT_TRUE(crashingListed);
    ASSERT_TRUE(streams.Find(DumpModuleList, size, rva));
    EXPECT_GE(Read<unsigned int>(dump, rva), 3u);
    // The first module is the program itself at its image base.
    EXPECT_EQ(0x00400000ull, Read<unsigned long long>(dump, rva + 4));
    ASSERT_TRUE(streams.Find(DumpException, size, rva));
    // The exception stream starts with the thread id and 4 bytes of padding; the exception record
    // follows at 8, with the code as its first field.
    EXPECT_EQ(run.firstThread, Read<unsigned int>(dump, rva));
    EXPECT_EQ(0xC0000005u, Read<unsigned int>(dump, rva + 8));   // ExceptionRecord.ExceptionCode
}

TEST(CrashProbe, StackOverflowStillLeavesBothFiles)
{
    ProbeRun run;
    ASSERT_TRUE(RunProbe(L"overflow", L"app", L"CrashProbe.exe", run));
    EXPECT_EQ(0xC00000FDu, run.exitCode) << Hex8(run.exitCode);
    std::string report = ReadText(run.Beside(L"_Debug.txt"));
    char expected[96];
    wsprintfA(expected, " in Thread %lu.\r\n", run.firstThread);
    EXPECT_EQ(0u, report.find("Stack Overflow [0xC00000FD] at 0x"));
    EXPECT_NE(std::string::npos, report.find(expected)) << "the crashing thread, not the reporting one";
    EXPECT_NE(std::string::npos, report.find("\r\nThreadList:\r\n"));
    // Thousands of frames deep: the walk stops after 256 of them.
    size_t stack = report.find("\r\nStack:\r\n");
    ASSERT_NE(std::string::npos, stack);
    size_t stackEnd = report.find("\r\n\r\n", stack + 10);
    // The section ends at the blank line, and the CR LF of the last frame is left out. 256 frames
    // therefore have 255 separators, which is why 1 is added to the count below.
    std::string frames = report.substr(stack + 10, stackEnd - stack - 10);
    EXPECT_EQ(0u, frames.find("CrashRecurse"));
    EXPECT_EQ(256, CountOf(frames, "\r\n") + 1);
    // The opening bracket keeps "CrashRecurse(" from matching inside "CrashRecurseOther(". 128 of
    // each fill all 256 frames, so the two functions alternate and no frame of the handler takes
    // up a place.
    EXPECT_EQ(128, CountOf(frames, "CrashRecurse("));
    EXPECT_EQ(128, CountOf(frames, "CrashRecurseOther("));
    DumpStreams streams = ParseDump(ReadText(run.Beside(L"_Debug.dmp")));
    ASSERT_TRUE(streams.valid);
    unsigned int size = 0, rva = 0;
    // ParseDump keeps offsets but not the bytes, so the dump itself is needed again to read at
    // them.
    std::string dump = ReadText(run.Beside(L"_Debug.dmp"));
    ASSERT_TRUE(streams.Find(DumpException, size, rva));
    EXPECT_EQ(run.firstThread, Read<unsigned int>(dump, rva));
    EXPECT_EQ(0xC00000FDu, Read<unsigned int>(dump, rva + 8));
}

TEST(CrashProbe, FilesGoToTheTemporaryFolderWhenBesideTheProgramFails)
{
    // Folders of the files' names make both names beside the program unwritable.
    ProbeRun run;
    ASSERT_TRUE(RunProbe(L"write-null", L"My.Tools", L"Probe.v2.exe", run,
                         [](const ProbeRun& r)
                         {
                             CreateDirectoryW(r.Beside(L"_Debug.txt").c_str(), nullptr);
                             CreateDirectoryW(r.Beside(L"_Debug.dmp").c_str(), nullptr);
                         }));
    EXPECT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
    // Makes sure that the paths checked next really lie outside the program's folder, whose name
    // contains a dot of its own.
    EXPECT_EQ(std::wstring::npos, run.InTemp(L"").find(L"My.Tools"));
    std::string report = ReadText(run.InTemp(L"_Debug.txt"));
    EXPECT_EQ(0u, report.find("Access Violation [0xC0000005]")) << Narrow(run.InTemp(L"_Debug.txt"));
    EXPECT_TRUE(ParseDump(ReadText(run.InTemp(L"_Debug.dmp"))).valid);
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY,
              GetFileAttributesW(run.Beside(L"_Debug.txt").c_str()) & FILE_ATTRIBUTE_DIRECTORY);
}

TEST(CrashProbe, AProgramFolderWithADotKeepsItsName)
{
    ProbeRun run;
    ASSERT_TRUE(RunProbe(L"divide", L"My.Tools", L"Probe.exe", run));
    EXPECT_EQ(0xC0000094u, run.exitCode) << Hex8(run.exitCode);
    // The path is spelled out instead of built with Beside, so the expected name doesn't rest on
    // the helper's own cutting at the dot.
    EXPECT_EQ(0u, ReadText(run.folder + L"\\Probe_Debug.txt").find("Integer Divide by Zero [0xC0000094]"));
    EXPECT_TRUE(support::Exists(run.folder + L"\\Probe_Debug.dmp"));
    EXPECT_FALSE(support::Exists(run.InTemp(L"_Debug.txt")));
}

namespace
{

// The processors, system and platform lines in one block: the last
// processor's clock, then the system line, then the platform line.
bool MachineLines(const std::string& report)
{
    return std::regex_search(
        report, std::regex(" Mhz\\r\\nWindows [^\\r\\n]*\\r\\nx86( WOW64)?( WOW64-ARM)? Unicode[^\\r\\n]*\\r\\n"));
}

// The report as a whole file: its exception line first, every line ended,
// and the last section (the thread list) complete.
bool WholeReport(const std::string& report, DWORD code)
{
    // The code as it stands in the exception line, right after the name. Finding it within the
    // first 40 characters shows that the report starts with that line: after "Access Violation" it
    // is at position 16. A final CR LF together with the thread list's heading shows that writing
    // went on into the last section.
    char first[64];
    wsprintfA(first, " [0x%08X] at 0x", code);
    return report.find(first) != std::string::npos && report.find(first) < 40 && report.size() > 2
        && report.compare(report.size() - 2, 2, "\r\n") == 0 && report.find("\r\nThreadList:\r\n") != std::string::npos;
}

}   // namespace

TEST(CrashProbe, OnlyTheFirstOfTwoSimultaneousCrashesIsReported)
{
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE(round);
        ProbeRun run;
        ASSERT_TRUE(RunProbe(L"two", L"app", L"CrashProbe.exe", run));
        EXPECT_TRUE(run.exitCode == 0xC0000005u || run.exitCode == 0xE0000002u) << Hex8(run.exitCode);
        std::string report = ReadText(run.Beside(L"_Debug.txt"));
        // The second crash's thread is stopped: the first one's report is
        // written whole and ends the process with its code.
        EXPECT_EQ(1, CountOf(report, " in Thread ")) << report.substr(0, 300);
        EXPECT_EQ(1, CountOf(report, "\r\nStack:\r\n"));
        EXPECT_TRUE(WholeReport(report, run.exitCode)) << report.substr(0, 300);
        EXPECT_TRUE(ParseDump(ReadText(run.Beside(L"_Debug.dmp"))).valid);
    }
}

TEST(CrashProbe, ACrashDuringTheReportIsStoppedAndTheFirstReportStays)
{
    ProbeRun run;
    ASSERT_TRUE(RunProbe(L"nested", L"app", L"CrashProbe.exe", run));
    // The second thread's exception changes nothing: the first crash's
    // files stay whole and its code ends the process.
    EXPECT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
    std::string report = ReadText(run.Beside(L"_Debug.txt"));
    EXPECT_TRUE(WholeReport(report, 0xC0000005)) << report.substr(0, 200);
    char thread[64];
    wsprintfA(thread, " in Thread %lu.\r\n", run.firstThread);
    EXPECT_NE(std::string::npos, report.find(thread));
    EXPECT_EQ(std::string::npos, report.find("0xE0000002"));
    EXPECT_TRUE(ParseDump(ReadText(run.Beside(L"_Debug.dmp"))).valid);
}

TEST(CrashProbe, EveryWayTheProgramCanEndLeavesAReport)
{
    struct Row
    {
        const wchar_t* command;
        DWORD code;   // 0: any
    };
    // A code of 0 means that the way of ending decides the code; the report must then show
    // whatever code the process ended with.
    const Row rows[] = {
        {L"abort", 0x40000015}, {L"sigsegv", 0xC0000005}, {L"invalid-parameter", 0xC0000417},
        {L"pure-virtual", 0},   {L"paint", 0xC0000005},   {L"timer", 0xC0000005},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Narrow(row.command));
        ProbeRun run;
        ASSERT_TRUE(RunProbe(row.command, L"app", L"CrashProbe.exe", run, nullptr, 60000));
        std::string report = ReadText(run.Beside(L"_Debug.txt"));
        ASSERT_FALSE(report.empty()) << "no report; exit code " << Hex8(run.exitCode);
        DWORD code = row.code ? row.code : run.exitCode;
        EXPECT_EQ(code, run.exitCode) << Hex8(run.exitCode);
        EXPECT_TRUE(WholeReport(report, code)) << report.substr(0, 200);
        char thread[64];
        wsprintfA(thread, " in Thread %lu.\r\n", run.firstThread);
        EXPECT_NE(std::string::npos, report.find(thread));
        EXPECT_TRUE(ParseDump(ReadText(run.Beside(L"_Debug.dmp"))).valid);
    }
}

TEST(CrashProbe, LockedStatesStillGiveWholeFilesWithinTenSeconds)
{
    // dumpMay: the dump may be left out (the platform's dump writer needs
    // the very lock the crashed thread holds); never empty or cut.
    struct Row
    {
        const wchar_t* command;
        bool dumpMay;
    };
    const Row rows[] = {{L"crt-lock", false}, {L"heap-lock", true}, {L"threads", false}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Narrow(row.command));
        ProbeRun run;
        // Whatever the system does after the report, the files are judged
        // as they are ten seconds after the start.
        ASSERT_TRUE(RunProbe(row.command, L"app", L"CrashProbe.exe", run, nullptr, 10000));
        std::string report = ReadText(run.Beside(L"_Debug.txt"));
        EXPECT_TRUE(WholeReport(report, 0xC0000005)) << report.size() << " bytes, ending\n"
                                                     << report.substr(report.size() > 300 ? report.size() - 300 : 0);
        bool dumpThere = support::Exists(run.Beside(L"_Debug.dmp"));
        if (!row.dumpMay)
            EXPECT_TRUE(dumpThere);
        // A dump that may be left out must still be valid if it is there.
        if (dumpThere)
            EXPECT_TRUE(ParseDump(ReadText(run.Beside(L"_Debug.dmp"))).valid) << "an empty or cut dump";
        // Three blanks before "0x" occur once in each thread row, between the padded id and the
        // stack base, so this counts threads.
        if (!wcscmp(row.command, L"threads"))
            EXPECT_GE(CountOf(report, "   0x"), 500) << "the thread list";
    }
}

namespace
{

// Where the probe's function `name` lies, from the map its link wrote: from
// its address up to the next symbol's, as addresses in the loaded image.
struct CodeSpan
{
    unsigned long long start = 0;
    unsigned long long end = 0;
};

CodeSpan FunctionInMap(const char* name)
{
    CodeSpan span;
    std::string map;
    if (!support::ReadFileBytes(BesideTests(L"CrashProbe.map"), map))
        return span;
    std::regex symbolLine("^ +0x([0-9a-f]{8}) +([^ \r\n]+)( = [^\r\n]*)?\r?$");
    std::vector<unsigned long long> addresses;
    std::istringstream lines(map);
    std::string text;
    while (std::getline(lines, text))
    {
        std::smatch match;
        if (!std::regex_match(text, match, symbolLine))
            continue;
        unsigned long long address = std::stoull(match[1].str(), nullptr, 16);
        if (match[2].str() == name)
            span.start = address;
        addresses.push_back(address);
    }
    if (!span.start)
        return span;
    for (unsigned long long address : addresses)
    {
        if (address > span.start && (!span.end || address < span.end))
            span.end = address;
    }
    return span;
}

// The report's stack section, one entry per line, without the line ends.
std::vector<std::string> StackLines(const std::string& report)
{
    std::vector<std::string> lines;
    size_t at = report.find("\r\nStack:\r\n");
    if (at == std::string::npos)
        return lines;
    for (at += 10; at < report.size();)
    {
        size_t end = report.find("\r\n", at);
        if (end == std::string::npos || end == at)
            break;
        lines.push_back(report.substr(at, end - at));
        at = end + 2;
    }
    return lines;
}

// The crashing function CrashWriteNull named as the probe's module with an
// offset inside it, as the walk without the debug-help library writes it,
// on the section's first line; "" when so, else what is wrong.
std::string FirstFrameInCrashWriteNull(const std::string& report, const std::string& module)
{
    CodeSpan function = FunctionInMap("CrashWriteNull");
    CodeSpan image = FunctionInMap("__image_base__");
    if (!function.start || !function.end || !image.start)
        return "CrashWriteNull or the image base is not in the probe's map";
    std::vector<std::string> lines = StackLines(report);
    if (lines.empty())
        return "no stack section or an empty one";
    if (lines.size() > 64)
        return "more than 64 lines";
    std::smatch match;
    std::regex frame("^" + std::regex_replace(module, std::regex("[.]"), std::string("\\.")) + "@0x([0-9A-F]+)\\(0x");
    if (!std::regex_search(lines[0], match, frame))
        return "first line: " + lines[0];
    unsigned long long address = image.start + std::stoull(match[1].str(), nullptr, 16);
    if (address < function.start || address >= function.end)
        return "first line " + lines[0] + " is outside " + Hex8(static_cast<unsigned int>(function.start)) + " to "
            + Hex8(static_cast<unsigned int>(function.end));
    return "";
}

}   // namespace

TEST(CrashProbe, TheStackIsThereWhenTheDebugHelpLibraryCannotRun)
{
    // The crash comes while the library's set-up waits for a lock that the
    // crashed program holds: the crashing thread the program's heap lock
    // (taken before the set-up starts, or before it begins), or another
    // thread the run-time's heap locks. machineLines: the machine's lines are
    // there, written by the crashed thread itself; not judged where the
    // set-up, which writes them otherwise, may be stuck before it has.
    struct Row
    {
        const wchar_t* command;
        bool machineLines;
    };
    const Row rows[] = {
        {L"heap-lock-at-start", false}, {L"heap-lock-before-set-up", true}, {L"crt-lock-at-start", false}};
    for (const Row& row : rows)
    {
        const std::string command = Narrow(row.command);
        SCOPED_TRACE(command);
        ProbeRun run;
        // What the system does after the report is not judged here.
        ASSERT_TRUE(RunProbe(row.command, L"app", L"CrashProbe.exe", run, nullptr, 15000));
        std::string report = ReadText(run.Beside(L"_Debug.txt"));
        EXPECT_TRUE(WholeReport(report, 0xC0000005)) << report.size() << " bytes";
        EXPECT_EQ("", FirstFrameInCrashWriteNull(report, "CrashProbe.exe"));
        // A set-up stuck on the crashed thread's heap lock (in the new
        // thread's start, which holds the loader's lock, or in the library)
        // is given up: nothing after the fault may wait for it, and the
        // process ends with its code once the report is written (the
        // run-time lock lets the set-up on, and its dump has a wait of its
        // own).
        if (command != "crt-lock-at-start")
            EXPECT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
        if (row.machineLines)
            EXPECT_TRUE(MachineLines(report)) << report;
        // Lines found by scanning say so; each names a module and an offset.
        for (const std::string& line : StackLines(report))
            EXPECT_TRUE(std::regex_match(line,
                                         std::regex("[^@ ]+@0x[0-9A-F]+\\((0x[0-9A-F]+,){3}0x[0-9A-F]+\\)"
                                                    "( - found by scanning)?")))
                << line;
    }
}

// A crash that comes before the program began the debug-help set-up (its
// window not yet idle) runs the set-up itself: the stack is walked with the
// program's symbols, and the dump is written.
TEST(CrashProbe, ACrashBeforeTheSetUpBeganIsWalkedWithSymbols)
{
    ProbeRun run;
    ASSERT_TRUE(RunProbe(L"before-set-up", L"app", L"CrashProbe.exe", run));
    EXPECT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
    std::string report = ReadText(run.Beside(L"_Debug.txt"));
    EXPECT_TRUE(WholeReport(report, 0xC0000005)) << report.size() << " bytes";
    std::vector<std::string> lines = StackLines(report);
    ASSERT_FALSE(lines.empty()) << report;
    EXPECT_TRUE(std::regex_match(lines[0],
                                 std::regex("CrashWriteNull\\(0x[0-9A-F]+,0x[0-9A-F]+,0x[0-9A-F]+,"
                                            "0x[0-9A-F]+\\) - Line [0-9]+ in .*CrashProbe\\.cpp")))
        << lines[0];
    // The machine's lines, which the set-up would have written, are written
    // by the crashed thread itself.
    EXPECT_TRUE(MachineLines(report)) << report;
    EXPECT_EQ(0, ReadText(run.Beside(L"_Debug.dmp")).compare(0, 4, "MDMP"));
}

TEST(CrashProbe, WithoutTheDebugHelpLibraryNoDumpIsLeft)
{
    if (!support::RunningOnWine())
        GTEST_SKIP() << "the library is taken away with Wine's per-program settings";
    // Wine's way to have a library missing for one program: an empty
    // override under the program's own name.
    const wchar_t key[] = L"Software\\Wine\\AppDefaults\\NoHelpProbe.exe\\DllOverrides";
    HKEY overrides = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &overrides, nullptr));
    RegSetValueExW(overrides, L"dbghelp", 0, REG_SZ, reinterpret_cast<const BYTE*>(L""), sizeof(wchar_t));
    RegCloseKey(overrides);
    ProbeRun run;
    bool ran = RunProbe(L"write-null", L"app", L"NoHelpProbe.exe", run, nullptr, 60000);
    RegDeleteKeyW(HKEY_CURRENT_USER, key);
    ASSERT_TRUE(ran);
    EXPECT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
    std::string report = ReadText(run.Beside(L"_Debug.txt"));
    EXPECT_TRUE(WholeReport(report, 0xC0000005)) << report.substr(0, 200);
    // The stack is still there, from the walk that needs no library.
    EXPECT_EQ("", FirstFrameInCrashWriteNull(report, "NoHelpProbe.exe"));
    EXPECT_FALSE(support::Exists(run.Beside(L"_Debug.dmp")));
    EXPECT_FALSE(support::Exists(run.InTemp(L"_Debug.dmp")));
}

namespace
{

struct LinkRow
{
    const char* kind;        // "symlink", "dangling", "hardlink", "folder"
    const wchar_t* suffix;   // the name the link takes
    bool inTemp;             // the program's folder is blocked: the temporary folder is used
};

// RunProbe takes a plain function pointer, which can't carry captured data. The row goes in
// through this pointer, and the path PlantLink chose comes back through linkTarget.
const LinkRow* currentLink = nullptr;
std::wstring linkTarget;

const char OldContent[] = "this file belongs to someone else\r\n";

// Runs as the `prepare` step: makes the target in a folder next to the probe's own, then puts a
// link to it at a name the crash files will want. The target's known content shows afterwards
// whether anything was written through the link.
void PlantLink(const ProbeRun& run)
{
    const LinkRow& row = *currentLink;
    if (row.inTemp)
    {
        // With folders at both names beside the program the handler has to turn to the temporary
        // folder, where the link is waiting.
        CreateDirectoryW(run.Beside(L"_Debug.txt").c_str(), nullptr);
        CreateDirectoryW(run.Beside(L"_Debug.dmp").c_str(), nullptr);
    }
    std::wstring at = row.inTemp ? run.InTemp(row.suffix) : run.Beside(row.suffix);
    std::wstring outside = run.folder.substr(0, run.folder.find_last_of(L'\\')) + L"\\outside";
    support::MakeFolders(outside);
    std::string kind = row.kind;
    if (kind == "folder")
    {
        linkTarget = outside + L"\\folder";
        support::MakeFolders(linkTarget);
        support::WriteFileBytes(linkTarget + L"\\inside.txt", OldContent);
    }
    else
    {
        linkTarget = outside + L"\\target.txt";
        // For "dangling" the target is named but not made, so a file found there later can only
        // have been created through the link.
        if (kind != "dangling")
            support::WriteFileBytes(linkTarget, OldContent);
    }
    // touch runs only if ln succeeded, so the marker file stands for a link that was really made.
    std::string script =
        kind == "hardlink" ? "ln \"$2\" \"$3\" && touch \"$1\"" : "ln -s \"$2\" \"$3\" && touch \"$1\"";
    support::RunUnixScript(script, {linkTarget, at}, outside + L"\\linked");
}

}   // namespace

TEST(CrashProbe, ALinkAtACrashFileNameIsReplacedAndItsTargetLeftAlone)
{
    if (!support::RunningOnWine())
        GTEST_SKIP() << "the links are made with the Unix tools";
    const LinkRow rows[] = {
        {"symlink", L"_Debug.txt", false},  {"symlink", L"_Debug.dmp", false},  {"symlink", L"_Debug.txt", true},
        {"symlink", L"_Debug.dmp", true},   {"dangling", L"_Debug.txt", false}, {"dangling", L"_Debug.dmp", false},
        {"dangling", L"_Debug.txt", true},  {"dangling", L"_Debug.dmp", true},  {"hardlink", L"_Debug.txt", false},
        {"hardlink", L"_Debug.dmp", false}, {"hardlink", L"_Debug.txt", true},  {"hardlink", L"_Debug.dmp", true},
        {"folder", L"_Debug.txt", false},   {"folder", L"_Debug.dmp", true},
    };
    for (const LinkRow& row : rows)
    {
        SCOPED_TRACE(std::string(row.kind) + " at " + Narrow(row.suffix)
                     + (row.inTemp ? " in the temporary folder" : " beside the program"));
        // Must be set before RunProbe, which calls PlantLink. It points into `rows`, which lives
        // as long as the loop.
        currentLink = &row;
        ProbeRun run;
        ASSERT_TRUE(RunProbe(L"write-null", L"app", L"CrashProbe.exe", run, PlantLink, 60000));
        EXPECT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
        std::string kind = row.kind;
        // The target is as it was.
        if (kind == "folder")
        {
            EXPECT_EQ(OldContent, ReadText(linkTarget + L"\\inside.txt"));
            // Works out the name the crash file would have inside the linked folder, for instance
            // "CrashProbe_Debug.txt", to show that the handler did not write into the folder
            // behind the link.
            std::wstring other = linkTarget + L"\\" + run.exe.substr(run.exe.find_last_of(L'\\') + 1);
            EXPECT_FALSE(support::Exists(other.substr(0, other.find_last_of(L'.')) + row.suffix));
        }
        else if (kind == "dangling")
            EXPECT_FALSE(support::Exists(linkTarget)) << "a file appeared where the link pointed";
        else
            EXPECT_EQ(OldContent, ReadText(linkTarget));
        // The crash's own file of that kind: fresh at the name (the link is
        // gone), or, where the link could not be removed without following
        // it (a link to a folder; under Wine any symbolic link, whose every
        // open and removal by name reaches the target), in the other folder
        // beside a program folder, and nowhere with the temporary folder.
        const bool isText = wcscmp(row.suffix, L"_Debug.txt") == 0;
        std::wstring at = row.inTemp ? run.InTemp(row.suffix) : run.Beside(row.suffix);
        DWORD attributes = GetFileAttributesW(at.c_str());
        std::string content = ReadText(at);
        // Judged by content alone, which a read through a remaining link would also deliver; the
        // check for the reparse attribute further down rules that out.
        bool freshAtName = isText ? content.find("Access Violation [0xC0000005]") == 0 : ParseDump(content).valid;
        bool linkMayStay = kind == "folder" || (support::RunningOnWine() && kind != "hardlink");
        if (!freshAtName)
        {
            EXPECT_TRUE(linkMayStay) << "no fresh file at " << Narrow(at);
            // A link left in place must still lead to what it led to before: nothing readable for
            // a folder or a missing target, otherwise the old content.
            EXPECT_TRUE(content == (kind == "folder" || kind == "dangling" ? "" : OldContent)) << "a changed link";
            if (!row.inTemp)
            {
                std::string other = ReadText(run.InTemp(row.suffix));
                EXPECT_TRUE(isText ? other.find("Access Violation [0xC0000005]") == 0 : ParseDump(other).valid)
                    << "not in the temporary folder either";
            }
        }
        else
        {
            EXPECT_EQ(0u, attributes & FILE_ATTRIBUTE_REPARSE_POINT) << Narrow(at);
        }
        // The file of the other kind is written as always.
        std::wstring otherKind = row.inTemp ? run.InTemp(isText ? L"_Debug.dmp" : L"_Debug.txt")
                                            : run.Beside(isText ? L"_Debug.dmp" : L"_Debug.txt");
        std::string second = ReadText(otherKind);
        EXPECT_TRUE(isText ? ParseDump(second).valid : second.find("Access Violation [0xC0000005]") == 0)
            << Narrow(otherKind);
    }
}

// Both places refuse the files: folders block the names beside the program, and old read-only
// files hold the names in the temporary folder. The old files must keep their content, so neither
// is overwritten, and the process must still end with the exception's code.
TEST(CrashProbe, StaleUnwritableFilesAreNeverTakenForThisCrashs)
{
    ProbeRun run;
    ASSERT_TRUE(RunProbe(
        L"write-null", L"app", L"CrashProbe.exe", run,
        [](const ProbeRun& r)
        {
            CreateDirectoryW(r.Beside(L"_Debug.txt").c_str(), nullptr);
            CreateDirectoryW(r.Beside(L"_Debug.dmp").c_str(), nullptr);
            for (const wchar_t* suffix : {L"_Debug.txt", L"_Debug.dmp"})
            {
                support::WriteFileBytes(r.InTemp(suffix), OldContent);
                SetFileAttributesW(r.InTemp(suffix).c_str(), FILE_ATTRIBUTE_READONLY);
            }
        },
        60000));
    EXPECT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
    for (const wchar_t* suffix : {L"_Debug.txt", L"_Debug.dmp"})
    {
        EXPECT_EQ(OldContent, ReadText(run.InTemp(suffix))) << Narrow(suffix);
        // Windows refuses to delete a read-only file, so the attribute is removed to let the test
        // folder be cleared later.
        SetFileAttributesW(run.InTemp(suffix).c_str(), FILE_ATTRIBUTE_NORMAL);
    }
}

// A temporary folder named in its short form, with a stale crash file of
// each kind in it: the handle of a stale file shows the long form, and this
// crash's own fresh files must take their place.
TEST(CrashProbe, AStaleFileInAShortNamedTemporaryFolderIsReplaced)
{
    ProbeRun run;
    ASSERT_TRUE(RunProbe(
        L"write-null", L"app", L"CrashProbe.exe", run,
        [](const ProbeRun& r)
        {
            CreateDirectoryW(r.Beside(L"_Debug.txt").c_str(), nullptr);
            CreateDirectoryW(r.Beside(L"_Debug.dmp").c_str(), nullptr);
            for (const wchar_t* suffix : {L"_Debug.txt", L"_Debug.dmp"})
                support::WriteFileBytes(r.InTemp(suffix), OldContent);
        },
        60000, nullptr, true));
    EXPECT_EQ(0xC0000005u, run.exitCode) << Hex8(run.exitCode);
    EXPECT_NE(std::wstring::npos, run.temp.find(L"~")) << Narrow(run.temp) << " is not a short form";
    std::string report = ReadText(run.InTemp(L"_Debug.txt"));
    EXPECT_EQ(0u, report.find("Access Violation [0xC0000005]")) << Narrow(run.InTemp(L"_Debug.txt"));
    EXPECT_TRUE(ParseDump(ReadText(run.InTemp(L"_Debug.dmp"))).valid);
}

namespace
{

// A dump as LLVM's minidump reader (obj2yaml, a Unix program) reads it: its
// exit code and, of the streams it read, the fields the tests compare.
struct LlvmReading
{
    int exitCode = -1;
    std::string errors;
    std::vector<unsigned long> threadIds;
    std::vector<std::pair<unsigned long long, size_t>> threadStacks;   // start, size in the file
    std::vector<std::pair<unsigned long long, size_t>> memory;
    std::vector<std::string> modules;
    unsigned long exceptionThread = 0;
    unsigned long exceptionCode = 0;
    unsigned long long exceptionAddress = 0;
};

unsigned long long HexValue(const std::string& text)
{
    return strtoull(text.c_str(), nullptr, 16);
}

bool ReadWithLlvm(const std::wstring& dump, LlvmReading& reading)
{
    const std::wstring yamlFile = dump + L".yaml", errorFile = dump + L".errors", done = dump + L".read";
    if (!support::RunUnixScript("obj2yaml \"$2\" >\"$3\" 2>\"$4\"; echo $? >\"$1.part\" && mv \"$1.part\" \"$1\"",
                                {dump, yamlFile, errorFile}, done))
        return false;
    reading.exitCode = atoi(ReadText(done).c_str());
    reading.errors = ReadText(errorFile);
    // Line by line with plain string searches: a memory range's content is
    // one line of hundreds of kilobytes.
    std::istringstream yaml(ReadText(yamlFile));
    std::string line, stream;
    std::vector<std::pair<unsigned long long, size_t>>* ranges = nullptr;
    auto valueAfter = [&line](const char* key) -> const char*
    {
        size_t at = line.find(key);
        if (at == std::string::npos || line.find_first_not_of(" -") != at)
            return nullptr;
        at = line.find_first_not_of(' ', at + strlen(key));
        return at == std::string::npos ? "" : line.c_str() + at;
    };
    while (std::getline(yaml, line))
    {
        const char* value = nullptr;
        if (!line.compare(0, 10, "  - Type: "))
        {
            stream = line.substr(line.find_first_not_of(' ', 10));
            ranges = nullptr;
        }
        else if (stream == "ThreadList" && (value = valueAfter("Thread Id:")))
            reading.threadIds.push_back(static_cast<unsigned long>(HexValue(value)));
        else if ((stream == "ThreadList" || stream == "MemoryList") && (value = valueAfter("Start of Memory Range:")))
        {
            ranges = stream == "ThreadList" ? &reading.threadStacks : &reading.memory;
            ranges->push_back({HexValue(value), 0});
        }
        else if (ranges && (value = valueAfter("Content:")))
        {
            ranges->back().second = *value == '\'' ? 0 : strlen(value) / 2;
            ranges = nullptr;
        }
        else if (stream == "ModuleList" && (value = valueAfter("Module Name:")))
        {
            std::string name = value;
            if (name.size() >= 2 && name[0] == '\'')
                name = name.substr(1, name.size() - 2);
            reading.modules.push_back(name);
        }
        else if (stream == "Exception" && (value = valueAfter("Thread ID:")))
            reading.exceptionThread = static_cast<unsigned long>(HexValue(value));
        else if (stream == "Exception" && (value = valueAfter("Exception Code:")))
            reading.exceptionCode = static_cast<unsigned long>(HexValue(value));
        else if (stream == "Exception" && (value = valueAfter("Exception Address:")))
            reading.exceptionAddress = HexValue(value);
    }
    return true;
}

// The lines of one section of the debug report, after its two header lines
// ("\r\nModuleList:\r\n" and the column heads) up to the blank line or the end.
std::vector<std::string> SectionLines(const std::string& report, const char* title)
{
    std::vector<std::string> lines;
    size_t at = report.find(std::string("\r\n") + title + "\r\n");
    if (at == std::string::npos)
        return lines;
    at = report.find("\r\n", report.find("\r\n", at + 2) + 2);
    while (at != std::string::npos && at + 2 < report.size())
    {
        size_t end = report.find("\r\n", at + 2);
        std::string line = report.substr(at + 2, end == std::string::npos ? std::string::npos : end - at - 2);
        if (line.empty())
            break;
        lines.push_back(line);
        at = end;
    }
    return lines;
}

}   // namespace

// The dump of every way to end that writes one, as an independent reader
// sees it: it reads the whole file, and its streams tell what the debug
// report of the same crash tells.
TEST(CrashProbe, LlvmsReaderReadsEveryDumpAsTheReportDescribesIt)
{
    if (!support::RunningOnWine())
        GTEST_SKIP() << "the reader is a Unix program";
    const wchar_t* const commands[] = {L"write-null", L"read-bad",          L"divide",       L"unknown",
                                       L"cxx",        L"overflow",          L"thread",       L"abort",
                                       L"sigsegv",    L"invalid-parameter", L"pure-virtual", L"paint",
                                       L"timer",      L"crt-lock",          L"heap-lock",    L"threads"};
    for (const wchar_t* command : commands)
    {
        SCOPED_TRACE(Narrow(command));
        ProbeRun run;
        ASSERT_TRUE(RunProbe(command, L"app", L"CrashProbe.exe", run, nullptr, 60000));
        const std::wstring dump = run.Beside(L"_Debug.dmp");
        if (!wcscmp(command, L"heap-lock") && !support::Exists(dump))
            continue;   // the platform's dump writer needs the lock the crashed thread holds
        ASSERT_TRUE(support::Exists(dump));
        std::string report = ReadText(run.Beside(L"_Debug.txt"));
        LlvmReading reading;
        ASSERT_TRUE(ReadWithLlvm(dump, reading)) << "obj2yaml did not run";
        EXPECT_EQ(0, reading.exitCode) << reading.errors;
        EXPECT_EQ("", reading.errors);

        // The exception: thread, code and address of the report's first line.
        std::smatch match;
        ASSERT_TRUE(std::regex_search(report, match,
                                      std::regex("^[^\\r\\n]* \\[0x([0-9A-F]{8})\\] at 0x([0-9A-F]{8}) in Thread "
                                                 "([0-9]+)\\.\\r\\n")))
            << report.substr(0, 200);
        const unsigned long crashing = strtoul(match[3].str().c_str(), nullptr, 10);
        EXPECT_EQ(run.firstThread, crashing);
        EXPECT_EQ(crashing, reading.exceptionThread);
        EXPECT_EQ(HexValue(match[1]), reading.exceptionCode);
        EXPECT_EQ(HexValue(match[2]), reading.exceptionAddress);

        // The threads: those of the report's list, each with its stack in
        // the file and in the memory list; the crashing one's holds the
        // stack pointer of the fault.
        std::vector<unsigned long> listed;
        for (const std::string& line : SectionLines(report, "ThreadList:"))
            listed.push_back(strtoul(line.c_str(), nullptr, 10));
        std::vector<unsigned long> dumped = reading.threadIds;
        std::sort(listed.begin(), listed.end());
        std::sort(dumped.begin(), dumped.end());
        EXPECT_FALSE(listed.empty());
        auto ids = [](const std::vector<unsigned long>& list)
        {
            std::string text;
            for (unsigned long id : list)
                text += " " + std::to_string(id);
            return text;
        };
        EXPECT_TRUE(listed == dumped) << "report:" << ids(listed) << ", dump:" << ids(dumped);
        ASSERT_EQ(reading.threadIds.size(), reading.threadStacks.size());
        ASSERT_TRUE(std::regex_search(report, match, std::regex("ESP=0x([0-9A-F]{8})")));
        const unsigned long long esp = HexValue(match[1]);
        for (size_t i = 0; i < reading.threadIds.size(); ++i)
        {
            const auto& stack = reading.threadStacks[i];
            EXPECT_GT(stack.second, 0u) << "thread " << reading.threadIds[i];
            EXPECT_NE(reading.memory.end(), std::find(reading.memory.begin(), reading.memory.end(), stack))
                << "thread " << reading.threadIds[i] << "'s stack is not in the memory list";
            if (reading.threadIds[i] == crashing)
                EXPECT_TRUE(stack.first <= esp && esp < stack.first + stack.second)
                    << std::hex << esp << " outside " << stack.first << "+" << stack.second;
        }

        // The modules: the report's, the program itself first.
        std::vector<std::string> modules;
        for (const std::string& line : SectionLines(report, "ModuleList:"))
            modules.push_back(line.substr(line.find(" - ") + 3));
        std::vector<std::string> dumpedModules = reading.modules;
        ASSERT_FALSE(dumpedModules.empty());
        EXPECT_EQ(Narrow(run.exe), dumpedModules[0]);
        std::sort(modules.begin(), modules.end());
        std::sort(dumpedModules.begin(), dumpedModules.end());
        EXPECT_TRUE(modules == dumpedModules)
            << modules.size() << " modules in the report, " << dumpedModules.size() << " in the dump";
    }
}
