// BareDownload: the plainest WinINet download there is, as the yardstick of
// DownloadToFile: InternetOpenUrl, then InternetReadFile into 64 KiB and
// WriteFile until the body ends. WinINet is loaded at run time, as the client
// loads it, so that "idle" gives the working set of the program without it;
// the system libraries that DownloadBenchmark imports (through the project's
// string and version units) are loaded at the start, so that the two
// programs' working sets differ only by what their downloads cost.
// Prints "key value" lines like DownloadBenchmark.
// Usage: BareDownload URL FILE | BareDownload idle
#include <windows.h>
#include <wininet.h>
#include <psapi.h>
#include <stdio.h>

namespace
{
unsigned long long PeakWorkingSet()
{
    PROCESS_MEMORY_COUNTERS counters = {};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
    return counters.PeakWorkingSetSize;
}

template <typename Function> Function Find(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(module, name)));
}
}   // namespace

int wmain(int argc, wchar_t** argv)
{
    const wchar_t* const imported[] = {L"user32.dll", L"oleaut32.dll", L"advapi32.dll", L"version.dll"};
    for (const wchar_t* name : imported)
        LoadLibraryW(name);
    if (argc == 2 && lstrcmpW(argv[1], L"idle") == 0)
    {
        printf("peak_working_set_bytes %llu\n", PeakWorkingSet());
        return 0;
    }
    if (argc != 3)
    {
        fprintf(stderr, "usage: BareDownload URL FILE\n");
        return 2;
    }
    HMODULE wininet = LoadLibraryW(L"wininet.dll");
    if (!wininet)
        return 1;
    auto InternetOpenW = Find<decltype(&::InternetOpenW)>(wininet, "InternetOpenW");
    auto InternetOpenUrlW = Find<decltype(&::InternetOpenUrlW)>(wininet, "InternetOpenUrlW");
    auto InternetReadFile = Find<decltype(&::InternetReadFile)>(wininet, "InternetReadFile");
    auto InternetCloseHandle = Find<decltype(&::InternetCloseHandle)>(wininet, "InternetCloseHandle");
    // Timed from here, as DownloadBenchmark is: the library's loading is not part of a download.
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    HINTERNET internet = InternetOpenW(L"FolvaneBenchmark", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
    HINTERNET request = internet
        ? InternetOpenUrlW(internet, argv[1], nullptr, 0, INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE, 0)
        : nullptr;
    HANDLE file =
        CreateFileW(argv[2], GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    static char buffer[65536];
    unsigned long long total = 0;
    int result = request && file != INVALID_HANDLE_VALUE;
    while (result)
    {
        DWORD count = 0;
        if (!InternetReadFile(request, buffer, sizeof(buffer), &count))
        {
            result = 0;
            break;
        }
        if (count == 0)
            break;
        DWORD written = 0;
        if (!WriteFile(file, buffer, count, &written, nullptr) || written != count)
            result = 0;
        total += count;
    }
    if (file != INVALID_HANDLE_VALUE)
        CloseHandle(file);
    if (request)
        InternetCloseHandle(request);
    if (internet)
        InternetCloseHandle(internet);
    QueryPerformanceCounter(&end);
    printf("result %d\nbytes %llu\nelapsed_ms %llu\npeak_working_set_bytes %llu\n", result, total,
           static_cast<unsigned long long>((end.QuadPart - start.QuadPart) * 1000 / frequency.QuadPart),
           PeakWorkingSet());
    return result ? 0 : 1;
}
