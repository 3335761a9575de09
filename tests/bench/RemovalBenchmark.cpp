// The removal of section 2 in the real dialog against a bare loop of ours
// that does the same per file: each folder listed, then per file open
// without following links, write one line to a log, mark for deletion, close. Both remove FILES matching files in 200
// folders below C:\Windows\Prey\versions\1.0.0, in interleaved rounds; the
// dialog is timed from the click on Remove until its box shows the count,
// the loop from its first listing to its last close. With OTHER_EXE (another
// build of the program) that one's removal is measured in the same rounds.
// Prints each round, the medians, their ratio and the cost per file. A
// measuring tool, not a test.
// Usage: RemovalBenchmark ROUNDS FOLVANE_EXE [FILES] [OTHER_EXE]
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const wchar_t Agent[] = L"C:\\Windows\\Prey\\versions";
const wchar_t SettingsKey[] = L"Software\\Brindlecote\\Folvane";
const int Folders = 200;
const int RemoveButton = 1014;
const int BoxText = 65535;

std::wstring FilePath(int i)
{
    return std::wstring(L"\\\\?\\") + Agent + L"\\1.0.0\\p" + std::to_wstring(i % Folders) + L"\\README"
        + std::to_wstring(i) + L".md";
}

bool MakeTree(int files)
{
    CreateDirectoryW(L"C:\\Windows\\Prey", nullptr);
    CreateDirectoryW(Agent, nullptr);
    const std::wstring version = std::wstring(Agent) + L"\\1.0.0";
    CreateDirectoryW(version.c_str(), nullptr);
    for (int j = 0; j < Folders; ++j)
        CreateDirectoryW((version + L"\\p" + std::to_wstring(j)).c_str(), nullptr);
    for (int i = 0; i < files; ++i)
    {
        HANDLE file = CreateFileW(FilePath(i).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return false;
        DWORD written = 0;
        WriteFile(file, "x", 1, &written, nullptr);
        CloseHandle(file);
    }
    return true;
}

double Now()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
}

