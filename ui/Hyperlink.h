// Hyperlink: turns a static text control into a web-style link. It draws the
// text itself in the colours and with the underline rule of the user's
// browser settings, shows a hand cursor over the text, tracks hover, focus
// and enabled state, and opens its address when the text is clicked
// (released over it) or activated with Enter or Space.
#pragma once

#include <windows.h>

#include "foundation/WideString.h"
#include "ui/GdiObject.h"
#include "ui/MouseLeaveTracker.h"
#include "ui/SubclassRecord.h"
#include "ui/ThemeData.h"

class Hyperlink
{
public:
    enum Options : unsigned int
    {
        UseHoverColor = 0x1,
        ControlFont = 0x2,
        Hovering = 0x4,   // state
        Disabled = 0x8,   // state
        Transparent = 0x10,
        Focused = 0x40,   // state
        NoFocusRectangle = 0x80,
        ParentBackground = 0x400,
    };

    // 0 never underlined, 1 only while the mouse is over it, 2 always.
    enum Underline
    {
        UnderlineNever = 0,
        UnderlineHover = 1,
        UnderlineAlways = 2,
    };

    Hyperlink();
    ~Hyperlink();

    Hyperlink(const Hyperlink&) = delete;
    Hyperlink& operator=(const Hyperlink&) = delete;

    // Takes over `control` (subclass tag "link"); a second Attach first
    // releases what the first one made. `url` empty: nothing is opened.
    int Attach(HWND control, const wchar_t* text, const wchar_t* url, WORD cursorId, unsigned int options);
    // Removes the subclass and deletes both fonts.
    void Detach();
    // Stores, measures and repaints the text (a WM_SETTEXT does the same).
    void SetText(const wchar_t* newText);

    unsigned int OptionBits() const { return options; }
    int UnderlineMode() const { return underlineMode; }
    COLORREF NormalColor() const { return normalColor; }
    COLORREF HoverColor() const { return hoverColor; }
    SIZE Extent() const { return extent; }
    HFONT NormalFont() const { return normalFont.Font(); }
    HFONT UnderlinedFont() const { return underlinedFont.Font(); }

private:
    static int OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner);
    int Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void ReadBrowserSettings();
    void MakeFonts();
    void Measure();
    void Repaint();
    int IsOverText();
    void ShowCursor();
    void Activate(int reason);
    void Paint();

    SubclassRecord subclass;
    MouseLeaveTracker leaveTracker;
    WideString shownText;
    WideString text;
    ThemeData theme;
    wchar_t url[MAX_PATH];
    GdiObject underlinedFont;
    GdiObject normalFont;
    UINT drawFormat;
    unsigned int options;
    COLORREF normalColor;
    COLORREF hoverColor;
    COLORREF disabledColor;
    WORD cursorId;
    SIZE extent;
    int underlineMode;
    HWND control;
};
