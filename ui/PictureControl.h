// PictureControl: takes over a static control and paints a bitmap resource
// into it itself, opaque, on a white background, at the control's left edge
// and vertically centred, at the bitmap's own size.
#pragma once

#include <windows.h>

#include "ui/GdiObject.h"
#include "ui/SubclassRecord.h"

class PictureControl
{
public:
    enum Options : unsigned int
    {
        PaintItself = 0x80,
        NoFocusRectangle = 0x80000,   // set at attach without WS_TABSTOP
        NoScaling = 0x100000,
        WhiteBackground = 0x800000,
        NoText = 0x4000000,   // set at attach before Windows 2000
        LeftCentred = 0x10000000,
    };

    PictureControl();
    ~PictureControl();

    PictureControl(const PictureControl&) = delete;
    PictureControl& operator=(const PictureControl&) = delete;

    // Takes over `control` (subclass tag "bitx") with bitmap `bitmapId` of
    // `instance`. The design size matters only with scaling, which this
    // control does not do. 1/0.
    int Attach(HWND control, HINSTANCE instance, unsigned int options, UINT bitmapId, COLORREF transparentColor,
               int designWidth, int designHeight);
    // Removes the subclass and deletes the bitmap.
    void Detach();

    unsigned int OptionBits() const { return options; }
    HBITMAP Bitmap() const { return bitmap.Bitmap(); }

private:
    static int OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner);
    void Paint();

    SubclassRecord subclass;
    HINSTANCE instance;
    GdiObject bitmap;
    unsigned int options;
    COLORREF transparentColor;
    HWND control;
};
