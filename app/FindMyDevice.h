// Windows' Find My Device: its state as the system keeps it, the system's own
// settings program that switches it, and the settings page of the feature.
#pragma once

// The state of "LocationSyncEnabled" in the 64-bit registry view: 1 on, 0
// off, anything else unknown (`missing` when the value cannot be read).
unsigned long long ReadFindMyDeviceState(unsigned long long missing);

// Runs the system's settings program with file-system redirection off, asking
// it to switch the feature the other way from `state`, and waits for it. A
// program that cannot be started is not reported, and shows no error box.
void SwitchFindMyDevice(unsigned long long state);

// Opens the feature's page of the system settings.
void OpenFindMyDevicePage();
