// Stand-in for the system's settings program, installed by the tests into the
// 64-bit system folder. It appends its arguments to
// C:\records\SystemSettingsAdminFlows.txt and, for "SetFindMyDevice2 N", sets
// LocationSyncEnabled to N in the 64-bit registry view, unless the variable
// FOLVANE_STANDIN_KEEP is set (a settings program that changes nothing). It
// also appends its own path to C:\records\SystemSettingsAdminFlows.paths.txt,
// so a test tells which copy ran, and with FOLVANE_STANDIN_HANG=N it first
// waits N ms (at most 60 s), as a settings program that does not return.
#include <windows.h>
#include <stdlib.h>
#include <string.h>

void AppendLine(const wchar_t* record, const char* line)
{
    HANDLE file =
        CreateFileW(record, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
    CloseHandle(file);
}

int wmain(int argc, wchar_t** argv)
{
    CreateDirectoryW(L"C:\\records", nullptr);
    wchar_t self[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    char selfLine[MAX_PATH * 3 + 3] = "";
    WideCharToMultiByte(CP_UTF8, 0, self, -1, selfLine, MAX_PATH * 3, nullptr, nullptr);
    strcat(selfLine, "\r\n");
    AppendLine(L"C:\\records\\SystemSettingsAdminFlows.paths.txt", selfLine);
    wchar_t hang[16] = L"";
    if (GetEnvironmentVariableW(L"FOLVANE_STANDIN_HANG", hang, 16))
    {
        DWORD ms = static_cast<DWORD>(wcstoul(hang, nullptr, 10));
        Sleep(ms < 60000 ? ms : 60000);
    }
    HANDLE file = CreateFileW(L"C:\\records\\SystemSettingsAdminFlows.txt", FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE)
    {
        char line[1024] = "";
        for (int i = 1; i < argc; ++i)
        {
            char part[256];
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, part, sizeof part, nullptr, nullptr);
            if (i > 1)
                strcat(line, " ");
            strncat(line, part, sizeof line - strlen(line) - 3);
        }
        strcat(line, "\r\n");
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
        CloseHandle(file);
    }
    if (argc == 3 && wcscmp(argv[1], L"SetFindMyDevice2") == 0
        && GetEnvironmentVariableW(L"FOLVANE_STANDIN_KEEP", nullptr, 0) == 0)
    {
        DWORD value = static_cast<DWORD>(wcstoul(argv[2], nullptr, 10));
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\MdmCommon\\SettingValues", 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr)
            == ERROR_SUCCESS)
        {
            RegSetValueExW(key, L"LocationSyncEnabled", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value);
            RegCloseKey(key);
        }
    }
    return 0;
}
