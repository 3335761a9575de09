// Entry point: runs the main dialog modally and returns its result.
#include <windows.h>

#include "app/MainDialog.h"
#include "app/resource.h"

MainDialog mainDialog;

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    return mainDialog.Run(instance, IDD_MAIN, 0);
}
