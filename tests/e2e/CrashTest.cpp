// A crash of the real program, caused from outside without any hook in it: a
// thread started in it at address 0 faults, and the program's own filter
// writes the report and the dump beside it and offers them before the system
// ends it.
#include <gtest/gtest.h>

#include <stdio.h>

#include <regex>
#include <string>

#include "e2e/Driver.h"

namespace
{

std::string Narrow(const std::wstring& text)
{
    char buffer[1024];
    int length = WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, buffer, sizeof buffer, nullptr, nullptr);
    return length > 0 ? std::string(buffer, length - 1) : std::string();
}

}   // namespace

TEST(Crash, AThreadStartedAtZeroLeavesReportAndDumpAndEndsWithItsCode)
{
    std::wstring report = e2e::BesideProgram(L"Folvane_Debug.txt");
    std::wstring dump = e2e::BesideProgram(L"Folvane_Debug.dmp");
    DeleteFileW(report.c_str());
    DeleteFileW(dump.c_str());

    e2e::App app;
    ASSERT_TRUE(app.Start());

    LARGE_INTEGER frequency, started, bothThere, ended;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&started);
    DWORD threadId = app.CrashThread();
    ASSERT_NE(0u, threadId);
    // Both files are written before the problem report dialog appears; it is
    // answered with "Don't Send".
    HWND reportDialog = app.WaitReportDialog();
    bothThere.QuadPart = 0;
    if (e2e::Exists(report) && e2e::Exists(dump))
        QueryPerformanceCounter(&bothThere);
    ASSERT_NE(nullptr, reportDialog) << "no problem report dialog";
    PostMessageW(GetDlgItem(reportDialog, 1001), BM_CLICK, 0, 0);
    DWORD exitCode = app.WaitExit(30000);
    QueryPerformanceCounter(&ended);
    EXPECT_EQ(0xC0000005u, exitCode) << std::hex << exitCode;

    std::string text, dumpBytes;
    ASSERT_TRUE(e2e::ReadFileBytes(report, text)) << "no report beside the program";
    ASSERT_TRUE(e2e::ReadFileBytes(dump, dumpBytes)) << "no dump beside the program";
    // Measured, not judged: from the fault to both files, and their sizes.
    double toFiles = bothThere.QuadPart ? (bothThere.QuadPart - started.QuadPart) * 1000.0 / frequency.QuadPart : -1;
    double toExit = (ended.QuadPart - started.QuadPart) * 1000.0 / frequency.QuadPart;
    printf(
        "crash: both files and the dialog after %.0f ms, process ended after %.0f ms; report %u bytes, dump %u bytes\n",
        toFiles, toExit, static_cast<unsigned int>(text.size()), static_cast<unsigned int>(dumpBytes.size()));
    RecordProperty("report_bytes", static_cast<int>(text.size()));
    RecordProperty("dump_bytes", static_cast<int>(dumpBytes.size()));
    RecordProperty("ms_to_exit", static_cast<int>(toExit));

    char first[96];
    sprintf(first, "Access Violation [0xC0000005] at 0x00000000 in Thread %lu.\r\n", threadId);
    EXPECT_EQ(0u, text.find(first)) << text.substr(0, 200);
    EXPECT_TRUE(
        std::regex_search(text, std::regex("^[^\\r\\n]*\\r\\n(Write to|Read from) location 0x00000000\\.\\r\\n")));
    if (e2e::RunningOnWine())
        EXPECT_NE(std::string::npos, text.find("\r\nx86 WOW64 Unicode, Wine\r\n"));
    EXPECT_NE(std::string::npos, text.find(" - " + Narrow(e2e::BesideProgram(L"Folvane.exe")) + "\r\n"))
        << "the program in the module list";
    EXPECT_EQ(0, dumpBytes.compare(0, 4, "MDMP"));

    DeleteFileW(report.c_str());
    DeleteFileW(dump.c_str());
}
