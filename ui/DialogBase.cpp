#include "ui/DialogBase.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "foundation/GuardedCall.h"
#include "foundation/MessageTable.h"
#include "foundation/WideString.h"
#include "ui/FontFamily.h"

namespace
{

// Standard icon sizes: a metric between two of them is rounded up.
int RoundUpIconSize(int size)
{
    // A metric of 40 gives 48 and one of 64 gives 256, while 16 or less stays as it is.
    if (size > 48)
        return 256;
    if (size > 32)
        return 48;
    if (size > 16)
        return 32;
    return size;
}

// Typefaces of templates that follow the system font.
const wchar_t* const replaceableFaces[] = {
    L"MS Sans Serif",
    L"MS Shell Dlg",
    L"System",
};

// Message fonts that a dialog may take over.
const wchar_t* const acceptedMessageFaces[] = {
    L"MS Sans Serif", L"Tahoma", L"Segoe UI", L"Microsoft YaHei UI", L"Microsoft JhengHei UI",
};

// The comparison is exact, so a face spelled in another case does not match. The array's length
// comes from its type.
template <size_t count> int IsOneOf(const wchar_t* face, const wchar_t* const (&faces)[count])
{
    for (const wchar_t* candidate : faces)
    {
        if (wcscmp(face, candidate) == 0)
            return 1;
    }
    return 0;
}

// Adding 3 and clearing the two low bits moves 45 to 48 and leaves 48 alone.
DWORD AlignToDword(DWORD offset)
{
    return (offset + 3) & ~static_cast<DWORD>(3);
}

// Reads the 16-bit words of a template without leaving its `size` bytes.
class TemplateReader
{
public:
    // The reader keeps a pointer to the caller's bytes, which must outlive it.
    TemplateReader(const void* data, DWORD size) : bytes(static_cast<const BYTE*>(data)), size(size) {}

    int ReadWord(DWORD offset, WORD* value) const
    {
        // The subtraction comes after the range check, so it cannot go below zero, and no sum of
        // offset and length can wrap around.
        if (offset > size || size - offset < sizeof(WORD))
            return 0;
        // Copied byte by byte because the offset need not be aligned for the value.
        memcpy(value, bytes + offset, sizeof(WORD));
        return 1;
    }

    int ReadDword(DWORD offset, DWORD* value) const
    {
        if (offset > size || size - offset < sizeof(DWORD))
            return 0;
        memcpy(value, bytes + offset, sizeof(DWORD));
        return 1;
    }

    // Skips a NUL-terminated wide string at `offset`; its length in
    // characters into `length` (optional). 0 when it runs past the end.
    int SkipString(DWORD* offset, DWORD* length) const
    {
        // The offset moves only once the terminator has been found, so a failure leaves it
        // unchanged. For Tahoma the length is 6 and the offset moves by 14 bytes, terminator
        // included.
        DWORD count = 0;
        for (;;)
        {
            WORD ch = 0;
            if (!ReadWord(*offset + count * sizeof(WORD), &ch))
                return 0;
            if (ch == 0)
                break;
            ++count;
        }
        *offset += (count + 1) * sizeof(WORD);
        if (length)
            *length = count;
        return 1;
    }

    // Skips a menu, class or title field: 0xFFFF and an ordinal word, or a
    // NUL-terminated wide string.
    int SkipStringOrOrdinal(DWORD* offset) const
    {
        // An absent field is a single zero word, which SkipString takes as an empty string of 2
        // bytes.
        WORD first = 0;
        if (!ReadWord(*offset, &first))
            return 0;
        if (first == 0xFFFF)
        {
            WORD ordinal = 0;
            if (!ReadWord(*offset + sizeof(WORD), &ordinal))
                return 0;
            *offset += 2 * sizeof(WORD);
            return 1;
        }
        return SkipString(offset, nullptr);
    }

