#include "diagnostics/ProblemReportDialog.h"

#include <commctrl.h>

#include "foundation/VersionInfo.h"
#include "foundation/PathName.h"

namespace
{

// The dialog's layout in the classic DLGTEMPLATE form: every item is
// WS_CHILD | WS_VISIBLE, the white rectangle covers the upper part and the
// buttons sit below the separator.
// clang-format off
const WORD BuiltInTemplate[] = {
    // header: style, no extended style, 12 items, 428 x 201, no menu, default class, title, font
    0x08C0, 0x80C8, 0x0000, 0x0000, 12, 0, 0, 428, 201, 0, 0, L'D', L'i', L'a', L'l', L'o', L'g', 0, 8, L'M', L'S',
    L' ', L'S', L'a', L'n', L's', L' ', L'S', L'e', L'r', L'i', L'f', 0, 0,
    // -1: white rectangle behind the texts
    0x0006, 0x5000, 0x0000, 0x0000, 0, 0, 429, 167, 0xFFFF, 0xFFFF, 0x0082, 0, 0, 0,
    // 1000: default button
    0x0001, 0x5001, 0x0000, 0x0000, 241, 177, 100, 14, 0x03E8, 0xFFFF, 0x0080, L'S', L'e', L'n', L'd', L' ', L'P',
    L'r', L'o', L'b', L'l', L'e', L'm', L' ', L'R', L'e', L'p', L'o', L'r', L't', 0, 0,
    // 1001: button
    0x0000, 0x5001, 0x0000, 0x0000, 351, 177, 60, 14, 0x03E9, 0xFFFF, 0x0080, L'D', L'o', L'n', L'\'', L't', L' ',
    L'S', L'e', L'n', L'd', 0, 0, 0,
    // 1004: description field
    0x0080, 0x5081, 0x0000, 0x0000, 40, 86, 370, 14, 0x03EC, 0xFFFF, 0x0081, 0, 0, 0,
    // 1005: e-mail field
    0x0080, 0x5081, 0x0000, 0x0000, 40, 119, 370, 14, 0x03ED, 0xFFFF, 0x0081, 0, 0, 0,
    // 1008: plain file note
    0x0000, 0x5002, 0x0000, 0x0000, 40, 144, 370, 18, 0x03F0, 0xFFFF, 0x0082, L'S', L't', L'a', L't', L'i', L'c', 0,
    0, 0,
    // 1010: plain message
    0x0000, 0x5002, 0x0000, 0x0000, 40, 35, 370, 26, 0x03F2, 0xFFFF, 0x0082, L'S', L't', L'a', L't', L'i', L'c', 0,
    0, 0,
    // 1003: icon
    0x0003, 0x5000, 0x0000, 0x0000, 10, 10, 20, 20, 0x03EB, 0xFFFF, 0x0082, 0, 0, 0,
    // 1006: heading
    0x0200, 0x5002, 0x0000, 0x0000, 40, 12, 370, 14, 0x03EE, 0xFFFF, 0x0082, L'S', L't', L'a', L't', L'i', L'c', 0,
    0, 0,
    // 1011: description caption
    0x0000, 0x5002, 0x0000, 0x0000, 40, 74, 370, 8, 0x03F3, 0xFFFF, 0x0082, L'S', L't', L'a', L't', L'i', L'c', 0,
    0, 0,
    // 1012: e-mail caption
    0x0000, 0x5002, 0x0000, 0x0000, 40, 107, 370, 8, 0x03F4, 0xFFFF, 0x0082, L'S', L't', L'a', L't', L'i', L'c', 0,
    0, 0,
    // 1013: separator
    0x0010, 0x5000, 0x0000, 0x0000, 0, 166, 429, 1, 0x03F5, 0xFFFF, 0x0082, 0, 0, 0,
};
// clang-format on

const wchar_t OptionalCue[] = L" optional";

// The address in `text` from its first "http://" or "https://" on, or null.
const wchar_t* FindAddress(const wchar_t* text)
{
    if (!text)
        return nullptr;
    int plain = FindTextNoCase(text, L"http://");
    int secure = FindTextNoCase(text, L"https://");
    if (plain < 0 || (secure >= 0 && secure < plain))
        plain = secure;
    return plain >= 0 ? text + plain : nullptr;
}

// `address` without its "http://" or "https://".
const wchar_t* WithoutScheme(const wchar_t* address)
{
    // Only a match at index 0 counts, as a scheme further on belongs to the address itself. The
    // result points into the argument, so it lives no longer than that text.
    if (FindTextNoCase(address, L"http://") == 0)
        return address + 7;
    if (FindTextNoCase(address, L"https://") == 0)
        return address + 8;
    return address;
}

// Disables the visible, enabled top-level windows of the calling thread
// and enables them again when it goes.
class ThreadWindowsDisabled
{
public:
    ThreadWindowsDisabled() : count(0)
    {
        EnumThreadWindows(GetCurrentThreadId(), Collect, reinterpret_cast<LPARAM>(this));
    }
    ~ThreadWindowsDisabled()
    {
        // Only windows that Collect disabled are in the list, so one that was already disabled
        // before the dialog stays that way.
        for (int i = 0; i < count; ++i)
        {
            // A window may have been destroyed while the dialog was up.
            if (IsWindow(windows[i]))
                EnableWindow(windows[i], TRUE);
        }
    }
    ThreadWindowsDisabled(const ThreadWindowsDisabled&) = delete;
    ThreadWindowsDisabled& operator=(const ThreadWindowsDisabled&) = delete;

private:
    enum
    {
        MaxWindows = 64
    };
    static BOOL CALLBACK Collect(HWND window, LPARAM parameter)
    {
        ThreadWindowsDisabled* self = reinterpret_cast<ThreadWindowsDisabled*>(parameter);
        // With the array full the enumeration ends, and the remaining windows stay enabled.
        if (self->count >= MaxWindows)
            return FALSE;
        if (IsWindowVisible(window) && IsWindowEnabled(window))
        {
            EnableWindow(window, FALSE);
            self->windows[self->count++] = window;
        }
        return TRUE;
    }
    // Not initialised; only the first count entries are valid.
    HWND windows[MaxWindows];
    int count;
};

// A file of the note by its name; with `link` 1 as a link that opens it.
void MentionFile(const wchar_t* path, int link, WideString& out)
{
    if (!path)
        path = L"";
    const wchar_t* name = FileNamePart(path);
    if (link)
        out.Format(L"<a href=\"%s\">%s</a>", path, name);
    else
        out.Assign(name);
}

}   // namespace

