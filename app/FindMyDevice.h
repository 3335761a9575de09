// Windows' Find My Device: its state as the system keeps it, the system's own
// settings program that switches it, and the settings page of the feature.
#pragma once

#include <windows.h>

// The state of "LocationSyncEnabled" in the 64-bit registry view: 1 on, 0
// off, anything else unknown (`missing` when the value cannot be read).
unsigned long long ReadFindMyDeviceState(unsigned long long missing);

// How long the switch waits for the settings program.
const unsigned long SettingsProgramWaitMs = 30000;

// Runs the system's own settings program (by its full path in the native
// system folder), asking it to switch the feature the other way from
// `state`, and waits at most SettingsProgramWaitMs for it, or until `stop`
// (an event, or null) is signalled; meant for a worker thread. A program that
// cannot be started is not reported. 1 when the program ended within the
// limit.
int SwitchFindMyDevice(unsigned long long state, HANDLE stop);

// Opens the feature's page of the system settings.
void OpenFindMyDevicePage();
