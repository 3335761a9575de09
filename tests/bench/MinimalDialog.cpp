// The bare counterpart of the program's start-up: a static program that
// shows one modal dialog with a few texts and buttons from a template in
// memory, and ends when it is closed. It sets up the common controls as the
// program does: version 6 by its manifest, comctl32 loaded at run time and
// every class registered (InitCommonControlsEx with 0x7FFF).
#include <windows.h>
#include <commctrl.h>

#include <cstring>

namespace
{

// A dialog template with its items, built word by word.
struct Template
{
    alignas(4) WORD words[512];
    int used = 0;

    void Align()
    {
        if (used % 2)
            words[used++] = 0;
    }
    void Word(WORD value) { words[used++] = value; }
    void Text(const wchar_t* text)
    {
        do
            words[used++] = *text;
        while (*text++);
    }
    void Item(DWORD style, short x, short y, short cx, short cy, WORD id, WORD windowClass, const wchar_t* text)
    {
        Align();
        DLGITEMTEMPLATE item = {style | WS_CHILD | WS_VISIBLE, 0, x, y, cx, cy, id};
        memcpy(words + used, &item, sizeof item);
        used += sizeof item / sizeof(WORD);
        Word(0xFFFF);
        Word(windowClass);
        Text(text);
        Word(0);
    }
};

INT_PTR CALLBACK Procedure(HWND dialog, UINT message, WPARAM wParam, LPARAM)
{
    if (message == WM_INITDIALOG)
        return TRUE;
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL)
    {
        EndDialog(dialog, 0);
        return TRUE;
    }
    return FALSE;
}

}   // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int)
{
    HMODULE commonControls = LoadLibraryW(L"comctl32.dll");
    typedef decltype(&::InitCommonControlsEx) InitFunction;
    InitFunction init = commonControls ? reinterpret_cast<InitFunction>(
                            reinterpret_cast<void (*)()>(GetProcAddress(commonControls, "InitCommonControlsEx")))
                                       : nullptr;
    INITCOMMONCONTROLSEX classes = {sizeof classes, 0x7FFF};
    if (init)
        init(&classes);
    static Template dialog;
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFONT;
    DLGTEMPLATE head = {style, 0, 7, 0, 0, 423, 166};
    memcpy(dialog.words, &head, sizeof head);
    dialog.used = sizeof head / sizeof(WORD);
    dialog.Word(0);   // no menu
    dialog.Word(0);   // the dialog class
    dialog.Text(L"Minimal Dialog");
    dialog.Word(8);
    dialog.Text(L"MS Sans Serif");
    const WORD Static = 0x0082, Button = 0x0080;
    dialog.Item(SS_LEFT, 105, 10, 245, 14, 1001, Static, L"First section");
    dialog.Item(BS_PUSHBUTTON | WS_TABSTOP, 360, 10, 50, 14, 1002, Button, L"Remove");
    dialog.Item(SS_LEFT, 105, 25, 245, 14, 1003, Static, L"Status");
    dialog.Item(SS_LEFT, 105, 55, 245, 14, 1004, Static, L"Second section");
    dialog.Item(BS_PUSHBUTTON | WS_TABSTOP, 360, 55, 50, 14, 1005, Button, L"Remove");
    dialog.Item(SS_LEFT, 105, 70, 245, 14, 1006, Static, L"Status");
    dialog.Item(BS_AUTOCHECKBOX | WS_TABSTOP, 180, 145, 190, 14, 1007, Button, L"Check box");
    return static_cast<int>(
        DialogBoxIndirectParamW(instance, reinterpret_cast<DLGTEMPLATE*>(dialog.words), nullptr, Procedure, 0));
}
