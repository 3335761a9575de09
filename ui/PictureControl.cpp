/*
 * Paints a static control by answering its WM_PAINT and leaving other messages to the previous
 * window procedure. Attach loads the bitmap and settles the options before it installs the
 * subclass, so Paint finds them ready. Paint works from back to front: white fill, bitmap, window
 * text, focus rectangle. Attach begins with Detach, so one object serves one control at a time.
 */
#include "ui/PictureControl.h"

#include "foundation/OsVersion.h"
#include "foundation/WideString.h"
#include "ui/DeviceContext.h"
#include "ui/PaintScope.h"

namespace
{
const DWORD TagBitx = 0x62697478;
}

PictureControl::PictureControl() : instance(nullptr), options(0), transparentColor(0), control(nullptr) {}

PictureControl::~PictureControl()
{
    Detach();
}

int PictureControl::Attach(HWND target, HINSTANCE module, unsigned int optionWord, UINT bitmapId, COLORREF transparent,
                           int designWidth, int designHeight)
{
    Detach();
    if (!IsWindow(target))
        return 0;
    instance = module;
    transparentColor = transparent;
    control = target;
    options = optionWord & ~0x2u;
    const LONG_PTR style = GetWindowLongPtrW(target, GWL_STYLE);
    if (!(style & WS_TABSTOP))
        options |= NoFocusRectangle;
    // SS_NOTIFY lets the static control report clicks to its parent.
    SetWindowLongPtrW(target, GWL_STYLE, style | SS_NOTIFY);
    bitmap.Attach(LoadImageW(module, MAKEINTRESOURCEW(bitmapId), IMAGE_BITMAP, 0, 0, 0));
    if (!OsVersion::IsAtLeast(OsVersionBits::Windows2000))
        options |= NoText;
    if (!Install<TagBitx>(subclass, target, OnMessage, this))
        return 0;
    InvalidateRect(target, nullptr, TRUE);
    return 1;
}

void PictureControl::Detach()
{
    Remove(subclass);
    bitmap.Delete();
    control = nullptr;
}

int PictureControl::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner)
{
    if (message != WM_PAINT)
        return 0;
    static_cast<PictureControl*>(owner)->Paint();
    *result = 0;
    return 1;
}

void PictureControl::Paint()
{
    PaintScope paint(control);
    HDC dc = paint.Handle();
    if (!dc)
        return;
    DeviceContext memory;
    if (memory.CreateMemory(dc))
    {
        RECT client;
        GetClientRect(control, &client);
        FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        BITMAP size;
        // When no bitmap was loaded, this step is skipped and the white background stays.
        if (bitmap.Get() && GetObjectW(bitmap.Get(), sizeof(size), &size))
        {
            HGDIOBJ previous = SelectObject(memory.Handle(), bitmap.Get());
            // A client area 40 high and a bitmap 16 high give top = 12; a bitmap 60 high gives
            // -10, which cuts 10 rows off each end.
            const int top = (client.bottom - client.top - size.bmHeight) / 2;
            BitBlt(dc, 0, top, size.bmWidth, size.bmHeight, memory.Handle(), 0, 0, SRCCOPY);
            // The bitmap goes back out before the context is deleted.
            SelectObject(memory.Handle(), previous);
        }
        if (!(options & NoText))
        {
            WideString text;
            const int length = GetWindowTextW(control, text.Str(), text.MaxLength() + 1);
            // A template that names the bitmap leaves its resource ordinal
            // (0xFFFF, id) as the window text: that is no text to show.
            if (length > 0 && text.Str()[0] != 0xFFFF)
            {
                // GetWindowTextW wrote straight into the buffer, so the string's stored length has
                // to catch up.
                text.RecalcLength();
                HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
                // A null answer means the control uses the system font; the context's font is then
                // left alone.
                HGDIOBJ previousFont = font ? SelectObject(dc, font) : nullptr;
                SetBkMode(dc, TRANSPARENT);
                // Gives the parent the chance to set the text colour in the context; the brush it
                // returns is not used, as the background is already painted.
                SendMessageW(GetParent(control), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                             reinterpret_cast<LPARAM>(control));
                DrawTextW(dc, text.Str(), -1, &client, DT_SINGLELINE | DT_VCENTER | DT_CENTER);
                if (previousFont)
                    SelectObject(dc, previousFont);
            }
        }
        if (GetFocus() == control && !(options & NoFocusRectangle))
            DrawFocusRect(dc, &client);
    }
}
