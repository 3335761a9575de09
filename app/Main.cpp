// Entry point: runs the main dialog modally and returns its result.
#include <windows.h>

#include "app/MainDialog.h"
#include "app/resource.h"
#include "diagnostics/CrashHandler.h"
#include "foundation/DynamicLibrary.h"

// Constructed first and destroyed last (the order of definition within one
// file), so that the crash filter covers the program's whole life. Its
// debug-help set-up waits until the dialog is shown and idle.
CrashHandler crashHandler(0x1F0000 | CrashHandler::DeferSetUp);
MainDialog mainDialog(&crashHandler);

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    // Before anything loads a library by name: the common controls, COM and
    // WinINet load further ones by bare name, which the system would look
    // for in the program's folder first. The two objects above load none
    // while they are constructed (the crash handler only looks into modules
    // the import table has already brought in), and the import table names
    // only libraries the system maps from its own list.
    DynamicLibrary::RestrictSearchOrder();
    int result = mainDialog.Run(instance, IDD_MAIN, 0);
    // A crash of another thread may still be offering its report: it ends
    // the process itself once the user has answered.
    crashHandler.HoldWhileReporting();
    // An update check that the close gave up waiting for still runs on its
    // own thread, inside the dialog's objects: they are not destroyed under
    // it. The crash handler's set-up may still run too when the program
    // closes right after its start, and waiting for it can take the handler's
    // whole 10 s. Ending the process here ends those threads first.
    if (mainDialog.updater.IsChecking() || !crashHandler.WaitUntilReady(0))
        ExitProcess(static_cast<UINT>(result));
    return result;
}
