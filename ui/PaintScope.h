// PaintScope: owner of one paint of a window, from BeginPaint to EndPaint.
// The context's state is saved when the paint begins and restored before it
// ends, so whatever a painter selects into the context or sets on it goes
// with the scope.
#pragma once

#include <windows.h>

class PaintScope
{
public:
    // BeginPaint on `window`, then SaveDC.
    explicit PaintScope(HWND window);
    // RestoreDC, then EndPaint; nothing when no paint began.
    ~PaintScope();

    PaintScope(const PaintScope&) = delete;
    PaintScope& operator=(const PaintScope&) = delete;

    // The context to paint on; null when BeginPaint gave none, and there is
    // then nothing to paint.
    HDC Handle() const { return dc; }

private:
    HWND window;
    PAINTSTRUCT paint;
    HDC dc;
    int saved;   // the SaveDC answer, 0 when the state could not be saved
};
