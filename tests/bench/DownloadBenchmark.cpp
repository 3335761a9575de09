// DownloadBenchmark: one DownloadToFile of a URL into a file, timed, with the
// process's peak working set; or, with "idle", only the peak working set of
// a client that has done nothing, for comparison.
// Usage: DownloadBenchmark download URL FILE | DownloadBenchmark idle
// Prints "key value" lines.
#include <windows.h>
#include <psapi.h>
#include <stdio.h>

#include "foundation/WideString.h"
#include "net/HttpClient.h"

namespace
{
unsigned long long PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters)))
        return 0;
    return counters.PeakWorkingSetSize;
}
}   // namespace

int wmain(int argc, wchar_t** argv)
{
    HttpClient client;
    if (argc == 2 && lstrcmpW(argv[1], L"idle") == 0)
    {
        printf("peak_working_set_bytes %llu\n", PeakWorkingSet());
        return 0;
    }
    if (argc != 4 || lstrcmpW(argv[1], L"download") != 0)
    {
        fprintf(stderr, "usage: DownloadBenchmark download URL FILE | DownloadBenchmark idle\n");
        return 2;
    }
    WideString url(argv[2]);
    WideString agent(L"FolvaneBenchmark");
    WideString destination(argv[3]);
    int status = 0;
    DownloadRequest request = {};
    request.url = &url;
    request.agent = &agent;
    request.destination = &destination;
    request.headersLength = -1;
    request.statusOut = &status;
    request.timeoutMs = 60000;
    // Timed like the bare loop: WinINet is loaded first (the client's own
    // load then only counts a reference), so only the download is measured.
    HMODULE wininet = LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    int result = client.DownloadToFile(request);
    QueryPerformanceCounter(&end);
    if (wininet)
        FreeLibrary(wininet);
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    GetFileAttributesExW(argv[3], GetFileExInfoStandard, &data);
    unsigned long long size = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    printf("result %d\nstatus %d\nbytes %llu\nelapsed_ms %llu\npeak_working_set_bytes %llu\n", result, status, size,
           static_cast<unsigned long long>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart),
           PeakWorkingSet());
    return result ? 0 : 1;
}
