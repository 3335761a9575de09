/*
 * Keeps a brush together with its colour, so Apply can supply both.
 */
#include "ui/SolidBrush.h"

HBRUSH SolidBrush::Create(COLORREF newColour)
{
    colour = newColour;
    brush.Attach(CreateSolidBrush(newColour));
    return brush.Brush();
}

HBRUSH SolidBrush::Apply(HDC dc)
{
    SetBkColor(dc, colour);
    return brush.Brush();
}
