// Faults the real program's crash handling must outlive: a second fault while
// the first crash's report dialog is up, and a fault of the crash handler's
// own waiting writer thread, each caused from outside without a hook.
#include <gtest/gtest.h>

#include <tlhelp32.h>

#include <string>

#include "e2e/Driver.h"

namespace
{

const wchar_t requestsFile[] = L"http-server\\records\\report.all";

int CountOf(const std::string& text, const std::string& piece)
{
    int count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1))
        ++count;
    return count;
}

// The id of the program's thread that carries `name` as its description, 0
// when there is none.
DWORD ThreadNamed(DWORD processId, const wchar_t* name)
{
    typedef HRESULT(WINAPI * GetThreadDescriptionFunction)(HANDLE, PWSTR*);
    GetThreadDescriptionFunction describe = reinterpret_cast<GetThreadDescriptionFunction>(
        reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (!describe || snapshot == INVALID_HANDLE_VALUE)
        return 0;
    DWORD found = 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more && !found; more = Thread32Next(snapshot, &entry))
    {
        if (entry.th32OwnerProcessID != processId)
            continue;
        HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID);
        PWSTR description = nullptr;
        if (thread && SUCCEEDED(describe(thread, &description)) && description)
        {
            if (!wcscmp(description, name))
                found = entry.th32ThreadID;
            LocalFree(description);
        }
        if (thread)
            CloseHandle(thread);
    }
    CloseHandle(snapshot);
    return found;
}

// The program's dump writer, waiting for its one job once the program is up;
// 0 when no thread carries its name.
DWORD WriterThread(DWORD processId)
{
    DWORD writer = 0;
    for (int i = 0; i < 200 && !writer; ++i)
    {
        writer = ThreadNamed(processId, L"Folvane crash report writer");
        if (!writer)
            Sleep(50);
    }
    return writer;
}

// Makes thread `threadId` go on at address 0, where it faults, at a moment
// it runs outside a system call: a thread's changed registers take effect
// only when it returns from the system, which a thread waiting for ever
// never does. False when no such moment came within `timeoutMs`.
bool FaultThreadInItsOwnCode(DWORD threadId, DWORD timeoutMs)
{
    // ntdll lies at the same address in every process.
    const unsigned char* ntdll = reinterpret_cast<const unsigned char*>(GetModuleHandleW(L"ntdll.dll"));
    const IMAGE_NT_HEADERS* headers =
        reinterpret_cast<const IMAGE_NT_HEADERS*>(ntdll + reinterpret_cast<const IMAGE_DOS_HEADER*>(ntdll)->e_lfanew);
    const UINT_PTR systemStart = reinterpret_cast<UINT_PTR>(ntdll);
    const UINT_PTR systemEnd = systemStart + headers->OptionalHeader.SizeOfImage;
    HANDLE thread = OpenThread(
        THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_SET_CONTEXT | THREAD_QUERY_INFORMATION, FALSE, threadId);
    if (!thread)
        return false;
    bool done = false;
    for (DWORD start = GetTickCount(); !done && GetTickCount() - start < timeoutMs;)
    {
        if (SuspendThread(thread) == static_cast<DWORD>(-1))
            break;
        CONTEXT context{};
        context.ContextFlags = CONTEXT_CONTROL;
        if (GetThreadContext(thread, &context) && (context.Eip < systemStart || context.Eip >= systemEnd))
        {
            context.Eip = 0;
            done = SetThreadContext(thread, &context) != 0;
        }
        ResumeThread(thread);
        if (!done)
            Sleep(1);
    }
    CloseHandle(thread);
    return done;
}

class LaterFault : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(0, e2e::ServerPort("site")) << "the tests' web server does not run";
        DeleteFileW(requestsFile);
        DeleteFileW(report.c_str());
        DeleteFileW(dump.c_str());
    }
    void TearDown() override
    {
        app.Kill();
        DeleteFileW(report.c_str());
        DeleteFileW(dump.c_str());
    }

    std::wstring report = e2e::BesideProgram(L"Folvane_Debug.txt");
    std::wstring dump = e2e::BesideProgram(L"Folvane_Debug.dmp");
    e2e::App app;
};

}   // namespace

TEST_F(LaterFault, ASecondFaultLeavesTheFirstReportOfferedAndSentOnce)
{
    ASSERT_TRUE(app.Start());
    DWORD first = app.CrashThread();
    ASSERT_NE(0u, first);
    HWND reportDialog = app.WaitReportDialog();
    ASSERT_NE(nullptr, reportDialog) << "no problem report dialog";
    std::string firstReport;
    ASSERT_TRUE(e2e::ReadFileBytes(report, firstReport));
    std::string firstDump;
    ASSERT_TRUE(e2e::ReadFileBytes(dump, firstDump));

    DWORD second = app.CrashThread();
    ASSERT_NE(0u, second);
    // The process stays with the first report's dialog, and its files are
    // the first crash's, unchanged.
    EXPECT_EQ(static_cast<DWORD>(STILL_ACTIVE), app.WaitExit(2000)) << "the second fault ended the process";
    ASSERT_TRUE(IsWindow(reportDialog) && IsWindowVisible(reportDialog)) << "the report dialog went";
    std::string reportNow, dumpNow;
    EXPECT_TRUE(e2e::ReadFileBytes(report, reportNow) && reportNow == firstReport) << "the report changed";
    EXPECT_TRUE(e2e::ReadFileBytes(dump, dumpNow) && dumpNow == firstDump) << "the dump changed";
    char firstLine[96];
    wsprintfA(firstLine, "Access Violation [0xC0000005] at 0x00000000 in Thread %lu.\r\n", first);
    EXPECT_EQ(0u, reportNow.find(firstLine)) << reportNow.substr(0, 200);

    PostMessageW(GetDlgItem(reportDialog, 1000), BM_CLICK, 0, 0);
    EXPECT_EQ(0xC0000005u, app.WaitExit(90000));
    std::string requests;
    e2e::ReadFileBytes(requestsFile, requests);
    EXPECT_EQ(1, CountOf(requests, "POST /services/tessel/report.php HTTP/1.1\r\n"));
}

TEST_F(LaterFault, AFaultOfTheCrashWriterThreadIsReportedWithoutADump)
{
    ASSERT_TRUE(app.Start());
    DWORD writer = WriterThread(app.ProcessId());
    ASSERT_NE(0u, writer) << "no thread carries the writer's name";
    // While it sets up the debug-help library; once that is done it waits
    // in the system for good, where no fault can be made to reach it.
    if (!FaultThreadInItsOwnCode(writer, 10000))
        GTEST_SKIP() << "the writer ran no code of its own within 10 s (its set-up was done)";
    HWND reportDialog = app.WaitReportDialog();
    ASSERT_NE(nullptr, reportDialog) << "no problem report dialog";
    std::string text;
    ASSERT_TRUE(e2e::ReadFileBytes(report, text)) << "no report beside the program";
    char firstLine[96];
    wsprintfA(firstLine, "Access Violation [0xC0000005] at 0x00000000 in Thread %lu.\r\n", writer);
    EXPECT_EQ(0u, text.find(firstLine)) << text.substr(0, 200);
    EXPECT_NE(std::string::npos, text.find("\r\nStack:\r\n"));
    EXPECT_FALSE(e2e::Exists(dump)) << "a dump written by the faulting writer";
    PostMessageW(GetDlgItem(reportDialog, 1001), BM_CLICK, 0, 0);
    EXPECT_EQ(0xC0000005u, app.WaitExit(30000));
}