    const BYTE* bytes;
    DWORD size;
};

// Where the font fields of a template lie.
struct TemplateFont
{
    // The offsets are in bytes from the start of the template.
    DWORD pointSizeOffset;
    DWORD faceOffset;
    DWORD faceLength;   // characters, without the terminator
};

// Finds the font of a template; 0 when it has none or is malformed.
int FindTemplateFont(const TemplateReader& reader, TemplateFont* font)
{
    // The second word tells the two forms apart: it is 0xFFFF in DLGTEMPLATEEX and the upper half
    // of the style in DLGTEMPLATE.
    WORD signature = 0;
    if (!reader.ReadWord(sizeof(WORD), &signature))
        return 0;
    const int extended = signature == 0xFFFF;

    // DLGTEMPLATEEX: version, signature, help id, extended style, style, item
    // count and four coordinates; DLGTEMPLATE: style, extended style, item
    // count and four coordinates.
    const DWORD styleOffset = extended ? 12 : 0;
    // The fixed parts add up to 2+2+4+4+4+2+8 = 26 bytes in the extended form and 4+4+2+8 = 18 in
    // the plain one.
    DWORD offset = extended ? 26 : 18;
    DWORD style = 0;
    if (!reader.ReadDword(styleOffset, &style) || offset > reader.size)
        return 0;
    // Menu, class and title vary in length, so the font can only be found by walking over all
    // three.
    for (int field = 0; field < 3; ++field)
    {
        if (!reader.SkipStringOrOrdinal(&offset))
            return 0;
    }
    // Without this style the template has no font fields, and the bytes here would already belong
    // to the items.
    if (!(style & DS_SETFONT))
        return 0;

    // The point size is not read here. If the typeface behind it can be read to its end, the point
    // size lies within the template too.
    font->pointSizeOffset = offset;
    // The extended form has a weight word and italic and charset bytes
    // between the point size and the typeface.
    offset += extended ? 3 * sizeof(WORD) : sizeof(WORD);
    font->faceOffset = offset;
    return reader.SkipString(&offset, &font->faceLength);
}

// Without a callback each face counts as installed.
int FamilyExists(const DialogFontSystem& system, const wchar_t* face)
{
    return system.familyExists ? system.familyExists(face, system.userData) : 1;
}

}   // namespace

// ---------------------------------------------------------------------------
// Dialog object

DialogBase::DialogBase() : flags(0), initCommonControlsEx(nullptr), messagesShown(0) {}

DialogBase::~DialogBase()
{
    if (window)
        EndWithResult(0);
    initCommonControlsEx = nullptr;
    commonControls.Free();
    themes.Free();
}

// The result steers HandleMessage: 0 ends the dialog with -1, 2 says that the focus is already
// set, and other values leave the focus to the system.
int DialogBase::OnInitDialog()
{
    return 1;
}

// Asked before the dialog ends; a handler that returns 0 keeps it open.
int DialogBase::OnEnd(int result)
{
    return 1;
}

// Cancel and close end the dialog with result 0. A return of 1 marks the command as handled, and 0
// leaves it to the system.
int DialogBase::OnCommand(UINT id, WPARAM wParam, LPARAM lParam)
{
    if (id == IDCANCEL || id == IDCLOSE)
    {
        EndWithResult(0);
        return 1;
    }
    return 0;
}

int DialogBase::OnClose()
{
    EndWithResult(0);
    return 1;
}

int DialogBase::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL || LOWORD(wParam) == IDCLOSE)
        {
            EndWithResult(0);
            return 1;
        }
        return 0;
    case WM_WINDOWPOSCHANGING:
        // Position and size stay as asked; no default processing.
        return 1;
    default:
        return 0;
    }
}

// Passes the message on to OnMessage with empty parameters, so one handler there can see it too.
int DialogBase::OnDestroy()
{
    return OnMessage(WM_DESTROY, 0, 0);
}

int DialogBase::Run(HINSTANCE moduleInstance, UINT templateId, DWORD runFlags)
{
    return RunModal(moduleInstance, templateId, runFlags, nullptr);
}

// Blocks until the dialog ends and returns the value given to EndWithResult. A result of -1 can
// mean that the dialog could not be created or that OnInitDialog returned 0.
int DialogBase::RunModal(HINSTANCE moduleInstance, UINT templateId, DWORD runFlags, HWND parent)
{
    PrepareRun(moduleInstance, runFlags);

    INT_PTR result;
    // Null means that the resource was not found or that its font stays as it is. Both cases go to
    // DialogBoxParamW, which loads the template itself.
    void* dialogTemplate = LoadDialogTemplate(instance, templateId, 0);
    if (dialogTemplate)
    {
        result = DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(dialogTemplate), parent, DialogProc,
                                         reinterpret_cast<LPARAM>(this));
        // The copy is freed only after the modal call has returned, as the dialog is built from
        // it.
        free(dialogTemplate);
    }
    else
    {
        result =
            DialogBoxParamW(instance, MAKEINTRESOURCEW(templateId), parent, DialogProc, reinterpret_cast<LPARAM>(this));
    }
    // The window is gone however the modal loop ended.
    window = nullptr;
    return static_cast<int>(result);
}

