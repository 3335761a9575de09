// A library that tests place beside a program under a system library's name
// (wininet.dll, dbghelp.dll). Its one export marks it as ours.
#include <windows.h>

extern "C" __declspec(dllexport) int FolvanePlantedMarker()
{
    return 0x504C414E;   // "PLAN"
}

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
