// Start-up to the dialog shown and idle: the minimal dialog program against
// Folvane.exe with the update check off and with a check due, in
// interleaved rounds. Each start is timed from CreateProcess until the
// process has a visible dialog that answers a sent message; then the dialog
// is closed and the process waited for. A measuring tool, not a test.
// OTHER_EXE, another build of Folvane.exe, is started with the update check
// off in the same rounds, for a figure beside this one.
// Usage: StartupBenchmark ROUNDS MINIMAL_EXE FOLVANE_EXE [OTHER_EXE]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const wchar_t SettingsKey[] = L"Software\\Brindlecote\\Folvane";

struct Search
{
    DWORD processId;
    HWND found;
};

BOOL CALLBACK FindDialog(HWND window, LPARAM parameter)
{
    Search* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    if (owner == search->processId && IsWindowVisible(window) && lstrcmpW(name, L"#32770") == 0)
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

void SetNumber(const wchar_t* name, unsigned long long value)
{
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) == 0)
    {
        RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
        RegCloseKey(key);
    }
}

// Milliseconds from the start to the dialog shown and idle; -1 on failure.
double StartOnce(const wchar_t* exe)
{
    std::wstring command = L"\"" + std::wstring(exe) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    LARGE_INTEGER frequency, begin, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&begin);
    if (!CreateProcessW(exe, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    WaitForInputIdle(process.hProcess, 30000);
    Search search{process.dwProcessId, nullptr};
    for (int i = 0; i < 30000 && !search.found; ++i)
    {
        EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&search));
        if (!search.found && WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0)
            break;
    }
    DWORD_PTR answer = 0;
    bool idle = search.found && SendMessageTimeoutW(search.found, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &answer);
    QueryPerformanceCounter(&end);
    if (search.found)
        PostMessageW(search.found, WM_COMMAND, IDCANCEL, 0);
    if (WaitForSingleObject(process.hProcess, 60000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return idle ? (end.QuadPart - begin.QuadPart) * 1000.0 / frequency.QuadPart : -1;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}   // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 5)
    {
        fwprintf(stderr, L"usage: StartupBenchmark ROUNDS MINIMAL_EXE FOLVANE_EXE [OTHER_EXE]\n");
        return 2;
    }
    const int rounds = _wtoi(argv[1]);
    const wchar_t* minimal = argv[2];
    const wchar_t* folvane = argv[3];
    const wchar_t* other = argc == 5 ? argv[4] : nullptr;
    enum
    {
        Minimal,
        CheckOff,
        CheckDue,
        OtherOff,
        AllKinds
    };
    const int Kinds = other ? AllKinds : OtherOff;
    const char* names[AllKinds] = {"minimal dialog", "Folvane, AutoUpdate off", "Folvane, check due",
                                   "other build, AutoUpdate off"};
    std::vector<double> times[AllKinds];
    std::vector<double> offRatios, dueRatios, otherRatios;

    // One start of each first, not counted: the system's files are then cached for all.
    StartOnce(minimal);
    SetNumber(L"AutoUpdate", 0);
    StartOnce(folvane);
    if (other)
        StartOnce(other);
    for (int round = 0; round < rounds; ++round)
    {
        double taken[AllKinds] = {};
        for (int step = 0; step < Kinds; ++step)
        {
            // The order turns every round, so that no kind always comes first.
            int kind = (step + round) % Kinds;
            if (kind == CheckOff || kind == OtherOff)
                SetNumber(L"AutoUpdate", 0);
            if (kind == CheckDue)
            {
                SetNumber(L"AutoUpdate", 1);
                SetNumber(L"LastCheck", 0);
            }
            taken[kind] = StartOnce(kind == Minimal ? minimal : kind == OtherOff ? other : folvane);
        }
        if (taken[Minimal] <= 0 || taken[CheckOff] <= 0 || taken[CheckDue] <= 0 || (other && taken[OtherOff] <= 0))
        {
            fwprintf(stderr, L"round %d: a start failed\n", round);
            return 1;
        }
        for (int kind = 0; kind < Kinds; ++kind)
            times[kind].push_back(taken[kind]);
        offRatios.push_back(taken[CheckOff] / taken[Minimal]);
        dueRatios.push_back(taken[CheckDue] / taken[CheckOff]);
        if (other)
            otherRatios.push_back(taken[OtherOff] / taken[Minimal]);
        printf("round %2d: minimal %6.1f ms, off %6.1f ms, due %6.1f ms", round + 1, taken[Minimal], taken[CheckOff],
               taken[CheckDue]);
        if (other)
            printf(", other off %6.1f ms", taken[OtherOff]);
        printf("\n");
    }
    for (int kind = 0; kind < Kinds; ++kind)
        printf("%-26s median %6.1f ms of %d starts\n", names[kind], Median(times[kind]), rounds);
    printf("AutoUpdate off / minimal:  %.2f (ratio of medians), %.2f (median of paired rounds)\n",
           Median(times[CheckOff]) / Median(times[Minimal]), Median(offRatios));
    printf("check due / AutoUpdate off: %.2f (ratio of medians), %.2f (median of paired rounds)\n",
           Median(times[CheckDue]) / Median(times[CheckOff]), Median(dueRatios));
    if (other)
        printf("other build off / minimal: %.2f (ratio of medians), %.2f (median of paired rounds)\n",
               Median(times[OtherOff]) / Median(times[Minimal]), Median(otherRatios));
    return 0;
}
