// SubclassRecord: attaches behaviour to a window the caller does not own by
// replacing its window procedure. Each user class has its own four-letter tag;
// the record's address is kept in the window property
// "_C_SubClassing_Property_%08X" (formatted with the tag), so several classes
// can subclass one window independently and each finds its own record from the
// window handle alone.
//
// Use:
//     SubclassRecord subclass;                       // member of the owner
//     Install<0x7379736C>(subclass, window, OnMessage, this);
//     ...
//     Remove(subclass);
//
// Everything runs on the thread that owns the window.
#pragma once

#include <windows.h>

// The owner's message handler. Returning 1 means "handled": the value stored
// in *result is what the window procedure returns and the previous procedure
// is not called. Any other value passes the message on to the previous
// procedure (*result starts at 0).
typedef int (*SubclassCallback)(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result, void* owner);

class SubclassRecord
{
public:
    SubclassRecord();
    // Removes the subclass if it is still installed.
    ~SubclassRecord();

    SubclassRecord(const SubclassRecord&) = delete;
    SubclassRecord& operator=(const SubclassRecord&) = delete;

    int IsInstalled() const { return previousProc != nullptr; }

    WNDPROC previousProc;        // procedure in place before Install; null while not installed
    void* owner;                 // passed to `callback`
    SubclassCallback callback;   // the owner's message handler
    HWND window;                 // the subclassed window
    DWORD tag;                   // the tag of the last Install
    WNDPROC subclassProc;        // the tag's window procedure while installed
};

// Length of a property name buffer (the name itself has 32 characters).
enum
{
    SubclassPropertyNameLength = 520
};

// Writes "_C_SubClassing_Property_%08X" for `tag` into `buffer`, which holds at
// least SubclassPropertyNameLength characters; returns `buffer`.
wchar_t* FormatSubclassPropertyName(DWORD tag, wchar_t* buffer);

// The tag-independent parts of Install and of the window procedure; callers
// use Install<Tag> and SubclassProc<Tag> below.
int InstallSubclass(SubclassRecord& record, DWORD tag, WNDPROC subclassProc, HWND window, SubclassCallback callback,
                    void* owner);
LRESULT DispatchSubclassMessage(DWORD tag, HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The window procedure of one tag: finds the record through the tag's property
// and hands the message to its callback, then (unless handled) to the previous
// procedure. A window without the property gets 0.
template <DWORD Tag> LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DispatchSubclassMessage(Tag, window, message, wParam, lParam);
}

// Subclasses `window` with the tag's procedure. Returns 1 if installed; 0 if the
// window already carries a property with this tag (the earlier subclass stays),
// if `record` is still installed somewhere, or if the window is not valid. On 0
// nothing changes.
template <DWORD Tag> int Install(SubclassRecord& record, HWND window, SubclassCallback callback, void* owner)
{
    return InstallSubclass(record, Tag, &SubclassProc<Tag>, window, callback, owner);
}

// Puts the previous procedure back and removes the property. Returns 1 if a
// subclass was removed, 0 if none was installed. When another of these
// subclasses was installed on the same window later and is still in place,
// that one is relinked to the restored procedure instead, so removal order does
// not matter among them. A window that no longer carries this record (it was
// destroyed) is left alone.
int Remove(SubclassRecord& record);
