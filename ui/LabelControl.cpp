#include "ui/LabelControl.h"

#include <wchar.h>

#include "ui/DeviceContext.h"
#include "ui/FontFamily.h"
#include "ui/PaintScope.h"

namespace
{
const DWORD TagStax = 0x73746178;
const wchar_t DefaultFaces[] = L"Segoe UI;Verdana;MS Sans Serif";
const wchar_t FallbackFace[] = L"Verdana";
const int BorderInset = 3;
const int SmallestHeight = 3;

void Inset(RECT& rect, int by)
{
    rect.left += by;
    rect.top += by;
    rect.right -= by;
    rect.bottom -= by;
}
}

LabelControl::LabelControl()
    : frameColour(0), disabledColour(GetSysColor(COLOR_GRAYTEXT)), textColour(0xFF0000), hoverColour(0xFF80FF),
      drawFormat(DT_SINGLELINE), options(0), textSize(), callback(nullptr), userData(nullptr), cursorId(0),
      fontHeight(0), createdHeight(0), window(nullptr)
{
}

LabelControl::~LabelControl()
{
    Detach();
}

int LabelControl::Attach(HWND control, const wchar_t* faceList, int size, COLORREF normalColour, COLORREF overColour,
                         unsigned int optionWord, UINT cursor, LabelCallback onEvent, void* onEventData)
{
    Detach();
    if (!IsWindow(control))
        return 0;
    window = control;
    // A size of 0 stays 0 after scaling, which BuildFont takes as a request to fit the text to the
    // control's height.
    fontHeight = static_cast<int>(size * DpiScale(control, 1));
    textColour = normalColour;
    hoverColour = overColour;
    // Hovering is cleared because WM_MOUSEMOVE starts leave tracking only when the bit goes on; a
    // label that began with it set would miss that.
    options = optionWord & ~static_cast<unsigned int>(Hovering);
    callback = onEvent;
    userData = onEventData;
    cursorId = cursor;
    // The handlers for text and painting enter this lock, so it has to exist before Install lets
    // messages in.
    lock.Init();

    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    if (!(style & WS_TABSTOP))
        options |= NotFocusable;
    ChooseFace(faceList);

    // The text moves into the label, so the static control draws none.
    const int length = GetWindowTextLengthW(control);
    WideString current(static_cast<unsigned int>(length + 2));
    if (current.Str())
    {
        GetWindowTextW(control, current.Str(), length + 1);
        current.RecalcLength();
    }
    text.Assign(current.Str() ? current.Str() : L"");
    // Has to happen before Install; later the call would reach Handle and clear the label's text
    // instead of the control's.
    SetWindowTextW(control, L"");

    if (!(options & KeepOpaque) && (GetWindowLongPtrW(control, GWL_EXSTYLE) & WS_EX_TRANSPARENT))
        options |= Transparent;
    if (options & Interactive)
        SetWindowLongPtrW(control, GWL_STYLE, style | SS_NOTIFY);

    drawFormat = (options & WordWrap) ? DT_WORDBREAK : DT_SINGLELINE;
    if (options & Ellipsis)
        drawFormat |= DT_END_ELLIPSIS;
    const LONG_PTR alignment = style & SS_TYPEMASK;
    if (alignment == SS_CENTER)
        drawFormat |= DT_CENTER;
    else if (alignment == SS_RIGHT)
        drawFormat |= DT_RIGHT;
    if (style & SS_CENTERIMAGE)
        drawFormat |= DT_VCENTER;
    if (style & SS_NOPREFIX)
        drawFormat |= DT_NOPREFIX;
    if (options & CentreVertically)
        drawFormat |= DT_VCENTER;

    // Comes after drawFormat is complete, since fitting measures the text with those bits.
    BuildFont();
    if (!Install<TagStax>(subclass, control, OnMessage, this))
        return 0;
    Invalidate();
    return 1;
}

void LabelControl::Detach()
{
    Remove(subclass);
    font.Delete();
    lock.Delete();
    window = nullptr;
}