ProblemReportDialog::ProblemReportDialog(const WideString& dump, const WideString& text, unsigned int wholeFiles,
                                         WideString& describe, WideString& mail, UINT icon)
    : messageLink(), filesLink(), heading(), describeCaption(), emailCaption(), separator(), background(),
      productName(), companyName(), website(), dumpPath(dump), textPath(text), whole(wholeFiles), description(describe),
      email(mail), iconId(icon)
{
    description.Reset(DescriptionCapacity);
    email.Reset(EmailCapacity);
}

int ProblemReportDialog::Run(const WideString& dumpPath, const WideString& textPath, unsigned int whole,
                             WideString& email, WideString& description, UINT iconId)
{
    ProblemReportDialog dialog(dumpPath, textPath, whole, description, email, iconId);
    dialog.ReadVersionBlock();
    return dialog.Show();
}

void ProblemReportDialog::ReadVersionBlock()
{
    wchar_t value[MAX_PATH] = L"";
    productName.Assign(GetVersionString(value, L"ProductName", nullptr) ? value : L"");
    value[0] = 0;
    // A missing or empty company name becomes "us", which makes the message read "Please tell us
    // about this problem."
    companyName.Assign(GetVersionString(value, L"CompanyName", nullptr) && value[0] ? value : L"us");
    wchar_t comments[MAX_PATH] = L"";
    wchar_t specialBuild[MAX_PATH] = L"";
    // The results need no check: the buffers start out empty, and an empty text holds no address.
    GetVersionString(comments, L"Comments", nullptr);
    GetVersionString(specialBuild, L"SpecialBuild", nullptr);
    WebsiteFrom(comments, specialBuild, website);
}