int DialogBase::RunTemplate(HINSTANCE moduleInstance, const void* dialogTemplate, DWORD size, DWORD runFlags,
                            HWND parent)
{
    PrepareRun(moduleInstance, runFlags);

    // The copy is null when the font needs no change or cannot be changed; the caller's template
    // is then used directly, and free accepts the null.
    void* copy = ReplaceDialogFont(dialogTemplate, size);
    INT_PTR result = DialogBoxIndirectParamW(instance, static_cast<LPCDLGTEMPLATEW>(copy ? copy : dialogTemplate),
                                             parent, DialogProc, reinterpret_cast<LPARAM>(this));
    free(copy);
    window = nullptr;
    return static_cast<int>(result);
}

// DPI awareness has to be set before the process creates its windows, so this runs ahead of the
// dialog call. SetIcons later loads its icons from the instance stored here.
void DialogBase::PrepareRun(HINSTANCE moduleInstance, DWORD runFlags)
{
    flags = runFlags;
    instance = moduleInstance;
    MakeDpiAware();
    InitializeCommonControls();
}

void DialogBase::InitializeCommonControls()
{
    initCommonControlsEx = nullptr;
    // The common controls load the theme library by bare name, and where the
    // system cannot restrict the search order (or its delay loading does not
    // follow it) the program's folder comes first: the system's copy is in
    // the process before them, and a bare name finds the loaded one.
    themes.Load(L"uxtheme.dll");
    if (!commonControls.Load(L"comctl32.dll"))
        return;
    initCommonControlsEx = commonControls.GetFunction<decltype(&::InitCommonControlsEx)>("InitCommonControlsEx");
    BOOL initialised = FALSE;
    if (initCommonControlsEx)
    {
        INITCOMMONCONTROLSEX classes;
        classes.dwSize = sizeof(classes);   // 8
        classes.dwICC = 0x7FFF;             // every class up to the standard ones
        initialised = initCommonControlsEx(&classes);
    }
    if (!initialised)
    {
        typedef decltype(&::InitCommonControls) InitCommonControlsFunction;
        InitCommonControlsFunction plain = commonControls.GetFunction<InitCommonControlsFunction>("InitCommonControls");
        if (plain)
            plain();
    }
}

// OnEnd is asked while the window handle is still set, so it can read the controls. EndDialog only
// marks the dialog for closing; clearing the handle afterwards makes a second call do nothing, and
// the later WM_DESTROY finds it already null.
void DialogBase::EndWithResult(int result)
{
    if (!window)
        return;
    if (!OnEnd(result))
        return;
    EndDialog(window, result);
    window = nullptr;
}

INT_PTR CALLBACK DialogBase::DialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    // A fault in a handler reaches the crash handler even where the system
    // would swallow it.
    return CallHandlerReporting(HandleMessage, dialog, message, wParam, lParam);
}

LRESULT DialogBase::HandleMessage(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        // Stored before OnInitDialog runs, because calls made there can send messages that need
        // the object.
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        DialogBase* object = reinterpret_cast<DialogBase*>(lParam);
        if (!object)
            return 1;
        object->window = dialog;
        const int result = object->OnInitDialog();
        if (result == 0)
        {
            // This goes through OnEnd like any other end, and the run then returns -1.
            object->EndWithResult(-1);
            return 0;
        }
        // 2: the handler has set the focus itself.
        return result == 2 ? 0 : 1;
    }

    // Messages such as WM_SETFONT arrive before WM_INITDIALOG, when no object is stored yet; 0
    // leaves them to default processing.
    DialogBase* object = reinterpret_cast<DialogBase*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    if (!object)
        return 0;
    switch (message)
    {
    case WM_DESTROY:
        return object->OnDestroy();
    case WM_CLOSE:
        return object->OnClose();
    case WM_COMMAND:
        return object->OnCommand(LOWORD(wParam), wParam, lParam);
    default:
        return object->OnMessage(message, wParam, lParam);
    }
}

// ---------------------------------------------------------------------------
// Helpers

