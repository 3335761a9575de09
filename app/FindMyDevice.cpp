#include "app/FindMyDevice.h"

#include <windows.h>

#include "machine/OsInfo.h"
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
    return RegistryKey::ReadQwordValue(HKEY_LOCAL_MACHINE, FindMyDeviceKey, FindMyDeviceValue, missing,
                                       KEY_WOW64_64KEY);
}

void SwitchFindMyDevice(unsigned long long state)
{
    OsInfo system;
    system.SetFileSystemRedirection(1);
    const wchar_t* parameters = state != 0 ? L"SetFindMyDevice2 0" : L"SetFindMyDevice2 1";
    ProcessLauncher::RunAndWait(SettingsProgram, parameters, nullptr, SW_SHOWDEFAULT, SEE_MASK_FLAG_NO_UI, nullptr, 0,
                                0, 0);
    system.SetFileSystemRedirection(0);
}

void OpenFindMyDevicePage()
{
    ProcessLauncher::ShellRun(FindMyDevicePage, nullptr, nullptr, SW_SHOWDEFAULT, 0, L"open");
}
