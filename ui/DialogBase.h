// DialogBase: a dialog object whose virtual handlers receive the messages of
// its dialog window, the modal run with its preparation, and the helpers that
// every dialog uses. Dialog templates are loaded with their font replaced by
// the system's message font.
#pragma once

#include <windows.h>
#include <commctrl.h>

#include "foundation/DynamicLibrary.h"
#include "ui/WindowBase.h"

class DialogBase : public WindowBase
{
public:
    DialogBase();
    // Ends a dialog that is still shown with 0, then releases the common
    // controls library; the icons go with WindowBase.
    ~DialogBase() override;

    // Handlers, called by DialogProc; the value returned is what the dialog
    // procedure returns to the system (1 = handled).
    virtual int OnInitDialog();                                     // 1
    virtual int OnEnd(int result);                                  // 1 = closing allowed
    virtual int OnCommand(UINT id, WPARAM wParam, LPARAM lParam);   // ends on ids 2 and 8
    virtual int OnClose();                                          // ends with 0
    virtual int OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    virtual int OnDestroy();   // OnMessage(WM_DESTROY)

    // Shows dialog `templateId` of `instance` modally without a parent.
    int Run(HINSTANCE instance, UINT templateId, DWORD flags);
    // Shows dialog `templateId` of `instance` modally and returns the value
    // given to EndWithResult, or -1 when the dialog could not be created.
    int RunModal(HINSTANCE instance, UINT templateId, DWORD flags, HWND parent);
    // Shows the template `dialogTemplate` (`size` bytes) modally, copied with
    // its font replaced or, when ReplaceDialogFont keeps it, as it is.
    // Returns like RunModal.
    int RunTemplate(HINSTANCE instance, const void* dialogTemplate, DWORD size, DWORD flags, HWND parent);
    // Ends the dialog with `result` unless OnEnd refuses; nothing without a
    // window.
    void EndWithResult(int result);

    // Helpers acting on `window`.
    void SetIcons(UINT iconId);   // small and big icon from `instance`
    void SetTitle(const wchar_t* text);
    int SetItemText(UINT id, const wchar_t* text);   // 1 on success
    HWND GetItem(UINT id) const;
    void EnableItem(UINT id, int on);   // nothing for a missing control
    void CheckItem(UINT id, int on);    // checked only for on == 1
    int IsItemChecked(UINT id) const;   // 1 only for "checked"
    // Message box owned by the dialog with the text formatted by
    // WideString::FormatV; style 0 means MB_ICONEXCLAMATION. Returns the
    // message box's result.
    int ShowMessage(UINT style, const wchar_t* title, const wchar_t* format, ...);
    // Ends the message box that ShowMessage shows at this moment (its call
    // returns IDCANCEL), so that a dialog that closes while it is up leaves
    // no box behind; nothing when none is up.
    void EndMessage();

    // The dialog procedure of every dialog of this kind; the creation
    // parameter is the DialogBase object.
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    // DialogProc's work, run inside the reporting guard.
    static LRESULT HandleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    DWORD flags;                                              // as given to RunModal
    DynamicLibrary themes;                                    // "uxtheme.dll", loaded before commonControls
    DynamicLibrary commonControls;                            // "comctl32.dll" while the object exists
    decltype(&::InitCommonControlsEx) initCommonControlsEx;   // in commonControls, or null
    int messagesShown;                                        // ShowMessage calls under way

private:
    // What every modal run does first: the flags and module, the process's
    // DPI awareness and the common controls.
    void PrepareRun(HINSTANCE moduleInstance, DWORD runFlags);
    // Loads comctl32 and registers its classes.
    void InitializeCommonControls();
};

// Calls SetProcessDPIAware when user32 has it; returns its result, 0 when
// missing.
int MakeDpiAware();

// Dialog `templateId` of `instance`, found with the resource language fallback
// starting at `language`, copied with its font replaced (ReplaceDialogFont).
// Null when the resource is missing or is to be used as it is. Free the copy
// with free().
void* LoadDialogTemplate(HINSTANCE instance, UINT templateId, WORD language);

// What decides the font of a dialog template: the system's message font, the
// screen's resolution and which font families are installed.
struct DialogFontSystem
{
    const wchar_t* messageFace;   // face name of the message font
    LONG messageHeight;           // its lfHeight
    int screenDpi;                // LOGPIXELSY of the screen
    // 1 when a font family named `face` exists; null: every family exists.
    int (*familyExists)(const wchar_t* face, void* userData);
    void* userData;
};

// A copy of the dialog template (classic DLGTEMPLATE or DLGTEMPLATEEX, `size`
// bytes) whose font "MS Sans Serif", "MS Shell Dlg" or "System" is replaced by
// the system's message font, or null when the template is to be used as it
// is (no font, another font, an unusual message font, unreadable metrics or a
// malformed template). Free the copy with free().
void* ReplaceDialogFont(const void* dialogTemplate, DWORD size);
// The same decision with the system's values given by the caller.
void* ReplaceDialogFont(const void* dialogTemplate, DWORD size, const DialogFontSystem& system);

// 1 when the screen has a font family named `face` (cut to 31 characters).
int ScreenFontFamilyExists(const wchar_t* face, void* userData);