void LabelControl::ChooseFace(const wchar_t* faceList)
{
    WideString faces(faceList && faceList[0] ? faceList : DefaultFaces);
    const wchar_t* start = faces.Str();
    while (start && *start)
    {
        // A list such as "Foo; Verdana" gives "Foo", then " Verdana", whose leading blank is
        // trimmed. An empty piece between two separators is skipped.
        const wchar_t* end = start + wcscspn(start, L",;");
        WideString face;
        face.AssignN(start, static_cast<int>(end - start));
        face.TrimLeft();
        face.TrimRight();
        if (!face.IsEmpty() && FontFamilyExists(nullptr, nullptr, face.Str(), DEFAULT_CHARSET, nullptr))
        {
            faceName.Assign(face);
            return;
        }
        start = *end ? end + 1 : end;
    }
    faceName.Assign(FallbackFace);
}

// Makes the font either as a copy of the control's own or from faceName with a height found by
// trial. A given height is taken as it is unless AlwaysFit is set; otherwise the height starts at
// fontHeight, or at the room available when that is 0, and moves one unit towards zero until the
// text fits.
void LabelControl::BuildFont()
{
    font.Delete();
    createdHeight = 0;
    if (options & ControlFont)
    {
        HGDIOBJ own = reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0));
        if (!own)
            own = GetStockObject(DEFAULT_GUI_FONT);
        LOGFONTW description;
        if (own && GetObjectW(own, sizeof(description), &description))
        {
            font.Attach(CreateFontIndirectW(&description));
            createdHeight = description.lfHeight;
        }
        MeasureText();
        return;
    }
    DeviceContext context;
    if (!context.FromWindow(window))
        return;
    RECT client;
    GetClientRect(window, &client);
    RECT available = client;
    if (options & BorderMask)
        Inset(available, BorderInset);
    const int availableWidth = available.right - available.left;
    const int availableHeight = available.bottom - available.top;
    int height = fontHeight ? fontHeight : availableHeight;
    for (;;)
    {
        font.Attach(CreateFontW(height, 0, 0, 0, (options & Bold) ? FW_BOLD : FW_NORMAL, (options & Italic) ? 1 : 0,
                                (options & Underline) ? 1 : 0, 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, faceName.Str()));
        createdHeight = height;
        HGDIOBJ previous = SelectObject(context.Handle(), font.Get());
        int keep = fontHeight != 0 && !(options & AlwaysFit);
        if (!keep)
        {
            // For wrapped text the width passed in is the limit at which lines break and the
            // height grows; for a single line the width itself is measured.
            RECT measured = client;
            const int done =
                DrawTextW(context.Handle(), text.Str() ? text.Str() : L"", -1, &measured, drawFormat | DT_CALCRECT);
            // A failed measurement ends the search. Text has to be strictly smaller than the room:
            // 100 wide in 100 is tried one size smaller.
            keep = !done
                || (measured.right - measured.left < availableWidth
                    && measured.bottom - measured.top < availableHeight);
        }
        if (!keep)
        {
            // The search stops at 4 or -4: from 4 the next step would be 3, which is not above
            // SmallestHeight. That font is used even when the text still does not fit.
            if (height > 0 && height - 1 > SmallestHeight)
                --height;
            else if (height < 0 && height + 1 < -SmallestHeight)
                ++height;
            else
                keep = 1;
        }
        // The trial font leaves the context before the next Attach deletes it, since GDI does not
        // delete a selected object.
        SelectObject(context.Handle(), previous);
        if (keep)
            break;
    }
    MeasureText();
}

void LabelControl::MeasureText()
{
    textSize.cx = 0;
    textSize.cy = 0;
    DeviceContext context;
    if (!font.Get() || !context.FromWindow(window))
        return;
    HGDIOBJ previous = SelectObject(context.Handle(), font.Get());
    const wchar_t* own = text.Str() ? text.Str() : L"";
    if (!GetTextExtentPoint32W(context.Handle(), own, static_cast<int>(wcslen(own)), &textSize))
    {
        textSize.cx = 0;
        textSize.cy = 0;
    }
    SelectObject(context.Handle(), previous);
}

int LabelControl::IsOverText(POINT point) const
{
    RECT client;
    GetClientRect(window, &client);
    if (!PtInRect(&client, point))
        return 0;
    // Without a measured extent the whole client area counts, so a failed measurement does not
    // make the label unclickable.
    if ((options & WholeControl) || textSize.cy == 0)
        return 1;
    int left = client.left;
    if (drawFormat & DT_CENTER)
        left = (client.right - client.left - textSize.cx) / 2;
    else if (drawFormat & DT_RIGHT)
        left = client.right - textSize.cx;
    return point.x >= left && point.x < left + textSize.cx;
}