int ProblemReportDialog::Show()
{
    DWORD size = 0;
    const void* layout = Template(&size);
    // Must be constructed before the dialog, whose own window would otherwise be disabled too, and
    // must live until RunTemplate returns.
    ThreadWindowsDisabled others;
    // Any result but the 1 that OnCommand gives for the Send button counts as not sending.
    return RunTemplate(GetModuleHandleW(nullptr), layout, size, 0, nullptr) == 1 ? 1 : 0;
}

void ProblemReportDialog::WebsiteFrom(const wchar_t* comments, const wchar_t* specialBuild, WideString& out)
{
    const wchar_t* address = FindAddress(comments);
    // The special-build text is searched only when the comments hold no address.
    if (!address)
        address = FindAddress(specialBuild);
    out.Assign(address ? address : L"");
    // FindAddress gives only the start, so the text still runs to the end of the version string.
    // An address written in square brackets is cut at the closing one, which drops whatever
    // follows it.
    const int bracket = out.FindChar(L']');
    if (bracket >= 0)
        out.Truncate(bracket);
    // Has to follow the cut: a slash just before the bracket becomes the last character only then.
    out.RemoveTrailingChar(L'/');
}

void ProblemReportDialog::ComposeMessage(const wchar_t* company, const wchar_t* site, int links, WideString& out)
{
    if (!company || !company[0])
        company = L"us";
    // Without a website the sentence about a newer version is left out, and links makes no
    // difference.
    if (!site || !site[0])
        out.Format(L"Please tell %s about this problem.", company);
    else if (links)
        out.Format(L"Please tell %s about this problem.\n\nYou can check the website <a href=\"%s\">%s</a> for a "
                   L"newer version.",
                   company, site, WithoutScheme(site));
    else
        out.Format(L"Please tell %s about this problem.\n\nYou can check the website '%s' for a newer version.",
                   company, WithoutScheme(site));
}

void ProblemReportDialog::ComposeFileNote(const wchar_t* dump, const wchar_t* text, unsigned int whole, int links,
                                          WideString& out)
{
    WideString textName, dumpName;
    MentionFile(text, links && (whole & TextWhole), textName);
    if (dump && dump[0])
    {
        MentionFile(dump, links && (whole & DumpWhole), dumpName);
        out.Format(L"The files %s and %s will be send. They do not contain any personal information.", textName.Str(),
                   dumpName.Str());
    }
    else
    {
        out.Format(L"The file %s will be send. It does not contain any personal information.", textName.Str());
    }
}

const void* ProblemReportDialog::Template(DWORD* size)
{
    // The size is in bytes, not in WORDs. The template is static data, so the caller must not free
    // it.
    if (size)
        *size = sizeof BuiltInTemplate;
    return BuiltInTemplate;
}

int ProblemReportDialog::OnInitDialog()
{
    background.Create(BackgroundColour);
    SetTitle(productName.Str());

    SetIcons(iconId);
    HICON icon = LoadIconW(instance, MAKEINTRESOURCEW(iconId));
    SendDlgItemMessageW(window, IconPicture, STM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(icon));

    WideString text;
    heading.Attach(GetItem(HeadingText), nullptr, 40, HeadingColour, HeadingColour,
                   LabelControl::AlwaysFit | LabelControl::RefitOnText, 0, nullptr, nullptr);
    text.Format(L"%s has stopped working.", productName.Str());
    SetItemText(HeadingText, text.Str());

    WideString plain;
    ComposeMessage(companyName.Str(), website.Str(), 1, text);
    ComposeMessage(companyName.Str(), website.Str(), 0, plain);
    SetUpLink(messageLink, PlainMessage, 40, 35, 370, 26, text, plain);

    SetUpField(DescriptionCaption, describeCaption,
               L"Can you please describe what you were doing when the problem occurred?", DescriptionField,
               DescriptionCapacity);
    SetUpField(EmailCaption, emailCaption,
               L"Your E-mail address. It will be kept private. Only used to contact you for more details.", EmailField,
               EmailCapacity);

    ComposeFileNote(dumpPath.Str(), textPath.Str(), whole, 1, text);
    ComposeFileNote(dumpPath.Str(), textPath.Str(), whole, 0, plain);
    SetUpLink(filesLink, PlainFileNote, 40, 144, 370, 18, text, plain);

    separator.Attach(GetItem(SeparatorStrip), SeparatorLine::PlainLine, LineColour);
    // The system gives the focus to the first tab stop, "Send Problem Report".
    return 1;
}

