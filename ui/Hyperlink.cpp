#include "ui/Hyperlink.h"

#include <stdio.h>
#include <wchar.h>

#include "foundation/DecimalText.h"
#include "foundation/OsVersion.h"
#include "foundation/ProcessLauncher.h"
#include "foundation/RegistryKey.h"
#include "ui/DeviceContext.h"
#include "ui/PaintScope.h"

namespace
{
const DWORD TagLink = 0x6C696E6B;
const COLORREF DefaultNormal = 0xCC6600;
const COLORREF PureRed = 0x0000FF;
const wchar_t SettingsKey[] = L"Software\\Microsoft\\Internet Explorer\\Settings";
const wchar_t MainKey[] = L"Software\\Microsoft\\Internet Explorer\\Main";
const int ToolbarPart = 1;
const int NormalState = 1;

// "r,g,b" as three unsigned numbers (low 8 bits of each); 0 unless all three convert.
int ParseColour(const WideString& text, COLORREF& colour)
{
    unsigned int parts[3] = {0, 0, 0};
    if (text.IsEmpty() || ReadDecimals(text.Str(), L',', parts, 3) != 3)
        return 0;
    // COLORREF keeps red in the lowest byte, so "0,102,204" becomes 0xCC6600. The mask wraps
    // larger numbers: 300 becomes 44.
    colour = RGB(parts[0] & 0xFF, parts[1] & 0xFF, parts[2] & 0xFF);
    return 1;
}

}

Hyperlink::Hyperlink()
    : url(), drawFormat(DT_SINGLELINE), options(0), normalColor(DefaultNormal), hoverColor(PureRed),
      disabledColor(GetSysColor(COLOR_GRAYTEXT)), cursorId(0), extent(), underlineMode(UnderlineAlways),
      control(nullptr)
{
}

Hyperlink::~Hyperlink()
{
    Detach();
    theme.Close();
}

int Hyperlink::Attach(HWND target, const wchar_t* linkText, const wchar_t* address, WORD cursor,
                      unsigned int optionWord)
{
    // What an earlier attach made goes first.
    Detach();
    theme.Close();
    if (!IsWindow(target))
        return 0;
    control = target;
    // Hover colouring is on whatever the caller passes; ReadBrowserSettings clears it again when
    // the user's setting is present and not "yes".
    options = optionWord | UseHoverColor;
    theme.Open(target, L"TOOLBAR");
    const LONG_PTR style = GetWindowLongPtrW(target, GWL_STYLE);
    if (!(style & WS_TABSTOP))
        options |= NoFocusRectangle;
    text.Assign(linkText ? linkText : L"");
    shownText.Assign(text);
    url[0] = 0;
    if (address)
    {
        wcsncpy(url, address, MAX_PATH - 1);
        url[MAX_PATH - 1] = 0;
    }
    cursorId = cursor;
    // Without SS_NOTIFY a static control answers hit tests with HTTRANSPARENT, and mouse messages
    // would go to the window beneath.
    SetWindowLongPtrW(target, GWL_STYLE, style | SS_NOTIFY);
    // Must run before Install: afterwards this call would reach Handle as WM_SETTEXT and replace
    // the link text stored above with an empty one.
    SetWindowTextW(target, L"");
    if (GetWindowLongPtrW(target, GWL_EXSTYLE) & WS_EX_TRANSPARENT)
        options |= Transparent;

    normalColor = DefaultNormal;
    disabledColor = GetSysColor(COLOR_GRAYTEXT);
    // GetSysColor returns 0 for an unknown index, the same as black, so the brush is what tells
    // whether the system has this colour.
    hoverColor = GetSysColorBrush(COLOR_HOTLIGHT) ? GetSysColor(COLOR_HOTLIGHT) : PureRed;
    // Runs after the defaults are set, so a missing or unreadable setting leaves them in place.
    ReadBrowserSettings();
    MakeFonts();

    drawFormat = DT_SINGLELINE;
    // SS_TYPEMASK isolates a number, not flags: SS_ICON is 3 and would pass bit tests for both
    // SS_CENTER (1) and SS_RIGHT (2).
    const LONG_PTR alignment = style & SS_TYPEMASK;
    if (alignment == SS_CENTER)
        drawFormat |= DT_CENTER;
    else if (alignment == SS_RIGHT)
        drawFormat |= DT_RIGHT;
    if (style & SS_CENTERIMAGE)
        drawFormat |= DT_VCENTER;

    // A control that already carries this subclass keeps it.
    Install<TagLink>(subclass, target, OnMessage, this);
    Measure();
    Repaint();
    return 1;
}

void Hyperlink::Detach()
{
    // The subclass goes first, so no message reaches Handle while the fonts are being deleted.
    Remove(subclass);
    underlinedFont.Delete();
    normalFont.Delete();
}

