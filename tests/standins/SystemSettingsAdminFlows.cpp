// Stand-in for the system's settings program, installed by the tests into the
// 64-bit system folder. It appends its arguments to
// C:\records\SystemSettingsAdminFlows.txt and, for "SetFindMyDevice2 N", sets
// LocationSyncEnabled to N in the 64-bit registry view, unless the variable
// FOLVANE_STANDIN_KEEP is set (a settings program that changes nothing).
#include <windows.h>
#include <stdlib.h>
#include <string.h>

int wmain(int argc, wchar_t** argv)
{
    CreateDirectoryW(L"C:\\records", nullptr);
    HANDLE file = CreateFileW(L"C:\\records\\SystemSettingsAdminFlows.txt", FILE_APPEND_DATA, FILE_SHARE_READ,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
        char line[1024] = "";
        for (int i = 1; i < argc; ++i) {
            char part[256];
            WideCharToMultiByte(CP_UTF8, 0, argv[i], -1, part, sizeof part, nullptr, nullptr);
            if (i > 1) strcat(line, " ");
            strncat(line, part, sizeof line - strlen(line) - 3);
        }
        strcat(line, "\r\n");
        DWORD written = 0;
        WriteFile(file, line, static_cast<DWORD>(strlen(line)), &written, nullptr);
        CloseHandle(file);
    }
    if (argc == 3 && wcscmp(argv[1], L"SetFindMyDevice2") == 0 && GetEnvironmentVariableW(L"FOLVANE_STANDIN_KEEP", nullptr, 0) == 0) {
        DWORD value = static_cast<DWORD>(wcstoul(argv[2], nullptr, 10));
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\MdmCommon\\SettingValues", 0, nullptr, 0,
                            KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) == ERROR_SUCCESS) {
            RegSetValueExW(key, L"LocationSyncEnabled", 0, REG_DWORD, reinterpret_cast<BYTE*>(&value), sizeof value);
            RegCloseKey(key);
        }
    }
    return 0;
}
