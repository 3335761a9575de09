// LabelControl: takes over a static control of a dialog and draws its text
// itself: a font chosen from a list of faces and fitted to the control (or
// the control's own font), its own colours, optional frames, edges and a
// shadow, and - with the Interactive option - hover, press, focus and click
// behaviour that lets the static control act as a text button.
#pragma once

#include <windows.h>

#include "foundation/CriticalSection.h"
#include "foundation/OptionalApi.h"
#include "foundation/WideString.h"
#include "ui/GdiObject.h"
#include "ui/MouseLeaveTracker.h"
#include "ui/SubclassRecord.h"

class LabelControl;

// Events of a label: 1 left button pressed, 2 clicked (released over the
// text), 3 Space pressed, 4 Enter pressed.
typedef void (*LabelCallback)(int event, int reserved, void* userData, LabelControl* label);

class LabelControl
{
public:
    // The caller's option bits, and the state bits the control keeps.
    enum Options : unsigned int
    {
        Interactive = 0x1,
        Bold = 0x2,
        Italic = 0x4,
        Underline = 0x8,
        Hovering = 0x10,   // state
        WhiteBackground = 0x20,
        WordWrap = 0x40,
        RefitOnText = 0x80,
        Transparent = 0x100,
        Frame = 0x200,
        EdgeBump = 0x400,
        EdgeEtched = 0x800,
        EdgeRaised = 0x1000,
        EdgeSunken = 0x2000,
        DoubleFrame = 0x4000,
        ControlFont = 0x8000,
        KeepOpaque = 0x10000,
        WholeControl = 0x20000,
        Ellipsis = 0x40000,
        Focused = 0x80000,   // state
        NotFocusable = 0x100000,
        Disabled = 0x200000,   // state
        SystemCursor = 0x400000,
        CentreVertically = 0x800000,
        SendCommand = 0x1000000,
        Pressed = 0x2000000,   // state
        AlwaysFit = 0x4000000,
        KeepTextColour = 0x8000000,
        Shadow = 0x10000000,
        InvalidateSelf = 0x20000000,
        BorderMask = 0x7E00,
    };

    LabelControl();
    ~LabelControl();

    LabelControl(const LabelControl&) = delete;
    LabelControl& operator=(const LabelControl&) = delete;

    // Takes over `control` (subclass tag "stax"). `faceList`: faces
    // separated by commas or semicolons, the first installed one is used
    // (null or empty: "Segoe UI;Verdana;MS Sans Serif"; none installed:
    // "Verdana"). `size`: font height in pixels at 96 dots per inch, 0 = fit
    // to the control. 1/0.
    int Attach(HWND control, const wchar_t* faceList, int size, COLORREF textColour, COLORREF hoverColour,
               unsigned int options, UINT cursorId, LabelCallback callback, void* userData);
    // Removes the subclass and deletes the font.
    void Detach();

    unsigned int OptionBits() const { return options; }
    const wchar_t* FaceName() const { return faceName.Str(); }
    HFONT Font() const { return font.Font(); }
    // The font's height as created (negative: character height).
    int FontHeight() const { return createdHeight; }
    SIZE TextSize() const { return textSize; }

    COLORREF frameColour;
    COLORREF disabledColour;

private:
    static int OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner);
    int Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    void ChooseFace(const wchar_t* faceList);
    void BuildFont();
    void MeasureText();
    int IsOverText(POINT point) const;
    void Invalidate();
    void Paint();
    void Notify(int event);

    SubclassRecord subclass;
    MouseLeaveTracker leaveTracker;
    CriticalSection lock;
    GdiObject font;
    COLORREF textColour;
    COLORREF hoverColour;
    WideString text;
    WideString faceName;
    UINT drawFormat;
    unsigned int options;
    SIZE textSize;
    LabelCallback callback;
    void* userData;
    UINT cursorId;
    int fontHeight;
    int createdHeight;
    OptionalApi optionalApi;
    HWND window;
};