void Hyperlink::ReadBrowserSettings()
{
    // Each key opened once: the link is made while the dialog starts.
    RegistryKey settings;
    RegistryKey main;
    settings.Open(HKEY_CURRENT_USER, SettingsKey);
    main.Open(HKEY_CURRENT_USER, MainKey);
    WideString value(MAX_PATH);
    if (settings.ReadString(L"Use Anchor Hover Color", value) && CompareTextNoCase(value.Str(), L"yes") != 0)
        options &= ~static_cast<unsigned int>(UseHoverColor);
    if (settings.ReadString(L"Anchor Color", value))
        ParseColour(value, normalColor);
    if (settings.ReadString(L"Anchor Color Hover", value))
        ParseColour(value, hoverColor);

    underlineMode = UnderlineAlways;
    if (main.ReadString(L"Anchor Underline", value))
    {
        if (CompareTextNoCase(value.Str(), L"no") == 0)
            underlineMode = UnderlineNever;
        else if (CompareTextNoCase(value.Str(), L"hover") == 0)
            underlineMode = UnderlineHover;
    }
    if (main.ReadString(L"Use_DlgBox_Colors", value) && CompareTextNoCase(value.Str(), L"yes") == 0)
    {
        normalColor = OsVersion::IsAtLeast(OsVersionBits::WindowsVista) ? GetSysColor(COLOR_HOTLIGHT) : DefaultNormal;
        hoverColor = GetSysColor(COLOR_HIGHLIGHT);
    }
}

void Hyperlink::MakeFonts()
{
    underlinedFont.Delete();
    normalFont.Delete();
    HGDIOBJ own = nullptr;
    // WM_GETFONT returns null for a control that uses the system font; the stock GUI font stands
    // in then. Either handle is only read for its description, so neither is owned or deleted
    // here.
    if (options & ControlFont)
        own = reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0));
    if (!own)
        own = GetStockObject(DEFAULT_GUI_FONT);
    LOGFONTW description;
    if (!own || !GetObjectW(own, sizeof(description), &description))
        return;
    description.lfUnderline = 0;
    normalFont.Attach(CreateFontIndirectW(&description));
    // Only the underline differs between the two fonts, so the extent measured with one serves
    // both.
    description.lfUnderline = 1;
    underlinedFont.Attach(CreateFontIndirectW(&description));
}

void Hyperlink::SetText(const wchar_t* newText)
{
    text.Assign(newText ? newText : L"");
    shownText.Assign(text);
    Measure();
    Repaint();
}

void Hyperlink::Measure()
{
    // A zero extent stands for "not measured" when a step below fails; IsOverText then answers 1
    // for every position.
    extent.cx = 0;
    extent.cy = 0;
    DeviceContext context;
    if (!control || !context.FromWindow(control))
        return;
    HGDIOBJ previous = underlinedFont.Get() ? SelectObject(context.Handle(), underlinedFont.Get()) : nullptr;
    const wchar_t* shown = shownText.Str() ? shownText.Str() : L"";
    if (!GetTextExtentPoint32W(context.Handle(), shown, static_cast<int>(wcslen(shown)), &extent))
    {
        extent.cx = 0;
        extent.cy = 0;
    }
    // The font must leave the context again, because GDI does not delete an object that is still
    // selected.
    if (previous)
        SelectObject(context.Handle(), previous);
}

void Hyperlink::Repaint()
{
    if (options & Transparent)
    {
        // A transparent control fills no background, so the parent has to redraw the area under
        // the old text. The rectangle is converted from screen to parent coordinates for that.
        HWND parent = GetParent(control);
        RECT area;
        GetWindowRect(control, &area);
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&area), 2);
        InvalidateRect(parent, &area, FALSE);
    }
    else
        InvalidateRect(control, nullptr, FALSE);
}

int Hyperlink::IsOverText()
{
    POINT cursor;
    if (extent.cy == 0 || !GetCursorPos(&cursor) || !ScreenToClient(control, &cursor))
        return 1;
    RECT client;
    GetClientRect(control, &client);
    if (!PtInRect(&client, cursor))
        return 0;
    const int width = client.right - client.left;
    if (drawFormat & DT_CENTER)
    {
        // With a width of 200 and text 80 wide the margin is 60, and x from 61 to 139 counts as
        // over the text.
        const int margin = (width - extent.cx) / 2;
        return cursor.x > margin && cursor.x < width - margin;
    }
    if (drawFormat & DT_RIGHT)
        return cursor.x > width - extent.cx;
    return cursor.x < extent.cx;
}

void Hyperlink::ShowCursor()
{
    if (options & Hovering)
        SetCursor(LoadCursorW(reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(control, GWLP_HINSTANCE)),
                              MAKEINTRESOURCEW(cursorId)));
    else
        SetCursor(LoadCursorW(nullptr, IDC_ARROW));
}