void ProblemReportDialog::SetUpLink(SysLinkControl& link, UINT plainId, int x, int y, int width, int height,
                                    const WideString& markup, const WideString& plain)
{
    // The last two members carry width and height, not the right and bottom edges. The values are
    // dialog units, like those of the template.
    RECT rect = {x, y, width, height};
    // Exactly one of the two is seen: the label is hidden once the link exists, otherwise it
    // receives the text without markup.
    if (link.Create(window, rect, markup.Str(), SysLinkControl::DialogUnits | SysLinkControl::NoParentSubclass, nullptr,
                    nullptr))
        ShowWindow(GetItem(plainId), SW_HIDE);
    else
        SetItemText(plainId, plain.Str());
}

void ProblemReportDialog::SetUpField(UINT captionId, LabelControl& caption, const wchar_t* captionText, UINT fieldId,
                                     unsigned int capacity)
{
    caption.Attach(GetItem(captionId), nullptr, 0, CaptionColour, CaptionColour, LabelControl::ControlFont, 0, nullptr,
                   nullptr);
    SetItemText(captionId, captionText);
    // The capacity includes the terminating zero, so a capacity of 100 would let the user type 99
    // characters.
    SendDlgItemMessageW(window, fieldId, EM_LIMITTEXT, capacity - 1, 0);
    // FALSE makes the cue disappear as soon as the field has the focus, even while it is empty.
    SendDlgItemMessageW(window, fieldId, EM_SETCUEBANNER, FALSE, reinterpret_cast<LPARAM>(OptionalCue));
}

void ProblemReportDialog::ReadField(UINT fieldId, WideString& target, unsigned int capacity)
{
    // Without room for the text the target is left alone and the report goes on without this
    // input.
    if (!target.Reserve(capacity))
        return;
    // Zero means an empty field or a failure; either way the buffer is ended by hand to give an
    // empty text.
    if (!GetDlgItemTextW(window, fieldId, target.Str(), static_cast<int>(capacity)))
        target.Str()[0] = 0;
    // The text was written straight into the buffer, so the string does not know its new length
    // yet.
    target.RecalcLength();
}

int ProblemReportDialog::OnCommand(UINT id, WPARAM wParam, LPARAM lParam)
{
    if (id == SendButton)
    {
        // The fields are read before the dialog ends, while their controls still exist.
        ReadField(DescriptionField, description, DescriptionCapacity);
        ReadField(EmailField, email, EmailCapacity);
        EndWithResult(1);
        return 1;
    }
    // IDCANCEL also arrives for the Escape key. Nothing typed is copied to the caller on this
    // path.
    if (id == DontSendButton || id == IDCANCEL)
    {
        EndWithResult(0);
        return 1;
    }
    return 0;
}

int ProblemReportDialog::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY)
    {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        messageLink.OnNotify(header);
        filesLink.OnNotify(header);
        return 0;
    }
    if (message == WM_CTLCOLORSTATIC)
    {
        HDC dc = reinterpret_cast<HDC>(wParam);
        HWND control = reinterpret_cast<HWND>(lParam);
        // Link and plain label get the same colour, so the file note looks alike in either form.
        if (control == filesLink.Link() || control == GetItem(PlainFileNote))
            SetTextColor(dc, CaptionColour);
        // The answer to this message is the background brush. Narrowing it to int keeps the handle
        // intact, as Windows handles have only 32 significant bits.
        return static_cast<int>(reinterpret_cast<INT_PTR>(background.Apply(dc)));
    }
    return 0;
}

int ProblemReportDialog::OnDestroy()
{
    heading.Detach();
    messageLink.Destroy();
    filesLink.Destroy();
    separator.Detach();
    // The brush goes after the controls, which are painted with it.
    background.Delete();
    return 0;
}
