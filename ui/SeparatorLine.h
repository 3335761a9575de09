// SeparatorLine: turns a thin static control into a separator line, drawn
// with the visual style's toolbar separator or, with option PlainLine, as a
// line of one colour.
#pragma once

#include <windows.h>

#include "ui/SolidBrush.h"
#include "ui/SubclassRecord.h"
#include "ui/ThemeData.h"

class SeparatorLine
{
public:
    enum Options : unsigned int
    {
        PlainLine = 0x1,   // one pixel in the colour given, no visual style
    };

    SeparatorLine();
    ~SeparatorLine();

    SeparatorLine(const SeparatorLine&) = delete;
    SeparatorLine& operator=(const SeparatorLine&) = delete;

    // Takes over `control` (subclass tag "divi") and resizes it to the
    // line's strip. 1/0.
    int Attach(HWND control, unsigned int options, COLORREF colour);
    // Removes the subclass, closes the theme, deletes the brush.
    void Detach();

    int IsHorizontal() const { return horizontal; }

private:
    static int OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner);
    void Paint();

    unsigned int options;
    HWND control;
    ThemeData theme;
    SubclassRecord subclass;
    int horizontal;
    SolidBrush brush;
};