void DialogBase::SetIcons(UINT iconId)
{
    // Needs both the window and the instance of the current run. For each size LoadIconMetric is
    // tried first and LoadImageW is the fallback.
    LPCWSTR name = MAKEINTRESOURCEW(iconId);

    HICON icon = nullptr;
    // A failed call must not leave a handle behind, or the fallback would be skipped.
    if (FAILED(optionalFunctions.LoadIconMetric(instance, name, LIM_SMALL, &icon)))
        icon = nullptr;
    if (!icon)
        icon = static_cast<HICON>(
            LoadImageW(instance, name, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(icon));
    // The old icon goes once the window no longer shows it.
    if (smallIcon && smallIcon != icon)
        DestroyIcon(smallIcon);
    // The handle is kept so that the next call can destroy it after the swap.
    smallIcon = icon;

    // Cleared so that the small icon cannot be taken for the big one when the next load fails.
    icon = nullptr;
    if (FAILED(optionalFunctions.LoadIconMetric(instance, name, LIM_LARGE, &icon)))
        icon = nullptr;
    if (!icon)
        icon = static_cast<HICON>(LoadImageW(instance, name, IMAGE_ICON, RoundUpIconSize(GetSystemMetrics(SM_CXICON)),
                                             RoundUpIconSize(GetSystemMetrics(SM_CYICON)), 0));
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    if (bigIcon && bigIcon != icon)
        DestroyIcon(bigIcon);
    bigIcon = icon;
}

void DialogBase::SetTitle(const wchar_t* text)
{
    SetWindowTextW(window, text);
}

int DialogBase::SetItemText(UINT id, const wchar_t* text)
{
    return SetDlgItemTextW(window, id, text) ? 1 : 0;
}

HWND DialogBase::GetItem(UINT id) const
{
    return GetDlgItem(window, id);
}

// An id without a control is ignored. Any nonzero value enables, whereas CheckItem checks only for
// exactly 1.
void DialogBase::EnableItem(UINT id, int on)
{
    HWND item = GetItem(id);
    if (item)
        EnableWindow(item, on ? TRUE : FALSE);
}

void DialogBase::CheckItem(UINT id, int on)
{
    CheckDlgButton(window, id, on == 1 ? BST_CHECKED : BST_UNCHECKED);
}

// The third, indeterminate state counts as not checked.
int DialogBase::IsItemChecked(UINT id) const
{
    return IsDlgButtonChecked(window, id) == BST_CHECKED ? 1 : 0;
}

int DialogBase::ShowMessage(UINT style, const wchar_t* title, const wchar_t* format, ...)
{
    WideString text;
    va_list arguments;
    va_start(arguments, format);
    text.FormatV(format, arguments);
    va_end(arguments);
    ++messagesShown;
    const int answer = MessageBoxW(window, text.Str(), title, style ? style : MB_ICONEXCLAMATION);
    --messagesShown;
    return answer;
}

void DialogBase::EndMessage()
{
    if (!window || !messagesShown)
        return;
    // The box is the topmost dialog-class window that this dialog owns; the
    // dialog manager runs it, so EndDialog ends its loop as its button would.
    struct Search
    {
        HWND owner;
        HWND box;
        static BOOL CALLBACK Visit(HWND candidate, LPARAM parameter)
        {
            Search* search = reinterpret_cast<Search*>(parameter);
            wchar_t className[16] = L"";
            if (GetWindow(candidate, GW_OWNER) != search->owner || !GetClassNameW(candidate, className, 16)
                || wcscmp(className, L"#32770") != 0)
                return TRUE;
            search->box = candidate;
            return FALSE;
        }
    } search = {window, nullptr};
    EnumThreadWindows(GetCurrentThreadId(), Search::Visit, reinterpret_cast<LPARAM>(&search));
    if (search.box)
        EndDialog(search.box, IDCANCEL);
}

// ---------------------------------------------------------------------------
// Process preparation and templates

int MakeDpiAware()
{
    DynamicLibrary user32;
    if (!user32.Load(L"user32.dll"))
        return 0;
    typedef decltype(&::SetProcessDPIAware) SetProcessDpiAwareFunction;
    SetProcessDpiAwareFunction setAware = user32.GetFunction<SetProcessDpiAwareFunction>("SetProcessDPIAware");
    return setAware ? setAware() : 0;
}

// A returned block belongs to the caller and is released with free. Null also covers a resource
// that exists but keeps its font.
void* LoadDialogTemplate(HINSTANCE instance, UINT templateId, WORD language)
{
    DWORD size = 0;
    const void* resource = FindResourceWithFallback(instance, RT_DIALOG, templateId, language, &size);
    if (!resource)
        return nullptr;
    return ReplaceDialogFont(resource, size);
}

int ScreenFontFamilyExists(const wchar_t* face, void* userData)
{
    return FontFamilyExists(nullptr, nullptr, face, DEFAULT_CHARSET, nullptr);
}

void* ReplaceDialogFont(const void* dialogTemplate, DWORD size)
{
    // The layout without the padded border width, which older systems lack.
    NONCLIENTMETRICSW metrics;
    memset(&metrics, 0, sizeof(metrics));
    const UINT metricsSize = 500;
    metrics.cbSize = metricsSize;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, metricsSize, &metrics, 0))
        return nullptr;

    // If no screen context can be had, the 0 makes MulDiv return -1 below, and the template is
    // left unchanged.
    int dpi = 0;
    HDC screen = GetDC(nullptr);
    if (screen)
    {
        dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
    }

    DialogFontSystem system;
    // The face points into the local metrics, which is enough because the new block gets its own
    // copy of the name.
    system.messageFace = metrics.lfMessageFont.lfFaceName;
    system.messageHeight = metrics.lfMessageFont.lfHeight;
    system.screenDpi = dpi;
    system.familyExists = ScreenFontFamilyExists;
    system.userData = nullptr;
    return ReplaceDialogFont(dialogTemplate, size, system);
}

