/*
 * Obtains a window or memory device context and gives it back by the call that matches its kind,
 * starting each new one with a Release.
 */
#include "ui/DeviceContext.h"

// A screen at 120 dots per inch gives 1.25.
double DpiScale(HWND window, int horizontal)
{
    HDC dc = GetDC(window);
    if (!dc)
        return 1.0;
    const int dots = GetDeviceCaps(dc, horizontal == 1 ? LOGPIXELSX : LOGPIXELSY);
    ReleaseDC(window, dc);
    return dots / 96.0;
}

int DeviceContext::FromWindow(HWND target)
{
    Release();
    dc = GetDC(target);
    if (!dc)
        return 0;
    kind = WindowContext;
    window = target;
    // If this fails, the context is still good and the size stays at the 0 that Release set.
    RECT client;
    if (GetClientRect(target, &client))
    {
        width = client.right - client.left;
        height = client.bottom - client.top;
    }
    return 1;
}

int DeviceContext::CreateMemory(HDC compatible)
{
    Release();
    dc = CreateCompatibleDC(compatible);
    if (!dc)
        return 0;
    kind = MemoryContext;
    return 1;
}

void DeviceContext::Release()
{
    if (dc && kind == MemoryContext)
        DeleteDC(dc);
    else if (dc && kind == WindowContext)
        ReleaseDC(window, dc);
    // Cleared so that a second Release, such as the destructor's, does not give the same context
    // back twice.
    dc = nullptr;
    kind = NoContext;
    window = nullptr;
    // The object goes after the context, because GDI does not delete an object that is still
    // selected into one.
    object.Delete();
    msimg32.Free();
    width = 0;
    height = 0;
}
