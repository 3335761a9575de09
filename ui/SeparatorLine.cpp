/*
 * Resizes a static control to a thin strip and paints a separator in it. Attach derives the
 * direction from the control's shape, and Paint uses it to pick the theme part or the edge side.
 * The brush and theme are made before the subclass is installed, since Paint draws with them, and
 * Detach removes the subclass before it releases them.
 */
#include "ui/SeparatorLine.h"

#include "ui/PaintScope.h"

namespace
{
const DWORD TagDivi = 0x64697669;
const int PartSeparator = 5;       // TP_SEPARATOR: a vertical line
const int PartSeparatorVert = 6;   // TP_SEPARATORVERT: a horizontal line
const int StateNormal = 1;
}

SeparatorLine::SeparatorLine() : options(0), control(nullptr), horizontal(0) {}

SeparatorLine::~SeparatorLine()
{
    Detach();
}

int SeparatorLine::Attach(HWND target, unsigned int optionWord, COLORREF colour)
{
    Detach();
    if (!IsWindow(target))
        return 0;
    options = optionWord;
    control = target;
    brush.Create(colour);
    theme.Open(target, L"Toolbar");
    if (!Install<TagDivi>(subclass, target, OnMessage, this))
        return 0;

    LONG_PTR extended = GetWindowLongPtrW(target, GWL_EXSTYLE);
    // The static edge goes, so that no border takes room from the thin strip.
    SetWindowLongPtrW(target, GWL_EXSTYLE, (extended | WS_EX_TRANSPARENT) & ~static_cast<LONG_PTR>(WS_EX_STATICEDGE));

    RECT frame;
    GetWindowRect(target, &frame);
    // SetWindowPos places a child in its parent's client coordinates, so the screen rectangle is
    // converted first.
    MapWindowPoints(nullptr, GetParent(target), reinterpret_cast<POINT*>(&frame), 2);
    const int width = frame.right - frame.left;
    const int height = frame.bottom - frame.top;
    // A square control counts as vertical.
    horizontal = height < width;
    int left = frame.left, top = frame.top, newWidth, newHeight;
    if (options & PlainLine)
    {
        newWidth = horizontal ? width : 1;
        newHeight = horizontal ? 1 : height;
    }
    else if (horizontal)
    {
        // A control 100 by 2 at (10, 20) becomes 103 by 5 at (8, 19).
        left -= 2;
        top -= 1;
        newWidth = width + 3;
        newHeight = 5;
    }
    else
    {
        left -= 1;
        top -= 2;
        newWidth = 5;
        newHeight = height + 3;
    }
    // SWP_FRAMECHANGED makes the changed extended style take effect.
    SetWindowPos(target, nullptr, left, top, newWidth, newHeight, SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    return 1;
}

void SeparatorLine::Detach()
{
    Remove(subclass);
    theme.Close();
    brush.Delete();
    control = nullptr;
}

int SeparatorLine::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner)
{
    if (message != WM_PAINT)
        return 0;
    static_cast<SeparatorLine*>(owner)->Paint();
    *result = 0;
    return 1;
}

void SeparatorLine::Paint()
{
    PaintScope paint(control);
    HDC dc = paint.Handle();
    if (!dc)
        return;
    RECT area;
    GetClientRect(control, &area);
    if (options & PlainLine)
        FillRect(dc, &area, brush.Brush());
    else
    {
        const int part = horizontal ? PartSeparatorVert : PartSeparator;
        if (theme.IsPartiallyTransparent(part, StateNormal))
            theme.DrawParentBackground(dc, &area);
        if (!theme.DrawBackground(dc, part, StateNormal, &area))
        {
            // No visual style: an etched edge.
            area.top += 2;
            area.left += 1;
            area.bottom -= 1;
            // In a horizontal strip 5 high, the etched line starts at row 2.
            DrawEdge(dc, &area, EDGE_ETCHED, horizontal ? BF_TOP : BF_LEFT);
        }
    }
}
