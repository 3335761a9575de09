#include "ui/SubclassRecord.h"

#include "foundation/GuardedCall.h"

namespace
{

const wchar_t PropertyPrefix[] = L"_C_SubClassing_Property_";
const int PropertyPrefixLength = sizeof(PropertyPrefix) / sizeof(PropertyPrefix[0]) - 1;

// What RelinkAbove looks for while it walks the window's properties.
struct RelinkSearch
{
    SubclassRecord* removed;
    int found;
};

int HasPropertyPrefix(const wchar_t* name)
{
    // Properties named by an atom have no text to compare.
    if (IS_INTRESOURCE(name))
        return 0;
    for (int i = 0; i < PropertyPrefixLength; ++i)
    {
        if (name[i] != PropertyPrefix[i])
            return 0;
    }
    return 1;
}

BOOL CALLBACK RelinkProperty(HWND window, LPWSTR name, HANDLE data, ULONG_PTR parameter)
{
    RelinkSearch* search = reinterpret_cast<RelinkSearch*>(parameter);
    SubclassRecord* other = static_cast<SubclassRecord*>(data);
    if (!other || other == search->removed || !HasPropertyPrefix(name))
        return TRUE;
    if (other->previousProc != search->removed->subclassProc)
        return TRUE;
    // `other` was installed on top of the record being removed: let it call the
    // procedure that was in place before the removed one.
    other->previousProc = search->removed->previousProc;
    search->found = 1;
    return FALSE;
}

// Unlinks `record` from the middle of a chain of these subclasses; 1 when the
// subclass installed right above it was found and relinked.
int RelinkAbove(SubclassRecord& record)
{
    RelinkSearch search = {&record, 0};
    EnumPropsExW(record.window, RelinkProperty, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

}   // namespace

SubclassRecord::SubclassRecord()
    : previousProc(nullptr), owner(nullptr), callback(nullptr), window(nullptr), tag(0), subclassProc(nullptr)
{
}

SubclassRecord::~SubclassRecord()
{
    Remove(*this);
}

wchar_t* FormatSubclassPropertyName(DWORD tag, wchar_t* buffer)
{
    wsprintfW(buffer, L"%s%08X", PropertyPrefix, static_cast<unsigned int>(tag));
    return buffer;
}

int InstallSubclass(SubclassRecord& record, DWORD tag, WNDPROC subclassProc, HWND window, SubclassCallback callback,
                    void* owner)
{
    if (record.previousProc || !window)
        return 0;

    wchar_t name[SubclassPropertyNameLength];
    FormatSubclassPropertyName(tag, name);
    if (GetPropW(window, name))
        return 0;

    record.window = window;
    record.callback = callback;
    record.owner = owner;
    record.tag = tag;
    record.subclassProc = subclassProc;

    // Every window has a procedure, so 0 here means the window is not valid.
    WNDPROC previous =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(subclassProc)));
    if (!previous)
    {
        record.subclassProc = nullptr;
        return 0;
    }
    record.previousProc = previous;

    if (!SetPropW(window, name, &record))
    {
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(previous));
        record.previousProc = nullptr;
        record.subclassProc = nullptr;
        return 0;
    }
    return 1;
}

namespace
{
// The reporting guard carries only the four message words: the tag and the
// message's own lParam travel in this record, which lParam points to.
struct SubclassCall
{
    DWORD tag;
    LPARAM lParam;
};

LRESULT DispatchGuarded(HWND window, UINT message, WPARAM wParam, LPARAM packed);
}   // namespace

LRESULT DispatchSubclassMessage(DWORD tag, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A fault in a handler reaches the crash handler even where the system
    // would swallow it.
    SubclassCall call = {tag, lParam};
    return CallHandlerReporting(DispatchGuarded, window, message, wParam, reinterpret_cast<LPARAM>(&call));
}

namespace
{
LRESULT DispatchGuarded(HWND window, UINT message, WPARAM wParam, LPARAM packed)
{
    const SubclassCall* call = reinterpret_cast<const SubclassCall*>(packed);
    const DWORD tag = call->tag;
    const LPARAM lParam = call->lParam;
    wchar_t name[SubclassPropertyNameLength];
    FormatSubclassPropertyName(tag, name);
    SubclassRecord* record = static_cast<SubclassRecord*>(GetPropW(window, name));
    if (!record)
        return 0;

    // Kept before the callback runs: the callback may remove the subclass or
    // even destroy its owner, and the message still goes on to this procedure.
    WNDPROC previous = record->previousProc;
    if (record->callback)
    {
        LRESULT result = 0;
        if (record->callback(window, message, wParam, lParam, &result, record->owner) == 1)
            return result;
        record = static_cast<SubclassRecord*>(GetPropW(window, name));
        if (record)
            previous = record->previousProc;
    }
    return previous ? CallWindowProcW(previous, window, message, wParam, lParam) : 0;
}
}   // namespace

int Remove(SubclassRecord& record)
{
    if (!record.previousProc)
        return 0;

    wchar_t name[SubclassPropertyNameLength];
    FormatSubclassPropertyName(record.tag, name);
    if (GetPropW(record.window, name) == &record)
    {
        WNDPROC current = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(record.window, GWLP_WNDPROC));
        if (current == record.subclassProc || !RelinkAbove(record))
        {
            SetWindowLongPtrW(record.window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(record.previousProc));
        }
        RemovePropW(record.window, name);
    }
    record.previousProc = nullptr;
    record.subclassProc = nullptr;
    return 1;
}
