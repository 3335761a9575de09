#include "ui/SysLinkControl.h"

#include "foundation/ProcessLauncher.h"

SysLinkControl::SysLinkControl() : flags(0), callback(nullptr), userData(nullptr), link(nullptr) {}

SysLinkControl::~SysLinkControl()
{
    Destroy();
}

void SysLinkControl::RegisterLinkClass()
{
    // The link class is registered only on request; asking again is harmless.
    // The library stays loaded while this object exists, as its window needs it.
    if (!commonControls.IsLoaded() && !commonControls.Load(L"comctl32.dll"))
        return;
    typedef decltype(&::InitCommonControlsEx) InitFunction;
    InitFunction initCommonControlsEx = commonControls.GetFunction<InitFunction>("InitCommonControlsEx");
    if (!initCommonControlsEx)
        return;
    INITCOMMONCONTROLSEX classes = {sizeof(INITCOMMONCONTROLSEX), ICC_LINK_CLASS};
    initCommonControlsEx(&classes);
}

int SysLinkControl::Create(HWND parent, RECT& rect, const wchar_t* text, DWORD createFlags,
                           SysLinkCallback linkCallback, void* linkUserData)
{
    if (link)
        return 0;

    flags = createFlags;
    callback = linkCallback;
    userData = linkUserData;

    if (flags & DialogUnits)
        MapDialogRect(parent, &rect);

    RegisterLinkClass();

    DWORD style = WS_CHILD | WS_VISIBLE;
    if (!(flags & NoTabStop))
        style |= WS_TABSTOP;
    link = CreateWindowExW(WS_EX_TOPMOST, WC_LINK, text ? text : L"", style, rect.left, rect.top, rect.right,
                           rect.bottom, parent, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!link)
        return 0;

    LRESULT font = SendMessageW(parent, WM_GETFONT, 0, 0);
    SendMessageW(link, WM_SETFONT, static_cast<WPARAM>(font), TRUE);

    // Install leaves an existing subclass of this tag in place and returns 0;
    // that is not a failure of Create.
    if (!(flags & NoParentSubclass))
        Install<SubclassTag>(parentSubclass, parent, ParentMessage, this);
    return 1;
}

int SysLinkControl::Destroy()
{
    Remove(parentSubclass);
    if (!link)
        return 0;
    DestroyWindow(link);
    link = nullptr;
    return 1;
}

int SysLinkControl::OnNotify(const NMHDR* header)
{
    if (!header || !link || header->hwndFrom != link)
        return 0;
    if (header->code != static_cast<UINT>(NM_CLICK) && header->code != static_cast<UINT>(NM_RETURN))
        return 0;

    const NMLINK* notification = reinterpret_cast<const NMLINK*>(header);
    if (notification->item.szUrl[0])
        ProcessLauncher::OpenUrl(notification->item.szUrl);
    else if (callback)
        callback(notification->item.iLink, notification->item.szID, userData);
    return 1;
}

int SysLinkControl::ParentMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner)
{
    // The parent's own procedure always sees the notification too.
    if (message == WM_NOTIFY)
        static_cast<SysLinkControl*>(owner)->OnNotify(reinterpret_cast<const NMHDR*>(lParam));
    return 0;
}
