// WindowBase: the parts that every window object of the program shares, a
// window handle, the module that holds its resources, its two icons and the
// optional system functions it may call.
#pragma once

#include <windows.h>

#include "foundation/OptionalApi.h"

class WindowBase
{
public:
    WindowBase();
    // Destroys the icons; the window itself is ended by the derived class.
    virtual ~WindowBase();

    WindowBase(const WindowBase&) = delete;
    WindowBase& operator=(const WindowBase&) = delete;

    HWND window;                     // null while no window exists
    HINSTANCE instance;              // module that holds the window's resources
    HICON smallIcon;                 // owned; destroyed when replaced
    HICON bigIcon;                   // owned; destroyed when replaced
    OptionalApi optionalFunctions;   // LoadIconMetric and friends
};
