// Holds the test run's desktop: Wine starts its desktop process from the
// first program that needs a window, and that process keeps the standard
// handles it was started with. When that program is a test, the desktop
// process holds the test's output open (and its CTest entry running) until
// the last window of the run has gone. Started first, with no output of its
// own, this program is the one the desktop process comes from. It shows
// nothing and runs until the run's wineserver ends.
#include <windows.h>

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int)
{
    HWND window = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
    if (!window)
        return 1;
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0)
        DispatchMessageW(&message);
    return 0;
}