// The bare loop: each folder listed, each file in it opened as itself, its
// line written, marked and closed, with the log opened once and written
// without a flush.
double BareLoop(const std::wstring& log)
{
    HANDLE out = CreateFileW(log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE)
        return -1;
    const double start = Now();
    for (int j = 0; j < Folders; ++j)
    {
        const std::wstring folder = std::wstring(L"\\\\?\\") + Agent + L"\\1.0.0\\p" + std::to_wstring(j) + L"\\";
        WIN32_FIND_DATAW entry;
        HANDLE search = FindFirstFileW((folder + L"*").c_str(), &entry);
        if (search == INVALID_HANDLE_VALUE)
            continue;
        do
        {
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                continue;
            const std::wstring path = folder + entry.cFileName;
            HANDLE file = CreateFileW(path.c_str(), DELETE | FILE_READ_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
            if (file == INVALID_HANDLE_VALUE)
                continue;
            char line[600];
            const int length = WideCharToMultiByte(CP_UTF8, 0, (L"File Deleted: " + path.substr(4) + L"\r\n").c_str(),
                                                   -1, line, sizeof line, nullptr, nullptr);
            DWORD written = 0;
            WriteFile(out, line, length > 0 ? static_cast<DWORD>(length - 1) : 0, &written, nullptr);
            FILE_DISPOSITION_INFO disposition = {TRUE};
            SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
            CloseHandle(file);
        } while (FindNextFileW(search, &entry));
        FindClose(search);
    }
    const double elapsed = Now() - start;
    CloseHandle(out);
    DeleteFileW(log.c_str());
    return elapsed;
}

struct Search
{
    DWORD processId;
    HWND owner;   // null: the program's dialog; else a box owned by it
    HWND found;
};

BOOL CALLBACK FindWindowOf(HWND window, LPARAM parameter)
{
    Search* search = reinterpret_cast<Search*>(parameter);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    wchar_t name[16] = L"";
    GetClassNameW(window, name, 16);
    if (process == search->processId && IsWindowVisible(window) && lstrcmpW(name, L"#32770") == 0
        && GetWindow(window, GW_OWNER) == search->owner)
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

HWND WaitWindow(DWORD processId, HWND owner, DWORD timeoutMs)
{
    const DWORD start = GetTickCount();
    do
    {
        Search search = {processId, owner, nullptr};
        EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        Sleep(1);
    } while (GetTickCount() - start < timeoutMs);
    return nullptr;
}

// The dialog's removal: started with the update check off, Remove clicked as
// the user does, timed until the box shows its count; then box and dialog
// are closed. -1 when something did not come.
double DialogRemoval(const std::wstring& program, std::wstring& boxText)
{
    STARTUPINFOW startup = {sizeof(startup)};
    PROCESS_INFORMATION process = {};
    std::wstring command = L"\"" + program + L"\"";
    if (!CreateProcessW(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process))
        return -1;
    double elapsed = -1;
    HWND dialog = WaitWindow(process.dwProcessId, nullptr, 60000);
    DWORD_PTR answer = 0;
    if (dialog && SendMessageTimeoutW(dialog, WM_NULL, 0, 0, SMTO_NORMAL, 60000, &answer))
    {
        const double start = Now();
        PostMessageW(GetDlgItem(dialog, RemoveButton), BM_CLICK, 0, 0);
        HWND box = WaitWindow(process.dwProcessId, dialog, 600000);
        if (box)
        {
            elapsed = Now() - start;
            wchar_t text[256] = L"";
            GetWindowTextW(GetDlgItem(box, BoxText), text, 256);
            boxText = text;
            PostMessageW(box, WM_COMMAND, IDOK, 0);
        }
        Sleep(200);
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    if (WaitForSingleObject(process.hProcess, 30000) != WAIT_OBJECT_0)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return elapsed;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// .log files open with a program that ends at once, so that the shell shows
// no box of its own after the removal.
void QuietLogViewer()
{
    HKEY key = nullptr;
    const wchar_t command[] = L"C:\\windows\\system32\\cmd.exe /c exit";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\.log", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                        nullptr)
        == ERROR_SUCCESS)
    {
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(L"benchlog"), sizeof(L"benchlog"));
        RegCloseKey(key);
    }
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\benchlog\\shell\\open\\command", 0, nullptr, 0,
                        KEY_SET_VALUE, nullptr, &key, nullptr)
        == ERROR_SUCCESS)
    {
        RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(command), sizeof(command));
        RegCloseKey(key);
    }
}

}   // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3)
    {
        fwprintf(stderr, L"usage: RemovalBenchmark ROUNDS FOLVANE_EXE [FILES] [OTHER_EXE]\n");
        return 2;
    }
    const int rounds = _wtoi(argv[1]);
    const std::wstring program = argv[2];
    const int files = argc > 3 ? _wtoi(argv[3]) : 20000;
    const std::wstring other = argc > 4 ? argv[4] : L"";
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, SettingsKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)
        == ERROR_SUCCESS)
    {
        const DWORD off = 0;
        RegSetValueExW(key, L"AutoUpdate", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&off), sizeof(off));
        RegCloseKey(key);
    }
    QuietLogViewer();
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring bareLog = std::wstring(temp) + L"bare-removal.log";

    std::vector<double> dialogTimes, bareTimes, otherTimes;
    for (int round = 1; round <= rounds; ++round)
    {
        if (!MakeTree(files))
            return 1;
        std::wstring text;
        const double dialogMs = DialogRemoval(program, text);
        if (!MakeTree(files))
            return 1;
        const double bareMs = BareLoop(bareLog);
        wprintf(L"round %d: dialog %.0f ms (box \"%ls\"), bare loop %.0f ms", round, dialogMs, text.c_str(), bareMs);
        if (dialogMs > 0)
            dialogTimes.push_back(dialogMs);
        if (bareMs > 0)
            bareTimes.push_back(bareMs);
        if (!other.empty())
        {
            if (!MakeTree(files))
                return 1;
            const double otherMs = DialogRemoval(other, text);
            wprintf(L", other build %.0f ms (box \"%ls\")", otherMs, text.c_str());
            if (otherMs > 0)
                otherTimes.push_back(otherMs);
        }
        wprintf(L"\n");
    }
    const double dialogMedian = Median(dialogTimes);
    const double bareMedian = Median(bareTimes);
    wprintf(L"files %d, rounds %u/%u\n", files, static_cast<unsigned>(dialogTimes.size()),
            static_cast<unsigned>(bareTimes.size()));
    wprintf(L"dialog median %.0f ms (%.1f us a file)\n", dialogMedian, dialogMedian * 1000.0 / files);
    wprintf(L"bare loop median %.0f ms (%.1f us a file)\n", bareMedian, bareMedian * 1000.0 / files);
    if (bareMedian > 0)
        wprintf(L"ratio of medians (dialog / bare loop): %.3f\n", dialogMedian / bareMedian);
    if (!otherTimes.empty())
    {
        const double otherMedian = Median(otherTimes);
        wprintf(L"other build median %.0f ms (%.1f us a file); ratio (dialog / other build): %.3f\n", otherMedian,
                otherMedian * 1000.0 / files, otherMedian > 0 ? dialogMedian / otherMedian : 0.0);
    }
    return 0;
}
