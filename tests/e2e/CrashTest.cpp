// A crash of the real program, caused from outside without any hook in it: a
// thread started in it at address 0 faults, and the program's own filter
// writes the report and the dump beside it before the system ends it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <regex>
#include <string>

#include "e2e/Driver.h"

namespace {

std::string Narrow(const std::wstring& text)
{
    char buffer[1024];
    int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return length > 0 ? std::string(buffer, length - 1) : std::string();
}

}  // namespace

TEST(Crash, AThreadStartedAtZeroLeavesReportAndDumpAndEndsWithItsCode)
{
    std::wstring report = e2e::BesideTests(L"Folvane_Debug.txt");
    std::wstring dump = e2e::BesideTests(L"Folvane_Debug.dmp");
    DeleteFileW(report.c_str());
    DeleteFileW(dump.c_str());

    e2e::App app;
    ASSERT_TRUE(app.Start());
    HANDLE process = OpenProcess(PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION
                                     | PROCESS_VM_WRITE | PROCESS_VM_READ | SYNCHRONIZE,
                                 FALSE, app.ProcessId());
    ASSERT_NE(nullptr, process);

    LARGE_INTEGER frequency, started, bothThere, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    DWORD threadId = 0;
    HANDLE thread = CreateRemoteThread(process, nullptr, 0, nullptr, nullptr, 0, &threadId);
    ASSERT_NE(nullptr, thread);
    CloseHandle(thread);
    bothThere.QuadPart = 0;
    while (WaitForSingleObject(process, 5) == WAIT_TIMEOUT) {
        if (!bothThere.QuadPart && e2e::Exists(report) && e2e::Exists(dump))
            QueryPerformanceCounter(&bothThere);
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        if (now.QuadPart - started.QuadPart > 90 * frequency.QuadPart)
            break;
    }
    QueryPerformanceCounter(&ended);
    DWORD exitCode = app.WaitExit(10000);
    CloseHandle(process);
    EXPECT_EQ(0xC0000005u, exitCode) << std::hex << exitCode;

    std::string text, dumpBytes;
    ASSERT_TRUE(e2e::ReadFileBytes(report, text)) << "no report beside the program";
    ASSERT_TRUE(e2e::ReadFileBytes(dump, dumpBytes)) << "no dump beside the program";
    // Measured, not judged: from the fault to both files, and their sizes.
    double toFiles = bothThere.QuadPart ? (bothThere.QuadPart - started.QuadPart) * 1000.0 / frequency.QuadPart : -1;
    double toExit = (ended.QuadPart - started.QuadPart) * 1000.0 / frequency.QuadPart;
    printf("crash: both files after %.0f ms, process ended after %.0f ms; report %u bytes, dump %u bytes\n",
           toFiles, toExit, static_cast<unsigned int>(text.size()), static_cast<unsigned int>(dumpBytes.size()));
    RecordProperty("report_bytes", static_cast<int>(text.size()));
    RecordProperty("dump_bytes", static_cast<int>(dumpBytes.size()));
    RecordProperty("ms_to_exit", static_cast<int>(toExit));

    char first[96];
    sprintf(first, "Access Violation [0xC0000005] at 0x00000000 in Thread %lu.\r\n", threadId);
    EXPECT_EQ(0u, text.find(first)) << text.substr(0, 200);
    EXPECT_TRUE(std::regex_search(text, std::regex("^[^\\r\\n]*\\r\\n(Write to|Read from) location 0x00000000\\.\\r\\n")));
    if (e2e::RunningOnWine())
        EXPECT_NE(std::string::npos, text.find("\r\nx86 WOW64 Unicode, Wine\r\n"));
    EXPECT_NE(std::string::npos, text.find(" - " + Narrow(e2e::BesideTests(L"Folvane.exe")) + "\r\n"))
        << "the program in the module list";
    EXPECT_EQ(0, dumpBytes.compare(0, 4, "MDMP"));

    DeleteFileW(report.c_str());
    DeleteFileW(dump.c_str());
}
