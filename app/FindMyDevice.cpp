#include "app/FindMyDevice.h"

#include <windows.h>

#include "foundation/ProcessLauncher.h"
#include "foundation/RegistryKey.h"

namespace
{

const wchar_t FindMyDeviceKey[] = L"SOFTWARE\\Microsoft\\MdmCommon\\SettingValues";
const wchar_t FindMyDeviceValue[] = L"LocationSyncEnabled";
const wchar_t SettingsProgram[] = L"SystemSettingsAdminFlows.exe";
const wchar_t FindMyDevicePage[] = L"ms-settings:findmydevice";

}   // namespace

unsigned long long ReadFindMyDeviceState(unsigned long long missing)
{
    // Without KEY_WOW64_64KEY a 32-bit program would be redirected to the WOW6432Node copy of the
    // key.
    return RegistryKey::ReadQwordValue(HKEY_LOCAL_MACHINE, FindMyDeviceKey, FindMyDeviceValue, missing,
                                       KEY_WOW64_64KEY);
}

int SwitchFindMyDevice(unsigned long long state, HANDLE stop)
{
    const wchar_t* parameters = state != 0 ? L"SetFindMyDevice2 0" : L"SetFindMyDevice2 1";
    int ended = 0;
    ProcessLauncher::RunSystemProgram(SettingsProgram, parameters, SW_SHOWDEFAULT, SettingsProgramWaitMs, &ended, stop);
    return ended;
}

void OpenFindMyDevicePage()
{
    ProcessLauncher::ShellRun(FindMyDevicePage, nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open");
}
