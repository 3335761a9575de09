// SysLinkControl: a system SysLink control (text with <a> links) created as a
// child of a dialog. A click on a link, or Enter on a focused link, opens the
// link's href as a URL; a link without an href calls the owner's callback. The
// link notifications are caught by subclassing the parent window (tag sysl),
// so the parent's own dialog code needs no handler for them.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "foundation/DynamicLibrary.h"
#include "ui/SubclassRecord.h"

// Called for an activated link without an href: the link's index (0 for the
// first link), its id attribute (empty when it has none; up to 48 characters)
// and the user data given to Create.
typedef void (*SysLinkCallback)(int linkIndex, const wchar_t* linkId, void* userData);

class SysLinkControl
{
public:
    enum
    {
        DialogUnits = 0x1,        // the rectangle is in dialog units of the parent
        NoTabStop = 0x2,          // create without WS_TABSTOP
        NoParentSubclass = 0x4,   // the parent passes its WM_NOTIFY to OnNotify itself
    };
    enum : DWORD
    {
        SubclassTag = 0x7379736C
    };   // "sysl"

    SysLinkControl();
    // Destroy().
    ~SysLinkControl();

    SysLinkControl(const SysLinkControl&) = delete;
    SysLinkControl& operator=(const SysLinkControl&) = delete;

    // Creates the SysLink window with `text` as a child of `parent`. `rect`
    // holds x, y, width and height in its left, top, right and bottom fields;
    // with DialogUnits it is converted in place with MapDialogRect. The control
    // gets the parent's font. Unless NoParentSubclass is set, the parent is
    // subclassed for the link notifications; when the parent already carries
    // such a subclass (of another SysLinkControl), that one stays and this
    // control's notifications are not seen. Returns 1 on success, 0 if the
    // window cannot be created (the parent is then left unsubclassed) or if
    // this object already has a window.
    int Create(HWND parent, RECT& rect, const wchar_t* text, DWORD flags, SysLinkCallback callback, void* userData);

    // Removes the parent subclass and destroys the SysLink window. Returns 1 if
    // a window was destroyed, 0 if there was none.
    int Destroy();

    // Handles one WM_NOTIFY header: NM_CLICK or NM_RETURN sent by `link` opens
    // the link's URL with OpenUrl or, for a link without one, calls `callback`.
    // Returns 1 when the notification was such an activation, else 0. An owner
    // that created the control with NoParentSubclass calls this for every
    // WM_NOTIFY it receives.
    int OnNotify(const NMHDR* header);

    HWND Link() const { return link; }

    DWORD flags;                     // as given to Create
    SysLinkCallback callback;        // may be null
    void* userData;                  // passed to `callback` unchanged
    SubclassRecord parentSubclass;   // on the parent window, tag sysl
    HWND link;                       // the SysLink window, or null
    DynamicLibrary commonControls;   // "comctl32.dll", which registers the link class

private:
    static int ParentMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner);
    void RegisterLinkClass();
};
