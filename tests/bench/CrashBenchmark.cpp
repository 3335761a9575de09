// CrashBenchmark: the time from a fault to its files written, for the crash
// probe (the real crash handler: report and dump) and for MinimalCrash (a
// filter that only initialises the symbol handler and writes a dump), in
// interleaved rounds. Each program writes the time of its fault beside it;
// the files are written when the later of their last-write times says so
// (what the system does after the filter is not counted: without a report
// service the probe's crash goes on to the system's handling).
// Usage: CrashBenchmark PROBE MINIMAL ROUNDS
// Prints one line per run and the medians and their ratio.
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

unsigned long long FileTimeValue(const FILETIME& time)
{
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The size and the last-write time of a file.
bool FileFacts(const std::wstring& path, unsigned long long& size, unsigned long long& written)
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
        return false;
    size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    written = FileTimeValue(data.ftLastWriteTime);
    return true;
}

std::wstring Base(const std::wstring& exe)
{
    return exe.substr(0, exe.find_last_of(L'.'));
}

// One run: milliseconds from the fault to its files written, or -1.
double Run(const std::wstring& exe, const wchar_t* arguments, bool wantReport)
{
    std::wstring stamp = exe + L".stamp";
    std::wstring report = Base(exe) + L"_Debug.txt";
    std::wstring dump = Base(exe) + L"_Debug.dmp";
    DeleteFileW(stamp.c_str());
    DeleteFileW(report.c_str());
    DeleteFileW(dump.c_str());
    std::wstring line = L"\"" + exe + L"\" " + arguments;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(exe.c_str(), buffer.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                        &startup, &process))
        return -1;
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);

    char text[64] = "";
    HANDLE file = CreateFileW(stamp.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got = 0;
    if (file != INVALID_HANDLE_VALUE)
    {
        ReadFile(file, text, sizeof text - 1, &got, nullptr);
        CloseHandle(file);
    }
    text[got] = 0;
    unsigned long long fault = _strtoui64(text, nullptr, 10);
    unsigned long long reportSize = 0, dumpSize = 0, reportWritten = 0, dumpWritten = 0;
    bool files = FileFacts(dump, dumpSize, dumpWritten) && dumpSize > 0
        && (!wantReport || (FileFacts(report, reportSize, reportWritten) && reportSize > 0));
    unsigned long long done = std::max(reportWritten, dumpWritten);
    if (!fault || !files || done < fault)
    {
        printf("run of %ls failed (stamp %llu, report %llu, dump %llu bytes)\n", exe.c_str(), fault, reportSize,
               dumpSize);
        return -1;
    }
    double ms = (done - fault) / 10000.0;
    printf("%-12s %8.1f ms  report %7llu bytes  dump %8llu bytes\n", wantReport ? "handler" : "minimal", ms, reportSize,
           dumpSize);
    return ms;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}   // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 4)
    {
        printf("usage: CrashBenchmark PROBE MINIMAL ROUNDS\n");
        return 2;
    }
    int rounds = _wtoi(argv[3]);
    std::vector<double> handler, minimal;
    for (int round = 0; round < rounds; ++round)
    {
        // Alternating which goes first, so neither always runs on a warm cache.
        for (int turn = 0; turn < 2; ++turn)
        {
            bool probeTurn = (round + turn) % 2 == 0;
            double ms = probeTurn ? Run(argv[1], L"timed", true) : Run(argv[2], L"", false);
            if (ms < 0)
                return 1;
            (probeTurn ? handler : minimal).push_back(ms);
        }
    }
    double h = Median(handler), m = Median(minimal);
    printf("median handler %.1f ms, minimal %.1f ms, ratio %.2f\n", h, m, h / m);
    return 0;
}
