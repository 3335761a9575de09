/*
 * Ties BeginPaint with EndPaint, and SaveDC with RestoreDC, to the lifetime of one object.
 */
#include "ui/PaintScope.h"

PaintScope::PaintScope(HWND target) : window(target), paint(), dc(nullptr), saved(0)
{
    dc = BeginPaint(window, &paint);
    if (dc)
        saved = SaveDC(dc);
}

PaintScope::~PaintScope()
{
    if (!dc)
        return;
    if (saved)
        RestoreDC(dc, saved);
    EndPaint(window, &paint);
}
