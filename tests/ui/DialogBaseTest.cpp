/*
 * Tests DialogBase and its font replacement with dialog templates that are built in memory or
 * taken from the test program's own resources. BuildTemplate writes a template and ParseTemplate
 * reads it back, so that a template can be compared before and after its font is replaced. For
 * live dialogs, ScriptedDialog runs a list of steps from a timer inside the modal loop, because
 * the test's own code is blocked until the dialog ends. Steps store what they see in the test's
 * local variables, which are checked after the run. A step has to end the dialog; if none does, a
 * watchdog ends it.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "foundation/DynamicLibrary.h"
#include "foundation/MessageTable.h"
#include "ui/DialogBase.h"

namespace
{

// ---------------------------------------------------------------------------
// Dialog templates built in memory

struct ItemSpec
{
    // Both template forms are filled from this id: the classic form stores it as 16 bits, the
    // extended form as 32.
    WORD id;
    WORD classOrdinal;   // 0x0080 button, 0x0082 static
    DWORD style;
    std::wstring text;
};

// WS_TABSTOP matters to the focus tests: the static text lacks it, which makes button 1002 the
// first tab stop although it is the second control.
const DWORD buttonStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON;
const DWORD checkStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTOCHECKBOX;
const DWORD threeStateStyle = WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_AUTO3STATE;
const DWORD staticStyle = WS_CHILD | WS_VISIBLE | SS_LEFT;

// The tests address these controls by number. The list is static, so the reference stays valid for
// BuildTemplate's default argument and for loops over it.
const std::vector<ItemSpec>& StandardItems()
{
    static const std::vector<ItemSpec> items = {
        {1001, 0x0082, staticStyle, L"Heading text"}, {1002, 0x0080, buttonStyle, L"Apply"},
        {1003, 0x0080, checkStyle, L"Check me"},      {1004, 0x0080, threeStateStyle, L"Three states"},
        {IDCANCEL, 0x0080, buttonStyle, L"Cancel"},
    };
    return items;
}

// Collects a template as 16-bit units, the unit in which its strings and most of its fields are
// laid out. The vector is the finished template, so its size in bytes is twice its length.
class TemplateWriter
{
public:
    void Word(WORD value) { words.push_back(value); }
    // The low word goes first, as a DWORD lies in memory: 0x12345678 is stored as 0x5678, 0x1234.
    void Dword(DWORD value)
    {
        Word(LOWORD(value));
        Word(HIWORD(value));
    }
    void Text(const std::wstring& text)
    {
        for (wchar_t ch : text)
            Word(static_cast<WORD>(ch));
        Word(0);
    }
    // Pads to a multiple of four bytes, counted from the start of the template: 37 words become
    // 38, while 38 stay as they are.
    void Align()
    {
        if (words.size() % 2)
            Word(0);
    }
    std::vector<WORD> words;
};

// A template of either form with the given font (none when `face` is null).
std::vector<WORD> BuildTemplate(bool extended, const wchar_t* face, WORD points,
                                const std::vector<ItemSpec>& items = StandardItems(), DWORD extraStyle = 0)
{
    // DS_SETFONT tells a reader that font fields follow the title, so the flag and the fields
    // written below must depend on the same condition.
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | extraStyle | (face ? DS_SETFONT : 0);
    TemplateWriter out;
    if (extended)
    {
        // The 0xFFFF in the second word marks the extended form; ParseTemplate tells the two forms
        // apart by it.
        out.Word(1);
        out.Word(0xFFFF);
        out.Dword(0);   // help id
        out.Dword(0);   // extended style
        out.Dword(style);
    }
    else
    {
        // The classic header starts with the style and has no version, signature or help id.
        out.Dword(style);
        out.Dword(0);
    }
    // The number of controls, followed by the position and size in dialog units. Up to here the
    // header takes 9 words in the classic form and 13 in the extended one.
    out.Word(static_cast<WORD>(items.size()));
    out.Word(10);
    out.Word(10);
    out.Word(200);
    out.Word(120);
    out.Word(0);   // no menu
    out.Word(0);   // standard class
    out.Text(L"Test dialog");
    if (face)
    {
        // The point size comes first in both forms; weight and italic with charset exist in the
        // extended form alone and stand before the face name.
        out.Word(points);
        if (extended)
        {
            out.Word(FW_BOLD);
            out.Word(0x0101);   // italic 1, charset 1
        }
        out.Text(face);
    }
    short y = 5;
    for (const ItemSpec& item : items)
    {
        // A control entry has to start on a DWORD boundary. Padding goes in front of an entry, so
        // nothing is added after the last one, and a template without controls ends right behind
        // its face name.
        out.Align();
        if (extended)
        {
            out.Dword(0);   // help id
            out.Dword(0);
            out.Dword(item.style);
        }
        else
        {
            out.Dword(item.style);
            out.Dword(0);
        }
        out.Word(5);
        out.Word(static_cast<WORD>(y));
        out.Word(120);
        out.Word(14);
        if (extended)
            out.Dword(item.id);
        else
            out.Word(item.id);
        // 0xFFFF announces that a class number follows instead of a class name.
        out.Word(0xFFFF);
        out.Word(item.classOrdinal);
        out.Text(item.text);
        out.Word(0);   // no creation data
        y += 20;
    }
    return out.words;
}

// What a template says about its font and controls.
struct ParsedTemplate
{
    bool ok = false;
    DWORD style = 0;
    WORD points = 0;
    WORD weightAndItalic[2] = {};
    std::wstring face;
    size_t itemsOffset = 0;   // bytes
    size_t end = 0;           // bytes up to the end of the last item
    std::vector<ItemSpec> items;
};

// Steps over a field that is either 0xFFFF with a number (two words) or a zero-terminated string.
// An empty string is its terminator alone, one word. The template must be complete, since the
// search for the terminator has no other limit.
size_t SkipField(const WORD* words, size_t index)
{
    if (words[index] == 0xFFFF)
        return index + 2;
    while (words[index])
        ++index;
    return index + 1;
}

// Reads a complete template of either form. Everything is counted in words from the start of the
// data, and only the two offsets handed out are turned into bytes.
ParsedTemplate ParseTemplate(const void* data)
{
    ParsedTemplate parsed;
    const WORD* words = static_cast<const WORD*>(data);
    const bool extended = words[1] == 0xFFFF;
    size_t index;
    WORD count;
    // The extended header is 13 words long with the style at word 6 and the count at word 8; the
    // classic one is 9 words long with the style at 0 and the count at 4.
    if (extended)
    {
        parsed.style = MAKELONG(words[6], words[7]);
        count = words[8];
        index = 13;
    }
    else
    {
        parsed.style = MAKELONG(words[0], words[1]);
        count = words[4];
        index = 9;
    }
    // The three fields of varying form that follow the header: menu, window class and title.
    for (int field = 0; field < 3; ++field)
        index = SkipField(words, index);
    if (parsed.style & DS_SETFONT)
    {
        parsed.points = words[index++];
        if (extended)
        {
            parsed.weightAndItalic[0] = words[index++];
            parsed.weightAndItalic[1] = words[index++];
        }
        parsed.face = reinterpret_cast<const wchar_t*>(words + index);
        index = SkipField(words, index);
    }
    // Rounds up to the first control. A classic template with the title "Test dialog" and the face
    // "MS Shell Dlg" has its face name end at word 37, so the controls start at word 38, byte 76.
    index += index % 2;
    parsed.itemsOffset = index * 2;
    for (WORD item = 0; item < count; ++item)
    {
        index += index % 2;
        ItemSpec spec;
        if (extended)
        {
            // An extended entry is help id, extended style, style, four words of position and
            // size, and a 32-bit id of which the low half is kept: 12 words before the class.
            spec.style = MAKELONG(words[index + 4], words[index + 5]);
            spec.id = words[index + 10];
            index += 12;
        }
        else
        {
            // A classic entry has the style first, then the extended style, position and size, and
            // a 16-bit id: 9 words before the class.
            spec.style = MAKELONG(words[index], words[index + 1]);
            spec.id = words[index + 8];
            index += 9;
        }
        // A control whose class is given by name gets 0 here, which differs from the class numbers
        // that the tests use.
        spec.classOrdinal = words[index] == 0xFFFF ? words[index + 1] : 0;
        index = SkipField(words, index);
        spec.text = words[index] == 0xFFFF ? L"" : reinterpret_cast<const wchar_t*>(words + index);
        index = SkipField(words, index);
        // The first word counts the bytes of creation data that follow, rounded up to whole words:
        // a count of 0 skips one word, a count of 3 skips three.
        index += 1 + (words[index] + 1) / 2;   // creation data
        parsed.items.push_back(spec);
    }
    // Taken before any padding, so a block that holds the template may be larger than this.
    parsed.end = index * 2;
    parsed.ok = true;
    return parsed;
}

// Answers "does this family exist" from a list of names.
int FamilyInList(const wchar_t* face, void* userData)
{
    // The list arrives through the untyped pointer in DialogFontSystem. Names are compared
    // exactly, including case, and an empty list means that no family exists.
    const std::vector<std::wstring>* names = static_cast<const std::vector<std::wstring>*>(userData);
    for (const std::wstring& name : *names)
    {
        if (name == face)
            return 1;
    }
    return 0;
}

// Lets a unique_ptr give replaced templates back with free, also when an ASSERT leaves the test
// early.
struct FreeBlock
{
    void operator()(void* block) const { free(block); }
};

// ---------------------------------------------------------------------------
// A dialog whose test drives it step by step from a timer

const UINT_PTR stepTimer = 0x5E5;
// Differs from the results that the tests expect, 0 and -1, so a dialog ended by the watchdog
// cannot pass for one that ended properly.
const int watchdogResult = 99;
// Counted from the last step on, this gives the dialog about ten seconds to end.
const int watchdogTicks = 500;   // steps come every 20 ms

// Runs one step per timer tick. Windows delivers WM_TIMER only when no posted message is waiting,
// so whatever a step posts is handled before the next step looks at the outcome. The answers of
// the handlers are plain fields that a test sets before the run or changes in a step.
class ScriptedDialog : public DialogBase
{
public:
    typedef std::function<void(ScriptedDialog&)> Step;

    // Runs while the dialog is being created and before it is shown, so onInit can prepare
    // controls and focus before the first step.
    int OnInitDialog() override
    {
        // A copy is needed because the tests expect `window` to be null once the dialog has ended,
        // yet still compare handles afterwards.
        dialogWindow = window;
        ++initCalls;
        if (onInit)
            onInit(*this);
        // Without a timer function the ticks arrive as WM_TIMER messages in OnMessage. The timer
        // goes away with the window.
        SetTimer(window, stepTimer, 20, nullptr);
        return initResult;
    }

    // Notes each request before answering, so refused attempts are counted too.
    int OnEnd(int result) override
    {
        endResults.push_back(result);
        return allowEnd;
    }

    // Takes the ticks of its own timer alone; other messages, timers with another id included, go
    // on to DialogBase.
    int OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message == WM_TIMER && wParam == stepTimer)
        {
            Tick();
            return 1;
        }
        return DialogBase::OnMessage(message, wParam, lParam);
    }

    int OnDestroy() override
    {
        destroyed = true;
        return DialogBase::OnDestroy();
    }

    // Posts Esc to the control with the focus, as a key press would.
    void PressEscape()
    {
        // The focus may be nowhere or outside this dialog, for instance when another window is
        // active. The keys then go to the dialog itself, so that they still reach its message
        // loop.
        HWND target = GetFocus();
        if (!target || (target != dialogWindow && !IsChild(dialogWindow, target)))
            target = dialogWindow;
        // Posted rather than sent, because it is the modal loop that turns Esc into a Cancel
        // command while fetching messages. The last arguments are the key data: repeat count 1 for
        // the press, and for the release also the two top bits, key was down and is going up.
        PostMessageW(target, WM_KEYDOWN, VK_ESCAPE, 1);
        PostMessageW(target, WM_KEYUP, VK_ESCAPE, 0xC0000001);
    }
    // Posting lets the step return before the dialog starts to close.
    void ClickCloseBox() { PostMessageW(dialogWindow, WM_SYSCOMMAND, SC_CLOSE, 0); }
    // No control handle is passed, so a command can be sent for an id that has no control in the
    // template, such as IDCLOSE.
    void SendCommand(WORD id) { PostMessageW(dialogWindow, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0); }

    std::function<void(ScriptedDialog&)> onInit;
    std::vector<Step> steps;
    // The defaults of this and the next field let the dialog open and let it end at the first
    // request.
    int initResult = 1;
    int allowEnd = 1;
    std::vector<int> endResults;
    int initCalls = 0;
    bool destroyed = false;
    bool watchdogFired = false;
    HWND dialogWindow = nullptr;

private:
    // Runs the next step or, when all have run, counts towards the watchdog. The count starts
    // after the last step, so a long script does not use up the allowance.
    void Tick()
    {
        // A step that opens a message box runs another message loop, which keeps delivering timer
        // ticks to the dialog. Without this check the next step would start while the current one
        // is still waiting for the box.
        if (busy)
            return;
        busy = true;
        if (next < steps.size())
        {
            // The index moves on before the step is called, so a step runs once whatever it does.
            steps[next++](*this);
        }
        else if (++idleTicks > watchdogTicks)
        {
            // The test failed to end the dialog; end it without asking.
            watchdogFired = true;
            // EndDialog is called directly, so a test that set allowEnd to 0 cannot hold the
            // dialog open. Clearing `window` leaves the same state as an ordinary end.
            KillTimer(dialogWindow, stepTimer);
            EndDialog(dialogWindow, watchdogResult);
            window = nullptr;
        }
        busy = false;
    }

    size_t next = 0;
    int idleTicks = 0;
    bool busy = false;
};

// Runs the dialog from a template built in memory through DialogProc.
int RunFromTemplate(ScriptedDialog& dialog, const std::vector<WORD>& dialogTemplate)
{
    // Run is bypassed here, so the instance has to be set by hand, and the template is shown as
    // built, without font replacement.
    dialog.instance = GetModuleHandleW(nullptr);
    // The dialog's address travels as the creation parameter, through which DialogProc finds the
    // object. It has to stay alive until this call returns, which it does only after the dialog
    // has ended.
    return static_cast<int>(DialogBoxIndirectParamW(dialog.instance,
                                                    reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()), nullptr,
                                                    DialogBase::DialogProc, reinterpret_cast<LPARAM>(&dialog)));
}

// Longer texts come back cut to 511 characters.
std::wstring WindowText(HWND window)
{
    wchar_t text[512];
    GetWindowTextW(window, text, 512);
    return text;
}

// Gives an empty string for a window that has no font of its own set, as WM_GETFONT then answers
// null.
std::wstring FontFace(HWND window)
{
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW description = {};
    if (!font || !GetObjectW(font, sizeof(description), &description))
        return L"";
    return description.lfFaceName;
}

// The message fonts that a replacement may take over. The expected values for the real system are
// worked out from this list, so it must agree with the one that ReplaceDialogFont goes by.
const wchar_t* const acceptedFaces[] = {L"MS Sans Serif", L"Tahoma", L"Segoe UI", L"Microsoft YaHei UI",
                                        L"Microsoft JhengHei UI"};

// Returning 1 keeps the enumeration going; callers ask only whether the count is above zero.
int CALLBACK CountFamily(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM count)
{
    ++*reinterpret_cast<int*>(count);
    return 1;
}

// Whether the screen has a font family of that name, asked of the system.
bool FamilyInstalled(const std::wstring& face)
{
    // DEFAULT_CHARSET makes the enumeration cover the family in whatever character sets it has.
    LOGFONTW query = {};
    query.lfCharSet = DEFAULT_CHARSET;
    // Cuts the name to 31 characters and ends it with a zero, as the field holds 32.
    lstrcpynW(query.lfFaceName, face.c_str(), LF_FACESIZE);
    int count = 0;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &query, CountFamily, reinterpret_cast<LPARAM>(&count), 0);
    ReleaseDC(nullptr, screen);
    return count > 0;
}

// The face that a template with the font `templateFace` (one that is
// replaced) shows on this system: the message font's face when it is one of
// the accepted faces and installed; a shell dialog font for an accepted face
// that is not installed; the template's own face otherwise.
std::wstring ExpectedDialogFace(const std::wstring& templateFace)
{
    NONCLIENTMETRICSW metrics = {};
    // 500 bytes is the structure up to and including lfMessageFont, without the iPaddedBorderWidth
    // that came with Windows Vista; older systems refuse the longer size.
    metrics.cbSize = 500;
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0))
        return templateFace;
    const std::wstring message = metrics.lfMessageFont.lfFaceName;
    bool accepted = false;
    for (const wchar_t* face : acceptedFaces)
        accepted = accepted || message == face;
    if (!accepted)
        return templateFace;
    if (FamilyInstalled(message))
        return message;
    return FamilyInstalled(L"MS Shell Dlg 2") ? L"MS Shell Dlg 2" : L"MS Shell Dlg";
}

}   // namespace

// ---------------------------------------------------------------------------
// Font replacement

TEST(DialogBaseTest, ReplaceDialogFontDecision)
{
    struct Case
    {
        const wchar_t* templateFace;   // null: no DS_SETFONT
        WORD templatePoints;
        const wchar_t* messageFace;
        LONG messageHeight;
        int dpi;
        // The families that exist as far as this row is concerned, so the outcome does not depend
        // on the fonts of the machine.
        std::vector<std::wstring> families;
        const wchar_t* expectedFace;   // null: template used as it is
        // Not looked at when expectedFace is null.
        WORD expectedPoints;
    };
    const std::vector<std::wstring> all = {
        L"Segoe UI",       L"Tahoma",      L"MS Sans Serif", L"Microsoft YaHei UI", L"Microsoft JhengHei UI",
        L"MS Shell Dlg 2", L"MS Shell Dlg"};
    // The points follow from height * 72 / dpi, rounded: 12 pixels at 96 dpi give 9, 18 at 144 and
    // 15 at 120 give 9 as well, and 11 at 96 give 8.25, hence 8. The rows with a missing family
    // start from 10 points, which shows that their 8 is not just the template's own size. The row
    // in small letters shows that face names are compared with their case.
    const Case cases[] = {
        {L"MS Shell Dlg", 8, L"Segoe UI", -12, 96, all, L"Segoe UI", 9},
        {L"MS Shell Dlg", 8, L"Segoe UI", -18, 144, all, L"Segoe UI", 9},
        {L"MS Sans Serif", 8, L"Tahoma", -11, 96, all, L"Tahoma", 8},
        {L"System", 10, L"Microsoft YaHei UI", -16, 96, all, L"Microsoft YaHei UI", 12},
        {L"MS Shell Dlg", 8, L"Microsoft JhengHei UI", -15, 120, all, L"Microsoft JhengHei UI", 9},
        {L"MS Shell Dlg", 8, L"MS Sans Serif", -11, 96, all, L"MS Sans Serif", 8},
        // Another template font, or a message font outside the accepted five.
        {L"Arial", 8, L"Segoe UI", -12, 96, all, nullptr, 0},
        {L"MS Shell Dlg 2", 8, L"Segoe UI", -12, 96, all, nullptr, 0},
        {L"ms shell dlg", 8, L"Segoe UI", -12, 96, all, nullptr, 0},
        {L"MS Shell Dlg", 8, L"Arial", -12, 96, all, nullptr, 0},
        {L"MS Shell Dlg", 8, L"Verdana", -12, 96, all, nullptr, 0},
        {nullptr, 0, L"Segoe UI", -12, 96, all, nullptr, 0},
        // The message font's family is missing: the shell dialog fonts at 8 points.
        {L"MS Shell Dlg", 10, L"Segoe UI", -12, 96, {L"MS Shell Dlg 2", L"MS Shell Dlg"}, L"MS Shell Dlg 2", 8},
        {L"MS Shell Dlg", 10, L"Segoe UI", -12, 96, {}, L"MS Shell Dlg", 8},
    };
    for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row)
    {
        const Case& c = cases[row];
        for (bool extended : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "row " << row << (extended ? " extended" : " classic"));
            const std::vector<WORD> source = BuildTemplate(extended, c.templateFace, c.templatePoints);
            // The size is passed in bytes, while the vector counts words.
            const DWORD size = static_cast<DWORD>(source.size() * 2);
            // The cast only fits the list through the untyped pointer; FamilyInList reads it as
            // const again.
            DialogFontSystem system = {c.messageFace, c.messageHeight, c.dpi, FamilyInList,
                                       const_cast<std::vector<std::wstring>*>(&c.families)};
            // A null result means that the caller should use the original template, so it is the
            // expected answer for the rows without a face.
            std::unique_ptr<void, FreeBlock> result(ReplaceDialogFont(source.data(), size, system));
            if (!c.expectedFace)
            {
                EXPECT_EQ(nullptr, result.get());
                continue;
            }
            ASSERT_NE(nullptr, result.get());
            const ParsedTemplate before = ParseTemplate(source.data());
            const ParsedTemplate after = ParseTemplate(result.get());
            EXPECT_EQ(c.expectedFace, after.face);
            EXPECT_EQ(c.expectedPoints, after.points);
            EXPECT_EQ(before.style, after.style);
            // Weight, italic and charset stay those of the template even though the face changes.
            // In the classic form, which lacks these fields, both sides are zero.
            EXPECT_EQ(before.weightAndItalic[0], after.weightAndItalic[0]);
            EXPECT_EQ(before.weightAndItalic[1], after.weightAndItalic[1]);

            // The controls come through unchanged, and inside the block.
            ASSERT_EQ(before.items.size(), after.items.size());
            for (size_t item = 0; item < before.items.size(); ++item)
            {
                SCOPED_TRACE(item);
                EXPECT_EQ(before.items[item].id, after.items[item].id);
                EXPECT_EQ(before.items[item].style, after.items[item].style);
                EXPECT_EQ(before.items[item].classOrdinal, after.items[item].classOrdinal);
                EXPECT_EQ(before.items[item].text, after.items[item].text);
            }
            // The controls are compared from their own start because a face name of another length
            // moves them: in the classic form they begin at byte 76 with "MS Shell Dlg" but at
            // byte 68 with "Segoe UI". Both are multiples of four, so the padding between controls
            // stays the same and the bytes can match exactly.
            const size_t itemBytes = before.end - before.itemsOffset;
            EXPECT_EQ(itemBytes, after.end - after.itemsOffset);
            EXPECT_EQ(0,
                      memcmp(reinterpret_cast<const BYTE*>(source.data()) + before.itemsOffset,
                             static_cast<const BYTE*>(result.get()) + after.itemsOffset, itemBytes));
            // Asks the heap for the real size of the block, so a template written past its end
            // would show here.
            EXPECT_LE(after.end, _msize(result.get()));
            EXPECT_EQ(0u, after.itemsOffset % 4);
        }
    }
}

TEST(DialogBaseTest, ReplaceDialogFontRefusesCutTemplates)
{
    // No family function is given; the complete template at the end of the loop is still expected
    // to get Segoe UI.
    DialogFontSystem system = {L"Segoe UI", -12, 96, nullptr, nullptr};
    for (bool extended : {false, true})
    {
        SCOPED_TRACE(extended);
        const std::vector<WORD> source = BuildTemplate(extended, L"MS Shell Dlg", 8);
        const ParsedTemplate parsed = ParseTemplate(source.data());
        // Cut inside the header, inside the title and inside the face name.
        const DWORD faceEnd = static_cast<DWORD>(parsed.itemsOffset) - 4;
        // The last two cuts fall inside the face name: at bytes 66 and 70 of a classic template,
        // whose name lies from byte 48 to 74 with its terminator, and at 78 and 82 of an extended
        // one, where it lies from 60 to 86.
        const DWORD cuts[] = {0, 2, 10, 20, 30, faceEnd - 6, faceEnd - 2};
        for (size_t row = 0; row < sizeof(cuts) / sizeof(cuts[0]); ++row)
        {
            SCOPED_TRACE(row);
            // Freed whatever the check says, so an unexpected block does not leak; free accepts
            // null.
            void* result = ReplaceDialogFont(source.data(), cuts[row], system);
            EXPECT_EQ(nullptr, result);
            free(result);
        }
        // A template without controls that ends with its face name still works.
        const std::vector<WORD> empty = BuildTemplate(extended, L"MS Shell Dlg", 8, {});
        // No padding follows the face name here, so the classic template is 74 bytes long, two
        // short of where controls would start. The replacement must not demand those two bytes.
        std::unique_ptr<void, FreeBlock> result(
            ReplaceDialogFont(empty.data(), static_cast<DWORD>(empty.size() * 2), system));
        ASSERT_NE(nullptr, result.get());
        const ParsedTemplate rebuilt = ParseTemplate(result.get());
        EXPECT_EQ(L"Segoe UI", rebuilt.face);
        EXPECT_TRUE(rebuilt.items.empty());
    }
}

// Hands the rebuilt template to Windows itself instead of ParseTemplate, so that a mistake shared
// by the writer and the reader of this test would still be noticed.
TEST(DialogBaseTest, RebuiltTemplateCreatesSameControls)
{
    for (bool extended : {false, true})
    {
        SCOPED_TRACE(extended);
        const std::vector<WORD> source = BuildTemplate(extended, L"MS Shell Dlg", 8);
        // The created font carries the face name asked for, installed or not.
        std::vector<std::wstring> families = {L"Tahoma"};
        DialogFontSystem system = {L"Tahoma", -13, 96, FamilyInList, &families};
        std::unique_ptr<void, FreeBlock> rebuilt(
            ReplaceDialogFont(source.data(), static_cast<DWORD>(source.size() * 2), system));
        ASSERT_NE(nullptr, rebuilt.get());

        // The dialog is modeless and has no procedure of its own: its controls exist when the call
        // returns, without a message loop, and it has to be destroyed by hand.
        HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), static_cast<LPCDLGTEMPLATEW>(rebuilt.get()),
                                                 nullptr, nullptr, 0);
        ASSERT_NE(nullptr, dialog) << GetLastError();
        // The dialog manager creates the font from the template and gives it to the controls as
        // well, which is why each of them is asked too.
        EXPECT_EQ(L"Tahoma", FontFace(dialog));
        for (const ItemSpec& item : StandardItems())
        {
            SCOPED_TRACE(item.id);
            HWND control = GetDlgItem(dialog, item.id);
            ASSERT_NE(nullptr, control);
            EXPECT_EQ(item.text, WindowText(control));
            EXPECT_EQ(L"Tahoma", FontFace(control));
        }
        DestroyWindow(dialog);
    }
}

// Without a third argument ReplaceDialogFont goes by the message font of the running system, so
// the test reads the same setting and chooses its expectation from it.
TEST(DialogBaseTest, ReplaceDialogFontWithSystemValues)
{
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = 500;
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0));
    bool accepted = false;
    for (const wchar_t* face : acceptedFaces)
        accepted = accepted || wcscmp(face, metrics.lfMessageFont.lfFaceName) == 0;

    const std::vector<WORD> source = BuildTemplate(true, L"MS Shell Dlg", 8);
    std::unique_ptr<void, FreeBlock> result(ReplaceDialogFont(source.data(), static_cast<DWORD>(source.size() * 2)));
    // On a machine whose message font is not among the accepted ones the right answer is no
    // replacement, and there is nothing more to check.
    if (!accepted)
    {
        EXPECT_EQ(nullptr, result.get()) << "message font "
                                         << testing::PrintToString(std::wstring(metrics.lfMessageFont.lfFaceName));
        return;
    }
    ASSERT_NE(nullptr, result.get());
    const ParsedTemplate parsed = ParseTemplate(result.get());
    if (FamilyInstalled(metrics.lfMessageFont.lfFaceName))
    {
        HDC screen = GetDC(nullptr);
        const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
        ReleaseDC(nullptr, screen);
        EXPECT_EQ(metrics.lfMessageFont.lfFaceName, parsed.face);
        // A negative lfHeight is the height of the characters in pixels, so it is negated before
        // the conversion: -12 at 96 dpi gives 9 points.
        EXPECT_EQ(MulDiv(-metrics.lfMessageFont.lfHeight, 72, dpi), parsed.points);
    }
    else
    {
        EXPECT_EQ(FamilyInstalled(L"MS Shell Dlg 2") ? L"MS Shell Dlg 2" : L"MS Shell Dlg", parsed.face);
        EXPECT_EQ(8, parsed.points);
    }
}

namespace
{

// Returning 0 stops the enumeration after the first family, which is all that the caller needs.
int CALLBACK NoteFirstFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD, LPARAM found)
{
    *reinterpret_cast<std::wstring*>(found) = font->lfFaceName;
    return 0;
}

}   // namespace

TEST(DialogBaseTest, ScreenFontFamilyExists)
{
    // With no face name set, the enumeration goes through all families, so the test gets a name
    // that surely exists on this machine.
    LOGFONTW any = {};
    any.lfCharSet = DEFAULT_CHARSET;
    std::wstring family;
    HDC screen = GetDC(nullptr);
    EnumFontFamiliesExW(screen, &any, NoteFirstFamily, reinterpret_cast<LPARAM>(&family), 0);
    ReleaseDC(nullptr, screen);
    ASSERT_FALSE(family.empty());

    EXPECT_EQ(1, ScreenFontFamilyExists(family.c_str(), nullptr));
    EXPECT_EQ(0, ScreenFontFamilyExists(L"No Such Family Folvane", nullptr));
    // Only the first 31 characters of the name are asked for.
    const std::wstring longName = family + std::wstring(40, L'x');
    // A family name has at most 31 characters. One of exactly that length fills the part that is
    // asked for and is still found; a shorter one, such as "Arial", is followed by x characters
    // within the first 31 and is not.
    EXPECT_EQ(family.size() >= 31 ? 1 : 0, ScreenFontFamilyExists(longName.c_str(), nullptr));
}

TEST(DialogBaseTest, LoadDialogTemplateOfResource)
{
    HINSTANCE self = GetModuleHandleW(nullptr);
    // The test program has no dialog with this number, and a missing resource gives null as well.
    EXPECT_EQ(nullptr, LoadDialogTemplate(self, 4711, 0));

    DWORD size = 0;
    const void* resource = FindResourceWithFallback(self, RT_DIALOG, 102, 0, &size);
    ASSERT_NE(nullptr, resource);
    const ParsedTemplate original = ParseTemplate(resource);
    EXPECT_EQ(L"MS Sans Serif", original.face);
    // The outcome depends on the message font of the machine, so the expected face is worked out
    // first and decides which of the two checks below applies.
    const std::wstring expectedFace = ExpectedDialogFace(original.face);
    std::unique_ptr<void, FreeBlock> loaded(LoadDialogTemplate(self, 102, 0));
    if (expectedFace == original.face)
    {
        EXPECT_EQ(nullptr, loaded.get());   // used as it is
        return;
    }
    ASSERT_NE(nullptr, loaded.get());
    const ParsedTemplate replaced = ParseTemplate(loaded.get());
    EXPECT_EQ(expectedFace, replaced.face);
    ASSERT_EQ(original.items.size(), replaced.items.size());
    for (size_t item = 0; item < original.items.size(); ++item)
        EXPECT_EQ(original.items[item].id, replaced.items[item].id);
}

// ---------------------------------------------------------------------------
// Modal run and ending

TEST(DialogBaseTest, EndingWithoutOverrides)
{
    struct Case
    {
        const char* name;
        std::function<void(ScriptedDialog&)> action;
    };
    // Five ways in which a user or the system asks a dialog to close. Each must reach OnEnd
    // exactly once, with the result 0.
    const Case cases[] = {
        {"Esc", [](ScriptedDialog& d) { d.PressEscape(); }},
        {"close box", [](ScriptedDialog& d) { d.ClickCloseBox(); }},
        {"WM_CLOSE", [](ScriptedDialog& d) { PostMessageW(d.dialogWindow, WM_CLOSE, 0, 0); }},
        {"Cancel button",
         [](ScriptedDialog& d) { PostMessageW(GetDlgItem(d.dialogWindow, IDCANCEL), BM_CLICK, 0, 0); }},
        {"command 8", [](ScriptedDialog& d) { d.SendCommand(IDCLOSE); }},
    };
    for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row)
    {
        SCOPED_TRACE(cases[row].name);
        // A new object for each row, since the step index and the recorded results carry over from
        // run to run.
        ScriptedDialog dialog;
        // A command the base does not handle keeps the dialog open.
        dialog.steps.push_back([](ScriptedDialog& d) { d.SendCommand(1002); });
        // By this tick the command has been handled, so a dialog that wrongly reacted to it would
        // already be closing.
        dialog.steps.push_back(
            [](ScriptedDialog& d)
            {
                EXPECT_TRUE(IsWindowVisible(d.dialogWindow));
                EXPECT_EQ(d.dialogWindow, d.window);
            });
        dialog.steps.push_back(cases[row].action);
        const int result = RunFromTemplate(dialog, BuildTemplate(false, L"MS Shell Dlg", 8));
        EXPECT_FALSE(dialog.watchdogFired);
        EXPECT_EQ(0, result);
        EXPECT_EQ(std::vector<int>{0}, dialog.endResults);
        EXPECT_EQ(nullptr, dialog.window);
        EXPECT_TRUE(dialog.destroyed);
    }
}

TEST(DialogBaseTest, OnEndRefusingKeepsDialogOpen)
{
    ScriptedDialog dialog;
    dialog.allowEnd = 0;
    // Makes a step that checks how many requests have been refused so far. The number is captured
    // by value because the step runs long after this call has returned.
    auto stillOpen = [](size_t attempts)
    {
        return [attempts](ScriptedDialog& d)
        {
            EXPECT_EQ(attempts, d.endResults.size());
            EXPECT_TRUE(IsWindowVisible(d.dialogWindow));
            EXPECT_EQ(d.dialogWindow, d.window);
        };
    };
    dialog.steps = {
        [](ScriptedDialog& d) { d.PressEscape(); },
        stillOpen(1),
        [](ScriptedDialog& d) { d.ClickCloseBox(); },
        stillOpen(2),
        [](ScriptedDialog& d) { PostMessageW(GetDlgItem(d.dialogWindow, IDCANCEL), BM_CLICK, 0, 0); },
        stillOpen(3),
        [](ScriptedDialog& d)
        {
            // The refusal is lifted in the same step that asks again, so the fourth request is the
            // one that goes through.
            d.allowEnd = 1;
            PostMessageW(d.dialogWindow, WM_CLOSE, 0, 0);
        },
    };
    const int result = RunFromTemplate(dialog, BuildTemplate(true, L"MS Shell Dlg", 8));
    EXPECT_FALSE(dialog.watchdogFired);
    EXPECT_EQ(0, result);
    // Three refused requests and the granted one, each with the result 0.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0}), dialog.endResults);
    EXPECT_EQ(nullptr, dialog.window);
}

TEST(DialogBaseTest, InitDialogResults)
{
    {
        SCOPED_TRACE("0 ends with -1");
        ScriptedDialog dialog;
        // The dialog ends before a step could run. The -1 also appears in endResults, so this end
        // is put to OnEnd like the others.
        dialog.initResult = 0;
        EXPECT_EQ(-1, RunFromTemplate(dialog, BuildTemplate(false, L"MS Shell Dlg", 8)));
        EXPECT_EQ(std::vector<int>{-1}, dialog.endResults);
        EXPECT_EQ(nullptr, dialog.window);
    }
    {
        SCOPED_TRACE("2 keeps the focus set by the handler");
        ScriptedDialog dialog;
        dialog.initResult = 2;
        HWND focused = nullptr;
        HWND wanted = nullptr;
        // Here and in the block below the handler puts the focus on 1003; the two differ in the
        // returned value alone, which decides whether that focus survives.
        dialog.onInit = [](ScriptedDialog& d) { SetFocus(GetDlgItem(d.window, 1003)); };
        dialog.steps = {[&](ScriptedDialog& d)
                        {
                            // The focus has to be read in a step, as the controls are gone once
                            // the run returns.
                            focused = GetFocus();
                            wanted = GetDlgItem(d.window, 1003);
                            d.SendCommand(IDCANCEL);
                        }};
        EXPECT_EQ(0, RunFromTemplate(dialog, BuildTemplate(false, L"MS Shell Dlg", 8)));
        // Keeps the comparison below from passing with two null handles.
        EXPECT_NE(nullptr, wanted);
        EXPECT_EQ(wanted, focused);
    }
    {
        SCOPED_TRACE("1 lets the system focus the first tab stop");
        ScriptedDialog dialog;
        HWND focused = nullptr;
        HWND first = nullptr;
        dialog.onInit = [](ScriptedDialog& d) { SetFocus(GetDlgItem(d.window, 1003)); };
        dialog.steps = {[&](ScriptedDialog& d)
                        {
                            focused = GetFocus();
                            // 1001 comes earlier in the template but is static text without a tab
                            // stop, so the system passes over it.
                            first = GetDlgItem(d.window, 1002);
                            d.SendCommand(IDCANCEL);
                        }};
        EXPECT_EQ(0, RunFromTemplate(dialog, BuildTemplate(false, L"MS Shell Dlg", 8)));
        EXPECT_NE(nullptr, first);
        EXPECT_EQ(first, focused);
    }
}

TEST(DialogBaseTest, RunModalShowsResourceTemplate)
{
    ScriptedDialog dialog;
    std::wstring face;
    // Unlike RunFromTemplate, Run takes the template from the resources, where the font may be
    // replaced, so the expected face depends on the machine.
    const std::wstring expectedFace = ExpectedDialogFace(L"MS Sans Serif");
    HWND checkBox = nullptr;
    dialog.steps = {[&](ScriptedDialog& d)
                    {
                        face = FontFace(d.dialogWindow);
                        checkBox = d.GetItem(1008);
                        d.PressEscape();
                    }};
    const int result = dialog.Run(GetModuleHandleW(nullptr), 102, 0);
    EXPECT_FALSE(dialog.watchdogFired);
    EXPECT_EQ(0, result);
    EXPECT_EQ(1, dialog.initCalls);
    EXPECT_NE(nullptr, checkBox);
    EXPECT_EQ(expectedFace, face);
    EXPECT_EQ(GetModuleHandleW(nullptr), dialog.instance);
    EXPECT_EQ(0u, dialog.flags);
    // Read after the dialog has ended: the library and the function stay with the object, not with
    // the window.
    EXPECT_TRUE(dialog.commonControls.IsLoaded());
    EXPECT_NE(nullptr, dialog.initCommonControlsEx);
    EXPECT_EQ(nullptr, dialog.window);
}

namespace
{

// Sets the message font for this process's session and restores it.
class MessageFontOverride
{
public:
    MessageFontOverride(const wchar_t* face, LONG height) : changed(false)
    {
        // The whole structure is kept, since the setting can only be written back as a whole. If
        // it cannot be read, `changed` stays false and the destructor writes nothing.
        saved.cbSize = 500;
        if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &saved, 0))
            return;
        NONCLIENTMETRICSW metrics = saved;
        wcscpy(metrics.lfMessageFont.lfFaceName, face);
        metrics.lfMessageFont.lfHeight = height;
        // With 0 as the last argument the change is not saved to the user's profile and no other
        // program is told of it.
        changed = SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, 500, &metrics, 0) != 0;
    }
    ~MessageFontOverride()
    {
        if (changed)
            SystemParametersInfoW(SPI_SETNONCLIENTMETRICS, 500, &saved, 0);
    }
    bool changed;

private:
    NONCLIENTMETRICSW saved = {};
};

}   // namespace

TEST(DialogBaseTest, RunModalShowsTemplateWithMessageFont)
{
    // Restored by the destructor however the test is left, whether by a skip, a failed ASSERT or
    // its normal end.
    MessageFontOverride font(L"Tahoma", -13);
    if (!font.changed)
        GTEST_SKIP() << "the message font cannot be changed here";
    NONCLIENTMETRICSW metrics = {};
    metrics.cbSize = 500;
    // Reads the setting back, because a system may report success without taking the new font
    // over.
    ASSERT_TRUE(SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0));
    ASSERT_STREQ(L"Tahoma", metrics.lfMessageFont.lfFaceName);

    // Tahoma where it is installed, else a shell dialog font, never the
    // template's own.
    const std::wstring expectedFace = FamilyInstalled(L"Tahoma") ? L"Tahoma"
        : FamilyInstalled(L"MS Shell Dlg 2")                     ? L"MS Shell Dlg 2"
                                                                 : L"MS Shell Dlg";
    ScriptedDialog dialog;
    std::wstring face;
    int items = 0;
    dialog.steps = {[&](ScriptedDialog& d)
                    {
                        face = FontFace(d.dialogWindow);
                        // Adds one for each control found, so a total of 11 means that none of
                        // them got lost in the rebuilt template.
                        for (UINT id : {1003u, 1004u, 1005u, 1006u, 1007u, 1008u, 1012u, 1013u, 1014u, 1015u, 1017u})
                            items += d.GetItem(id) != nullptr;
                        d.ClickCloseBox();
                    }};
    EXPECT_EQ(0, dialog.Run(GetModuleHandleW(nullptr), 102, 0));
    EXPECT_FALSE(dialog.watchdogFired);
    EXPECT_EQ(expectedFace, face);
    EXPECT_EQ(11, items);
}

TEST(DialogBaseTest, RunModalWithoutTemplateGivesMinusOne)
{
    ScriptedDialog dialog;
    // A missing template gives -1 before any window exists, so neither OnInitDialog nor OnEnd is
    // called. The flags are stored all the same.
    EXPECT_EQ(-1, dialog.RunModal(GetModuleHandleW(nullptr), 4711, 5, nullptr));
    EXPECT_EQ(0, dialog.initCalls);
    EXPECT_EQ(5u, dialog.flags);
    EXPECT_TRUE(dialog.endResults.empty());
}

TEST(DialogBaseTest, EndWithResultWithoutWindowDoesNothing)
{
    ScriptedDialog dialog;
    // With `window` still null there is nothing to end, so OnEnd must not be asked either.
    dialog.EndWithResult(3);
    EXPECT_TRUE(dialog.endResults.empty());
}

// ---------------------------------------------------------------------------
// Helpers in a shown dialog

TEST(DialogBaseTest, CheckAndEnableItems)
{
    ScriptedDialog dialog;
    dialog.steps = {[](ScriptedDialog& d)
                    {
                        struct Case
                        {
                            int on;
                            UINT expectedState;
                        };
                        // Only the value 1 checks the box; other nonzero values clear it, and so
                        // does BST_INDETERMINATE, which is 2. The first 2 and the 0 each follow a
                        // 1, so there is a check mark for them to remove.
                        const Case cases[] = {{1, BST_CHECKED},    {2, BST_UNCHECKED},
                                              {1, BST_CHECKED},    {0, BST_UNCHECKED},
                                              {-1, BST_UNCHECKED}, {BST_INDETERMINATE, BST_UNCHECKED}};
                        for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row)
                        {
                            SCOPED_TRACE(row);
                            d.CheckItem(1003, cases[row].on);
                            EXPECT_EQ(cases[row].expectedState, IsDlgButtonChecked(d.window, 1003));
                            EXPECT_EQ(cases[row].expectedState == BST_CHECKED ? 1 : 0, d.IsItemChecked(1003));
                        }
                        // The indeterminate state of a three-state box is not "checked".
                        CheckDlgButton(d.window, 1004, BST_INDETERMINATE);
                        // A failed ASSERT leaves this step only, before the Cancel command at its
                        // end; the watchdog then ends the dialog.
                        ASSERT_EQ(static_cast<UINT>(BST_INDETERMINATE), IsDlgButtonChecked(d.window, 1004));
                        EXPECT_EQ(0, d.IsItemChecked(1004));
                        CheckDlgButton(d.window, 1004, BST_CHECKED);
                        EXPECT_EQ(1, d.IsItemChecked(1004));
                        EXPECT_EQ(0, d.IsItemChecked(4711));

                        d.EnableItem(1002, 0);
                        EXPECT_FALSE(IsWindowEnabled(d.GetItem(1002)));
                        // For enabling, unlike for checking, any nonzero value counts as on.
                        d.EnableItem(1002, 5);
                        EXPECT_TRUE(IsWindowEnabled(d.GetItem(1002)));
                        d.EnableItem(4711, 0);   // missing control: nothing happens
                        EXPECT_EQ(nullptr, d.GetItem(4711));

                        EXPECT_EQ(1, d.SetItemText(1001, L"New heading"));
                        EXPECT_EQ(L"New heading", WindowText(d.GetItem(1001)));
                        EXPECT_EQ(0, d.SetItemText(4711, L"nowhere"));
                        d.SetTitle(L"Folvane Helper [1.13]");
                        EXPECT_EQ(L"Folvane Helper [1.13]", WindowText(d.window));
                        d.SendCommand(IDCANCEL);
                    }};
    EXPECT_EQ(0, RunFromTemplate(dialog, BuildTemplate(false, L"MS Shell Dlg", 8)));
    EXPECT_FALSE(dialog.watchdogFired);
}

TEST(DialogBaseTest, SetIconsSetsAndReplacesIcons)
{
    ScriptedDialog dialog;
    dialog.steps = {
        [](ScriptedDialog& d)
        {
            d.SetIcons(101);
            ASSERT_NE(nullptr, d.smallIcon);
            ASSERT_NE(nullptr, d.bigIcon);
            // Asks the window itself, since the fields alone would not show that the icons were
            // handed to it.
            EXPECT_EQ(reinterpret_cast<LRESULT>(d.smallIcon), SendMessageW(d.window, WM_GETICON, ICON_SMALL, 0));
            EXPECT_EQ(reinterpret_cast<LRESULT>(d.bigIcon), SendMessageW(d.window, WM_GETICON, ICON_BIG, 0));

            ICONINFO info = {};
            ASSERT_TRUE(GetIconInfo(d.smallIcon, &info));
            BITMAP bitmap = {};
            // An icon without colour has just a mask, which holds two images one above the other.
            // Its height is therefore doubled, so the width alone is compared.
            GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof(bitmap), &bitmap);
            EXPECT_EQ(GetSystemMetrics(SM_CXSMICON), bitmap.bmWidth);
            // GetIconInfo makes new bitmaps for the caller, who has to delete them; the icon keeps
            // its own.
            DeleteObject(info.hbmColor);
            DeleteObject(info.hbmMask);

            // A second call replaces both icons.
            HICON oldSmall = d.smallIcon;
            HICON oldBig = d.bigIcon;
            d.SetIcons(101);
            ASSERT_NE(nullptr, d.smallIcon);
            ASSERT_NE(nullptr, d.bigIcon);
            EXPECT_NE(oldSmall, d.smallIcon);
            EXPECT_NE(oldBig, d.bigIcon);
            EXPECT_EQ(reinterpret_cast<LRESULT>(d.smallIcon), SendMessageW(d.window, WM_GETICON, ICON_SMALL, 0));
            EXPECT_EQ(reinterpret_cast<LRESULT>(d.bigIcon), SendMessageW(d.window, WM_GETICON, ICON_BIG, 0));
            // The replaced icons are destroyed.
            EXPECT_FALSE(GetIconInfo(oldSmall, &info));
            EXPECT_FALSE(GetIconInfo(oldBig, &info));
            d.SendCommand(IDCANCEL);
        }};
    EXPECT_EQ(0, RunFromTemplate(dialog, BuildTemplate(false, L"MS Shell Dlg", 8)));
    EXPECT_FALSE(dialog.watchdogFired);
}

namespace
{

// Closes the first message box of the dialog's thread, after noting its texts.
struct MessageBoxWatcher
{
    // ShowMessage blocks the dialog's thread, so a second thread has to find and answer the box.
    // The test fills in `dialog` and `thread` before starting it and reads the other fields after
    // waiting for it to finish, which is why no lock is needed.
    HWND dialog = nullptr;
    DWORD thread = 0;
    HWND box = nullptr;
    HWND owner = nullptr;
    std::wstring title;
    std::wstring text;
    bool hasOk = false;
    bool hasYes = false;

    static BOOL CALLBACK Check(HWND window, LPARAM parameter)
    {
        MessageBoxWatcher* watcher = reinterpret_cast<MessageBoxWatcher*>(parameter);
        wchar_t className[64] = L"";
        GetClassNameW(window, className, 64);
        // A message box has the same window class as the dialog, so the dialog itself has to be
        // left out. Returning FALSE stops the enumeration at the first match.
        if (window != watcher->dialog && wcscmp(className, L"#32770") == 0 && IsWindowVisible(window))
        {
            watcher->box = window;
            return FALSE;
        }
        return TRUE;
    }

    static DWORD WINAPI Run(void* parameter)
    {
        MessageBoxWatcher* watcher = static_cast<MessageBoxWatcher*>(parameter);
        // Looks every 10 ms, for about ten seconds in all. If no box appears, `box` stays null and
        // the test fails on that.
        for (int attempt = 0; attempt < 1000 && !watcher->box; ++attempt)
        {
            EnumThreadWindows(watcher->thread, Check, reinterpret_cast<LPARAM>(watcher));
            if (!watcher->box)
                Sleep(10);
        }
        HWND box = watcher->box;
        if (!box)
            return 0;
        watcher->owner = GetWindow(box, GW_OWNER);
        watcher->title = WindowText(box);
        wchar_t text[512] = L"";
        // 0xFFFF is the id under which the message box keeps its text.
        GetDlgItemTextW(box, 0xFFFF, text, 512);
        watcher->text = text;
        watcher->hasOk = GetDlgItem(box, IDOK) != nullptr;
        watcher->hasYes = GetDlgItem(box, IDYES) != nullptr;
        // Chooses a button that the box really has. All texts are read before this, because the
        // box may be gone right after the command.
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(watcher->hasYes ? IDYES : IDOK, BN_CLICKED), 0);
        return 1;
    }
};

}   // namespace

TEST(DialogBaseTest, ShowMessageFormatsAndOwnsBox)
{
    struct Case
    {
        UINT style;
        bool ok;
        bool yes;
        int result;
    };
    const Case cases[] = {{0, true, false, IDOK}, {MB_YESNO | MB_ICONQUESTION, false, true, IDYES}};
    for (size_t row = 0; row < sizeof(cases) / sizeof(cases[0]); ++row)
    {
        SCOPED_TRACE(row);
        ScriptedDialog dialog;
        MessageBoxWatcher watcher;
        // A value that no message box returns, so a step that did not run is noticed.
        int shown = -5;
        dialog.steps = {[&](ScriptedDialog& d)
                        {
                            watcher.dialog = d.window;
                            watcher.thread = GetCurrentThreadId();
                            // Must start before ShowMessage, which does not return until the box
                            // has been answered.
                            HANDLE thread = CreateThread(nullptr, 0, MessageBoxWatcher::Run, &watcher, 0, nullptr);
                            shown = d.ShowMessage(cases[row].style, L"Folvane Helper", L"%u Files removed, %s.", 3u,
                                                  L"done");
                            // The watcher is a local variable of the test, so its thread has to be
                            // finished before the variable is read or goes away.
                            WaitForSingleObject(thread, INFINITE);
                            CloseHandle(thread);
                            d.SendCommand(IDCANCEL);
                        }};
        EXPECT_EQ(0, RunFromTemplate(dialog, BuildTemplate(false, L"MS Shell Dlg", 8)));
        EXPECT_FALSE(dialog.watchdogFired);
        EXPECT_EQ(cases[row].result, shown);
        ASSERT_NE(nullptr, watcher.box);
        EXPECT_EQ(dialog.dialogWindow, watcher.owner);
        EXPECT_EQ(L"Folvane Helper", watcher.title);
        // Shows that the arguments were put into the text: 3u for %u and the wide string for %s.
        EXPECT_EQ(L"3 Files removed, done.", watcher.text);
        EXPECT_EQ(cases[row].ok, watcher.hasOk);
        EXPECT_EQ(cases[row].yes, watcher.hasYes);
    }
}

TEST(DialogBaseTest, MakeDpiAwareCallsSystem)
{
    // The functions are looked up at run time, so the test still starts, and is skipped, on a
    // system without them.
    DynamicLibrary user32;
    ASSERT_EQ(1, user32.Load(L"user32.dll"));
    typedef BOOL(WINAPI * IsAwareFunction)();
    IsAwareFunction isAware = user32.GetFunction<IsAwareFunction>("IsProcessDPIAware");
    if (!user32.GetProc("SetProcessDPIAware") || !isAware)
        GTEST_SKIP() << "no SetProcessDPIAware here";
    EXPECT_NE(0, MakeDpiAware());
    // DPI awareness belongs to the whole process and cannot be taken back, so it also holds for
    // tests that run later in the same process.
    EXPECT_TRUE(isAware());
}
