// SolidBrush: one solid brush and its colour, for answering WM_CTLCOLOR
// messages.
#pragma once

#include <windows.h>

#include "ui/GdiObject.h"

class SolidBrush
{
public:
    SolidBrush() : colour(0) {}

    // Deletes the previous brush, then makes one of `colour`; null on failure.
    HBRUSH Create(COLORREF newColour);
    // Sets the context's background colour to the brush's and returns the
    // brush, as a WM_CTLCOLOR answer wants it.
    HBRUSH Apply(HDC dc);
    void Delete() { brush.Delete(); }

    HBRUSH Brush() const { return brush.Brush(); }
    COLORREF Colour() const { return colour; }

private:
    GdiObject brush;
    COLORREF colour;
};
