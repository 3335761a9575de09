// DeviceContext: owner of one device context (a window's, released, or a
// memory context, deleted) with a GDI object that goes with it, and the
// screen's DPI scale.
#pragma once

#include <windows.h>

#include "foundation/DynamicLibrary.h"
#include "ui/GdiObject.h"

// The DPI scale of `window`'s screen (1.0 at 96 dots per inch), horizontal
// with horizontal = 1, else vertical; 1.0 when no context can be had.
double DpiScale(HWND window, int horizontal);

class DeviceContext
{
public:
    enum Kind
    {
        MemoryContext = 0,   // deleted with DeleteDC
        WindowContext = 1,   // released with ReleaseDC
        NoContext = 2,
    };

    DeviceContext() : dc(nullptr), kind(NoContext), window(nullptr), width(0), height(0) {}
    ~DeviceContext() { Release(); }

    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    // Release, then the context of `window` (GetDC), with its client size.
    // 0 when no context came back.
    int FromWindow(HWND window);
    // A memory context compatible with `compatible` (null: the screen). 1/0.
    int CreateMemory(HDC compatible);
    // Gives the context back (ReleaseDC or DeleteDC) and deletes `object`;
    // the size goes back to 0.
    void Release();

    HDC Handle() const { return dc; }
    int Kind() const { return kind; }
    int Width() const { return width; }
    int Height() const { return height; }

    GdiObject object;         // a GDI object that lives as long as the context
    DynamicLibrary msimg32;   // the imaging library, released with the object

private:
    HDC dc;
    int kind;
    HWND window;
    int width;
    int height;
};