// Returns a new block for the caller to free, or null when the template should be used as it is.
// The source bytes are never changed.
void* ReplaceDialogFont(const void* dialogTemplate, DWORD size, const DialogFontSystem& system)
{
    if (!dialogTemplate || !system.messageFace)
        return nullptr;
    TemplateReader reader(dialogTemplate, size);
    TemplateFont font;
    if (!FindTemplateFont(reader, &font))
        return nullptr;
    // FindTemplateFont has found the terminator inside the template, so the face can be used as a
    // string in place.
    const wchar_t* oldFace = reinterpret_cast<const wchar_t*>(reader.bytes + font.faceOffset);
    if (!IsOneOf(oldFace, replaceableFaces))
        return nullptr;

    const wchar_t* newFace = system.messageFace;
    if (!IsOneOf(newFace, acceptedMessageFaces))
        return nullptr;

    int pointSize;
    if (FamilyExists(system, newFace))
    {
        // A negative height is a character height in pixels, and only its amount counts. At 96
        // dots per inch, -12 gives 12 * 72 / 96 = 9 points.
        const LONG height = system.messageHeight < 0 ? -system.messageHeight : system.messageHeight;
        pointSize = MulDiv(height, 72, system.screenDpi);
    }
    else
    {
        // The message font is not installed, so its height says nothing about the substitute,
        // which gets a fixed 8 points.
        newFace = FamilyExists(system, L"MS Shell Dlg 2") ? L"MS Shell Dlg 2" : L"MS Shell Dlg";
        pointSize = 8;
    }
    // The size must fit the template's 16-bit field; this also catches the -1 that MulDiv returns
    // on failure.
    if (pointSize <= 0 || pointSize > 0x7FFF)
        return nullptr;

    // Header up to the old face, the new face, then the items from the next
    // 4-byte boundary after the old face, placed at the next 4-byte boundary
    // after the new one.
    const DWORD oldLength = font.faceLength;
    const DWORD newLength = static_cast<DWORD>(wcslen(newFace));
    // The 4 spare bytes cover the rounding after the new face. Take a plain template of 200 bytes
    // with its face at 26, going from MS Shell Dlg (12) to Segoe UI (8): the block has 200 + 16 +
    // 4 - 24 = 196 bytes, the items move from 52 to 44, and their 148 bytes end at 192.
    const DWORD blockSize = size + newLength * sizeof(wchar_t) + 4 - oldLength * sizeof(wchar_t);
    // Zeroed memory leaves the padding between the face and the items at 0.
    BYTE* block = static_cast<BYTE*>(calloc(blockSize, 1));
    if (!block)
        return nullptr;
    memcpy(block, reader.bytes, font.faceOffset);
    memcpy(block + font.faceOffset, newFace, (newLength + 1) * sizeof(wchar_t));
    const DWORD sourceItems = AlignToDword(font.faceOffset + (oldLength + 1) * sizeof(wchar_t));
    const DWORD targetItems = AlignToDword(font.faceOffset + (newLength + 1) * sizeof(wchar_t));
    // In a template without items, the rounded offset can lie at or past the end, and the
    // subtraction would then wrap around.
    if (sourceItems < size)
        memcpy(block + targetItems, reader.bytes + sourceItems, size - sourceItems);
    const WORD points = static_cast<WORD>(pointSize);
    // Overwrites the old size that came with the header. In the extended form the weight, italic
    // and charset fields behind it stay as they were.
    memcpy(block + font.pointSizeOffset, &points, sizeof(points));
    return block;
}