// Reason 1 is a mouse press, 2 Enter, 3 Space and 4 a mouse release; apart from the press they act
// alike.
void Hyperlink::Activate(int reason)
{
    // A press only arms the link; the release over the text opens it.
    if (reason == 1 || !url[0])
        return;
    ProcessLauncher::OpenUrl(url);
}

int Hyperlink::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner)
{
    return static_cast<Hyperlink*>(owner)->Handle(message, wParam, lParam, result);
}

int Hyperlink::Handle(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    *result = 0;
    switch (message)
    {
    case WM_SETFOCUS:
        options |= Focused;
        Repaint();
        return 1;
    case WM_KILLFOCUS:
        options &= ~static_cast<unsigned int>(Focused);
        Repaint();
        return 1;
    case WM_ENABLE:
        if (wParam)
        {
            options &= ~static_cast<unsigned int>(Disabled);
            if (IsOverText() && !(options & Hovering))
            {
                options |= Hovering;
                ShowCursor();
            }
        }
        else
            options |= Disabled;
        Repaint();
        return 1;
    case WM_SETTEXT:
        SetText(reinterpret_cast<const wchar_t*>(lParam));
        *result = TRUE;
        return 1;
    // The control's own text is empty, so GetWindowText callers have to be served from the copy
    // kept here.
    case WM_GETTEXT:
        *result = static_cast<LRESULT>(CopyTextCut(reinterpret_cast<wchar_t*>(lParam), wParam, text.Str()));
        return 1;
    case WM_GETTEXTLENGTH:
        *result = text.Str() ? static_cast<LRESULT>(wcslen(text.Str())) : 0;
        return 1;
    case WM_PAINT:
        Paint();
        return 1;
    case WM_CANCELMODE:
    case WM_MOUSELEAVE:
        options &= ~static_cast<unsigned int>(Hovering);
        Repaint();
        return 1;
    // Answered here because the default handling would set the window class's cursor again.
    case WM_SETCURSOR:
        ShowCursor();
        return 1;
    case WM_KEYUP:
        if (wParam == VK_RETURN)
            Activate(2);
        else if (wParam == VK_SPACE)
            Activate(3);
        return 1;
    case WM_MOUSEMOVE:
    {
        const int over = IsOverText();
        if (over && !(options & Hovering))
        {
            options |= Hovering;
            leaveTracker.Start(control);
            Repaint();
            ShowCursor();
        }
        else if (!over && (options & Hovering))
        {
            options &= ~static_cast<unsigned int>(Hovering);
            Repaint();
            ShowCursor();
        }
        return 1;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (options & Hovering)
            Activate(1);
        return 1;
    case WM_LBUTTONUP:
        if (options & Hovering)
            Activate(4);
        return 1;
    default:
        return 0;
    }
}

void Hyperlink::Paint()
{
    PaintScope paint(control);
    HDC dc = paint.Handle();
    if (!dc)
        return;
    RECT client;
    GetClientRect(control, &client);
    const int underlined =
        underlineMode == UnderlineAlways || (underlineMode == UnderlineHover && (options & Hovering));
    const GdiObject& chosen = underlined ? underlinedFont : normalFont;
    if (chosen.Get())
        SelectObject(dc, chosen.Get());
    SetBkMode(dc, TRANSPARENT);
    if (!(options & Transparent))
    {
        HBRUSH background = reinterpret_cast<HBRUSH>(SendMessageW(
            GetParent(control), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
        FillRect(dc, &client, background ? background : static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    }
    if ((options & ParentBackground) && theme.IsPartiallyTransparent(ToolbarPart, NormalState))
        theme.DrawParentBackground(dc, &client);
    COLORREF colour = normalColor;
    // Disabled wins over hover, and hover needs both bits: the mouse over the text and the user's
    // permission for a hover colour.
    if (options & Disabled)
        colour = disabledColor;
    else if ((options & (Hovering | UseHoverColor)) == (Hovering | UseHoverColor))
        colour = hoverColor;
    SetTextColor(dc, colour);
    DrawTextW(dc, shownText.Str() ? shownText.Str() : L"", -1, &client, drawFormat);

    if (!(options & Disabled) && (options & Focused) && !(options & NoFocusRectangle))
    {
        // Text of 80 by 14 centred both ways in a client area of 200 by 20 gets a focus rectangle
        // from 60 to 140 and from 3 to 17.
        RECT focus = client;
        const int width = client.right - client.left;
        const int height = client.bottom - client.top;
        if (drawFormat & DT_CENTER)
            focus.left = (width - extent.cx) / 2;
        else if (drawFormat & DT_RIGHT)
            focus.left = width - extent.cx;
        focus.right = focus.left + extent.cx;
        focus.top = (drawFormat & DT_VCENTER) ? (height - extent.cy) / 2 : 0;
        focus.bottom = focus.top + extent.cy;
        DrawFocusRect(dc, &focus);
    }
}