void LabelControl::Invalidate()
{
    // A transparent label leaves its background to the parent, so the parent's area is erased and
    // redrawn; otherwise new text would be drawn over the old.
    if ((options & Transparent) && !(options & InvalidateSelf))
    {
        HWND parent = GetParent(window);
        RECT area;
        GetWindowRect(window, &area);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
        InvalidateRect(parent, &area, TRUE);
    }
    else
        InvalidateRect(window, nullptr, FALSE);
}

// The event is 1 for a press, 2 for a release while hovering, 3 for Space and 4 for Enter.
void LabelControl::Notify(int event)
{
    // The problem report's labels have no callback: nothing to call then.
    if (callback)
        callback(event, 0, userData, this);
}

int LabelControl::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner)
{
    return static_cast<LabelControl*>(owner)->Handle(message, wParam, lParam, result);
}

// Every path that returns 1 has set *result first; paths that return 0 leave it untouched.
int LabelControl::Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const int interactive = (options & Interactive) != 0;
    switch (message)
    {
    case WM_SETTEXT:
    {
        // Paint holds the same lock, so text and font cannot be exchanged while they are being
        // drawn.
        CriticalSectionGuard guard(lock);
        text.Assign(lParam ? reinterpret_cast<const wchar_t*>(lParam) : L"");
        if (options & RefitOnText)
        {
            // With fontHeight back at 0 the fit starts again from the full height, so shorter text
            // can grow. With AlwaysFit the given height stays the starting point; BuildFont never
            // overwrites it.
            if (!(options & AlwaysFit))
                fontHeight = 0;
            BuildFont();
        }
        else
            MeasureText();
        Invalidate();
        *result = TRUE;
        return 1;
    }
    case WM_GETTEXT:
    {
        CriticalSectionGuard guard(lock);
        *result = static_cast<LRESULT>(CopyTextCut(reinterpret_cast<wchar_t*>(lParam), wParam, text.Str()));
        return 1;
    }
    case WM_GETTEXTLENGTH:
        *result = text.Str() ? static_cast<LRESULT>(wcslen(text.Str())) : 0;
        return 1;
    case WM_PAINT:
        Paint();
        *result = 0;
        return 1;
    case WM_SETFOCUS:
        options |= Focused;
        Invalidate();
        return 0;
    case WM_KILLFOCUS:
        options &= ~static_cast<unsigned int>(Focused);
        Invalidate();
        return 0;
    case WM_ENABLE:
        if (wParam)
            options &= ~static_cast<unsigned int>(Disabled);
        else
            options |= Disabled;
        Invalidate();
        *result = 0;
        return 1;
    // HTCLIENT keeps the mouse messages here, where a static control without SS_NOTIFY would
    // answer HTTRANSPARENT and let them fall to the window beneath.
    case WM_NCHITTEST:
        *result = HTCLIENT;
        return 1;
    case WM_GETDLGCODE:
    {
        if (options & NotFocusable)
            return 0;
        // lParam is null when the dialog manager asks only for the kind of control.
        // DLGC_WANTMESSAGE for Enter and Space brings the key to WM_KEYDOWN below instead of to
        // the dialog's default button.
        const MSG* pending = reinterpret_cast<const MSG*>(lParam);
        *result = DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON;
        if (pending && pending->message == WM_KEYDOWN && (pending->wParam == VK_RETURN || pending->wParam == VK_SPACE))
            *result |= DLGC_WANTMESSAGE;
        return 1;
    }
    case WM_KEYDOWN:
        if (!interactive)
            return 0;
        if (wParam == VK_RETURN || wParam == VK_SPACE)
        {
            Notify(wParam == VK_RETURN ? 4 : 3);
            if (options & SendCommand)
                SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
                             reinterpret_cast<LPARAM>(window));
        }
        *result = 0;
        return 1;
    case WM_MOUSEMOVE:
    {
        if (!interactive)
            return 0;
        // The coordinates are signed: 0xFFFB means -5, and without the cast it would read as
        // 65531.
        POINT point = {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        const int over = IsOverText(point);
        if (over && !(options & Hovering))
        {
            options |= Hovering;
            leaveTracker.Start(window);
            if (wParam & MK_LBUTTON)
                options |= Pressed;
            Invalidate();
            if (cursorId)
                SetCursor(LoadCursorW((options & SystemCursor) ? nullptr : GetModuleHandleW(nullptr),
                                      MAKEINTRESOURCEW(cursorId)));
        }
        else if (!over && (options & Hovering))
        {
            options &= ~static_cast<unsigned int>(Hovering);
            Invalidate();
            if (cursorId)
                SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        }
        return 0;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (!interactive)
            return 0;
        options |= Pressed;
        Notify(1);
        Invalidate();
        return 0;
    case WM_LBUTTONUP:
        if (!interactive)
            return 0;
        options &= ~static_cast<unsigned int>(Pressed);
        if (options & Hovering)
        {
            Notify(2);
            if (options & SendCommand)
                SendMessageW(GetParent(window), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(window), BN_CLICKED),
                             reinterpret_cast<LPARAM>(window));
        }
        Invalidate();
        return 0;
    case WM_MOUSELEAVE:
        if (!interactive)
            return 0;
        options &= ~static_cast<unsigned int>(Hovering | Pressed);
        Invalidate();
        return 0;
    case WM_CANCELMODE:
        options &= ~static_cast<unsigned int>(Hovering);
        Invalidate();
        *result = 0;
        return 1;
    case WM_SETCURSOR:
        if ((options & Hovering) && cursorId)
            SetCursor(LoadCursorW((options & SystemCursor) ? nullptr : GetModuleHandleW(nullptr),
                                  MAKEINTRESOURCEW(cursorId)));
        else
            SetCursor(LoadCursorW(nullptr, IDC_ARROW));
        *result = TRUE;
        return 1;
    case WM_UPDATEUISTATE:
        *result = 0;
        return 1;
    default:
        return 0;
    }
}

void LabelControl::Paint()
{
    PaintScope paint(window);
    HDC dc = paint.Handle();
    if (!dc)
        return;
    // Declared after the paint, the guard leaves the lock before the paint ends.
    CriticalSectionGuard guard(lock);
    if (font.Get())
        SelectObject(dc, font.Get());
    SetBkMode(dc, TRANSPARENT);
    RECT client;
    GetClientRect(window, &client);

    if (!(options & Transparent))
    {
        HBRUSH background = nullptr;
        if (!(options & WhiteBackground))
            background = reinterpret_cast<HBRUSH>(SendMessageW(
                GetParent(window), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(window)));
        FillRect(dc, &client, background ? background : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }

    COLORREF colour = GetTextColor(dc);
    if (options & Disabled)
        colour = disabledColour;
    else if ((options & (Interactive | Hovering)) == (Interactive | Hovering))
        colour = hoverColour;
    else if (!(options & KeepTextColour))
        colour = textColour;
    SetTextColor(dc, colour);

    RECT area = client;
    if (options & BorderMask)
        Inset(area, BorderInset);
    const wchar_t* own = text.Str() ? text.Str() : L"";
    const UINT length = static_cast<UINT>(wcslen(own));
    if (!(options & Shadow)
        || !optionalApi.DrawShadowText(dc, own, length, &area, drawFormat, colour, hoverColour, 2, 2))
        DrawTextW(dc, own, static_cast<int>(length), &area, drawFormat);

    if (options & BorderMask)
    {
        RECT frame = client;
        if (options & (Frame | DoubleFrame))
        {
            GdiObject frameBrush(CreateSolidBrush(frameColour));
            if (options & Frame)
                FrameRect(dc, &frame, frameBrush.Brush());
            if (options & DoubleFrame)
            {
                RECT inner = frame;
                for (int i = 0; i < 2; ++i)
                {
                    Inset(inner, 1);
                    FrameRect(dc, &inner, frameBrush.Brush());
                }
            }
        }
        static const struct
        {
            unsigned int bit;
            UINT edge;
        } edges[] = {
            {EdgeBump, EDGE_BUMP}, {EdgeEtched, EDGE_ETCHED}, {EdgeRaised, EDGE_RAISED}, {EdgeSunken, EDGE_SUNKEN}};
        for (const auto& edge : edges)
        {
            if (options & edge.bit)
                DrawEdge(dc, &frame, edge.edge, BF_RECT);
        }
    }

    if ((options & Focused) && !(options & NotFocusable))
    {
        RECT focus = client;
        if (!(options & WholeControl) && textSize.cx)
        {
            if (drawFormat & DT_CENTER)
                focus.left = (client.right - client.left - textSize.cx) / 2;
            else if (drawFormat & DT_RIGHT)
                focus.left = client.right - textSize.cx;
            focus.right = focus.left + textSize.cx;
        }
        DrawFocusRect(dc, &focus);
    }
}
