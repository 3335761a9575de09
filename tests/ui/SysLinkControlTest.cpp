/*
 * Exercises SysLinkControl on a real but hidden dialog: creation, activation by mouse and by
 * Enter, opening of addresses, the subclass on the parent, and teardown. The fixture builds the
 * dialog and notes its window procedure and properties, so a test can compare them later and see
 * what a control left behind. A notification can be seen in two places: the dialog's procedure
 * records it in DialogState, and the control's callback adds to the global list of activations.
 * Input is synthetic: clicks go to a point found by hit testing, Enter goes through the dialog
 * manager. Where Wine and Windows behave differently, the expectations branch or accept both
 * results.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include <windows.h>
#include <commctrl.h>

#include "ui/SysLinkControl.h"
#include "support/TestSupport.h"

namespace
{

// What the test dialog's own procedure saw.
struct DialogState
{
    std::vector<UINT> notifyCodes;   // WM_NOTIFY codes from SysLink windows
    std::vector<int> clickedLinks;   // the link index of each NM_CLICK among them
    SysLinkControl* forwardTo;       // gets every WM_NOTIFY when set
};

// Records notifications from SysLink windows and passes them on if asked. The state pointer
// arrives with WM_INITDIALOG, so the user data is still null for messages sent before it, and the
// check on state skips those.
INT_PTR CALLBACK TestDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        // lParam is the last argument of CreateDialogIndirectParamW. The dialog keeps the bare
        // pointer, so the DialogState has to outlive the window; as a fixture member it does,
        // since TearDown destroys the dialog first.
        SetWindowLongPtrW(dialog, GWLP_USERDATA, lParam);
        return TRUE;
    }
    DialogState* state = reinterpret_cast<DialogState*>(GetWindowLongPtrW(dialog, GWLP_USERDATA));
    if (message == WM_NOTIFY && state)
    {
        const NMHDR* header = reinterpret_cast<const NMHDR*>(lParam);
        wchar_t className[32] = L"";
        GetClassNameW(header->hwndFrom, className, 32);
        // The class check must come before the cast to NMLINK below: other controls send NM_CLICK
        // too, with a different structure behind lParam.
        if (lstrcmpiW(className, WC_LINK) == 0)
        {
            state->notifyCodes.push_back(header->code);
            if (header->code == NM_CLICK)
                state->clickedLinks.push_back(reinterpret_cast<const NMLINK*>(lParam)->item.iLink);
        }
        // Forwarding doesn't depend on the sender's class, so OnNotify itself has to sort out what
        // belongs to its control.
        if (state->forwardTo)
            state->forwardTo->OnNotify(header);
    }
    return FALSE;
}

// An empty dialog with an 8-point "MS Shell Dlg" font, 300 x 200 dialog units,
// built in memory. It stays hidden: under Wine without a window manager,
// destroying a shown top-level window waits two seconds for the display, and
// nothing tested here depends on the dialog being on screen.
HWND CreateTestDialog(DialogState* state)
{
    // The template takes 52 of these 256 bytes: an 18-byte header, four WORDs and the 13
    // characters of the font name with its terminator. It is rebuilt on each call, and the buffer
    // is cleared first so that fields not set here are zero.
    static WORD buffer[128];
    ZeroMemory(buffer, sizeof(buffer));
    DLGTEMPLATE* header = reinterpret_cast<DLGTEMPLATE*>(buffer);
    // DS_SETFONT announces that a point size and a font name follow the title; without it the
    // dialog manager would not read them. WS_VISIBLE is absent, which is what keeps the dialog
    // hidden.
    header->style = DS_SETFONT | DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU;
    header->cdit = 0;
    header->x = 10;
    header->y = 10;
    header->cx = 300;
    header->cy = 200;
    // The variable part starts right behind the fixed header. Its order is set by the template
    // format: menu, class, title, then the font, with no item entries because cdit is 0.
    WORD* cursor = reinterpret_cast<WORD*>(header + 1);
    *cursor++ = 0;   // no menu
    *cursor++ = 0;   // the standard dialog class
    *cursor++ = 0;   // no title
    *cursor++ = 8;   // point size
    const wchar_t face[] = L"MS Shell Dlg";
    for (const wchar_t* c = face; *c; ++c)
        *cursor++ = *c;
    *cursor++ = 0;
    // Creates a modeless dialog, so the call returns at once and the caller has to end it with
    // DestroyWindow.
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr), header, nullptr, TestDialogProc,
                                      reinterpret_cast<LPARAM>(state));
}

// Calls to the link callback.
struct Activation
{
    int index;
    // A copy, as the callback's pointer need not stay valid after the call. A null id is stored as
    // "(null)", which keeps it apart from an empty one.
    std::wstring id;
    // Compared by address only, never read through.
    void* userData;
};

// Global, so the callback can reach it without using userData, which stays free to be checked. It
// outlives a single test, so SetUp empties it, and tests that count per row empty it again.
std::vector<Activation> activations;

void RecordActivation(int linkIndex, const wchar_t* linkId, void* userData)
{
    Activation activation = {linkIndex, linkId ? linkId : L"(null)", userData};
    activations.push_back(activation);
}

// A point inside link `index` of a SysLink window, found with LM_HITTEST.
int FindLink(HWND link, int index, POINT* point)
{
    RECT client;
    GetClientRect(link, &client);
    // Tries every second pixel, row by row from the top left, and stops at the first hit. A client
    // area of 250 x 14 pixels means at most 7 rows of 125 points. If no point hits, the result is
    // 0 and *point stays unset.
    for (LONG y = 1; y < client.bottom; y += 2)
    {
        for (LONG x = 1; x < client.right; x += 2)
        {
            LHITTESTINFO hit = {};
            hit.pt.x = x;
            hit.pt.y = y;
            // Both conditions are needed: the structure starts zeroed, so over plain text iLink
            // could read 0 and pass for link 0 if the return value were ignored.
            if (SendMessageW(link, LM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)) && hit.item.iLink == index)
            {
                // Step a little further in, away from the link's edge.
                LHITTESTINFO inner = {};
                inner.pt.x = x + 2;
                inner.pt.y = y;
                // For example, a first hit at x = 25 becomes 27 if that is still the same link,
                // and stays 25 on a very narrow one.
                if (SendMessageW(link, LM_HITTEST, 0, reinterpret_cast<LPARAM>(&inner)) && inner.item.iLink == index)
                    x += 2;
                point->x = x;
                point->y = y;
                return 1;
            }
        }
    }
    return 0;
}

// A left click on link `index`, as the mouse would give it.
int ClickLink(HWND link, int index)
{
    POINT point;
    if (!FindLink(link, index, &point))
        return 0;
    // SendMessageW returns only when the window has handled the message, so the control's NM_CLICK
    // and the callback are over when ClickLink returns. The button goes down and up at the same
    // point, which makes it a click on one link.
    SendMessageW(link, WM_MOUSEMOVE, 0, MAKELPARAM(point.x, point.y));
    SendMessageW(link, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(point.x, point.y));
    SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(point.x, point.y));
    return 1;
}

// Enter on the focused link, through the dialog manager as in a dialog loop.
void PressEnter(HWND dialog, HWND link)
{
    // Focus arrives from elsewhere, as by Tab, so the link selects its first link.
    SetFocus(dialog);
    SetFocus(link);
    // Without the focus on the link the key would not test what the name promises, so a failure is
    // reported here rather than only as a missing activation.
    EXPECT_EQ(link, GetFocus());
    // The last field is the lParam of WM_KEYDOWN: repeat count 1 and scan code 0x1C. The key-up
    // message below adds the two top bits, for a key that was down and is now released.
    MSG down = {link, WM_KEYDOWN, VK_RETURN, 0x001C0001};
    // A nonzero result means the dialog manager has already processed the message. Dispatching it
    // again would deliver Enter twice.
    if (!IsDialogMessageW(dialog, &down))
    {
        TranslateMessage(&down);
        DispatchMessageW(&down);
    }
    MSG up = {link, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001)};
    if (!IsDialogMessageW(dialog, &up))
        DispatchMessageW(&up);
}

using support::RunningOnWine;

// The window property whose presence on the dialog shows that a control has subclassed it. Its
// handle is also compared, to see whether the same subclass record is still there.
const wchar_t SyslProperty[] = L"_C_SubClassing_Property_7379736C";

class SysLinkControlTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The list may still hold entries of the test that ran before.
        activations.clear();
        // This field has no initial value of its own, and the dialog procedure reads it on any
        // WM_NOTIFY, so it is set before the dialog exists.
        state.forwardTo = nullptr;
        dialog = CreateTestDialog(&state);
        // A fatal failure here skips the test body, but TearDown still runs, hence its check for
        // null.
        ASSERT_TRUE(dialog != nullptr);
        // Taken before any control exists, so a later match means the subclass is gone without
        // trace.
        procedureBefore = GetWindowLongPtrW(dialog, GWLP_WNDPROC);
        propertiesBefore = support::WindowProperties(dialog);
    }

    void TearDown() override
    {
        // Runs after the test body, when the body's local SysLinkControl objects have already been
        // destroyed. They therefore go while their parent still exists.
        if (dialog)
            DestroyWindow(dialog);
    }

    // The last two fields hold a width and a height, as Create expects, not the right and bottom
    // edges. Rect(105, 115, 245, 14) means a right edge at 350 and a bottom edge at 129.
    RECT Rect(LONG x, LONG y, LONG width, LONG height)
    {
        RECT rect = {x, y, width, height};
        return rect;
    }

    DialogState state;
    HWND dialog = nullptr;
    LONG_PTR procedureBefore = 0;
    support::WindowPropertyList propertiesBefore;
};

// The rows show each flag bit alone and one pair: 1 takes the rectangle as dialog units, 2 leaves
// out the tab stop, 4 leaves the parent without a subclass, and 5 combines 1 and 4.
TEST_F(SysLinkControlTest, CreateHonoursTheFlags)
{
    struct Row
    {
        DWORD flags;
        bool dialogUnits;
        bool tabStop;
        bool subclassed;
    };
    const Row rows[] = {
        {0, false, true, true},  {1, true, true, true},  {2, false, false, true},
        {4, false, true, false}, {5, true, true, false},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i << ", flags " << rows[i].flags);
        RECT rect = Rect(105, 115, 245, 14);
        RECT expected = rect;
        if (rows[i].dialogUnits)
        {
            // MapDialogRect scales left and right by the horizontal unit, top and bottom by the
            // vertical one, each on its own, so it is also right for a width and a height.
            ASSERT_TRUE(MapDialogRect(dialog, &expected));
        }

        // Local to the loop body, so its destructor runs before the next row. Each row thus starts
        // on a dialog without a link.
        SysLinkControl control;
        ASSERT_EQ(1, control.Create(dialog, rect, L"Read <a>more</a>", rows[i].flags, RecordActivation, nullptr));
        HWND link = control.Link();
        ASSERT_TRUE(link != nullptr);

        // The rectangle is converted in place.
        EXPECT_EQ(expected.left, rect.left);
        EXPECT_EQ(expected.top, rect.top);
        EXPECT_EQ(expected.right, rect.right);
        EXPECT_EQ(expected.bottom, rect.bottom);

        RECT placed;
        GetWindowRect(link, &placed);
        // Turns screen coordinates into the dialog's client coordinates. The count is 2 because a
        // RECT is passed as its two corner points.
        MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&placed), 2);
        EXPECT_EQ(expected.left, placed.left);
        EXPECT_EQ(expected.top, placed.top);
        EXPECT_EQ(expected.left + expected.right, placed.right);
        EXPECT_EQ(expected.top + expected.bottom, placed.bottom);

        wchar_t className[32] = L"";
        GetClassNameW(link, className, 32);
        EXPECT_STREQ(L"SysLink", className);
        EXPECT_EQ(dialog, GetParent(link));
        LONG style = GetWindowLongW(link, GWL_STYLE);
        EXPECT_EQ(WS_CHILD | WS_VISIBLE, style & (WS_CHILD | WS_VISIBLE));
        EXPECT_EQ(rows[i].tabStop, (style & WS_TABSTOP) != 0);
        // The handles are compared, so the link has to use the dialog's own font, not a similar
        // one.
        EXPECT_EQ(SendMessageW(dialog, WM_GETFONT, 0, 0), SendMessageW(link, WM_GETFONT, 0, 0));

        wchar_t text[64] = L"";
        GetWindowTextW(link, text, 64);
        EXPECT_STREQ(L"Read <a>more</a>", text);

        EXPECT_EQ(rows[i].subclassed, GetPropW(dialog, SyslProperty) != nullptr);
        EXPECT_EQ(rows[i].subclassed, GetWindowLongPtrW(dialog, GWLP_WNDPROC) != procedureBefore);
    }
    // All controls of the loop are gone by now, through their destructors alone; no row calls
    // Destroy.
    EXPECT_EQ(procedureBefore, GetWindowLongPtrW(dialog, GWLP_WNDPROC));
    EXPECT_EQ(propertiesBefore, support::WindowProperties(dialog));
}

TEST_F(SysLinkControlTest, ClickOnALinkWithoutHrefCallsTheCallback)
{
    RECT rect = Rect(10, 10, 250, 14);
    SysLinkControl control;
    // Only its address matters, as a value the callback must hand back unchanged.
    int userData = 0;
    ASSERT_EQ(1,
              control.Create(dialog, rect, L"See <a>first</a> or <a id=\"second\">second</a>.", 1, RecordActivation,
                             &userData));

    // The callback gets the link index of the control's own NM_CLICK. Windows
    // counts the links only; Wine 8's SysLink numbers the link among all
    // pieces of the text, plain text included ("See " is piece 0), so under
    // Wine its number, or the Windows one of a later Wine, is accepted as
    // what the control reports.
    const bool wine = RunningOnWine();
    // The Wine numbers follow from the text: "See " is 0, "first" 1, " or " 2, "second" 3. The
    // click itself is aimed by the plain link index on both systems.
    const struct
    {
        int index;
        int wineIndex;
        const wchar_t* id;
    } rows[] = {{0, 1, L""}, {1, 3, L"second"}};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // Emptied for each row, so the counts of exactly one below cover this click alone.
        activations.clear();
        state.notifyCodes.clear();
        state.clickedLinks.clear();
        ASSERT_EQ(1, ClickLink(control.Link(), rows[i].index));
        ASSERT_EQ(1u, activations.size());
        ASSERT_EQ(1u, state.clickedLinks.size());
        const int reported = state.clickedLinks[0];
        if (wine)
            EXPECT_TRUE(reported == rows[i].index || reported == rows[i].wineIndex) << reported;
        else
            EXPECT_EQ(rows[i].index, reported);
        EXPECT_EQ(reported, activations[0].index);
        // A link without an id must arrive as an empty string: a null pointer would have been
        // recorded as "(null)" and fail here.
        EXPECT_EQ(std::wstring(rows[i].id), activations[0].id);
        EXPECT_EQ(&userData, activations[0].userData);
        // The dialog's own procedure still gets the notification.
        EXPECT_EQ(1, std::count(state.notifyCodes.begin(), state.notifyCodes.end(), static_cast<UINT>(NM_CLICK)));
    }

    // A click beside the links does nothing.
    activations.clear();
    RECT client;
    GetClientRect(control.Link(), &client);
    // Two pixels in from the bottom right corner, far beyond the end of the short text.
    LPARAM outside = MAKELPARAM(client.right - 2, client.bottom - 2);
    SendMessageW(control.Link(), WM_LBUTTONDOWN, MK_LBUTTON, outside);
    SendMessageW(control.Link(), WM_LBUTTONUP, 0, outside);
    EXPECT_TRUE(activations.empty());
}

TEST_F(SysLinkControlTest, EnterOnTheFocusedLinkActsLikeAClick)
{
    RECT rect = Rect(10, 10, 250, 14);
    SysLinkControl control;
    ASSERT_EQ(1,
              control.Create(dialog, rect, L"Open <a id=\"settings\">the settings</a>", 1, RecordActivation, nullptr));
    PressEnter(dialog, control.Link());
    ASSERT_EQ(1u, activations.size());
    // Compared with 0 alone, without the second number the click test accepts under Wine.
    EXPECT_EQ(0, activations[0].index);
    EXPECT_EQ(L"settings", activations[0].id);
    // Counted by code, because the list may also hold other notifications, such as those for the
    // focus change.
    EXPECT_EQ(1, std::count(state.notifyCodes.begin(), state.notifyCodes.end(), static_cast<UINT>(NM_RETURN)));
}

// Registers the URL scheme "folvanetest:" with a handler that writes the
// address it is given into a file, so that opening a link can be observed
// without a browser.
class UrlRecorder
{
public:
    // The order matters: the path has to be ready before Register, which writes it into the
    // handler's command line.
    UrlRecorder()
    {
        wchar_t folder[MAX_PATH];
        GetTempPathW(MAX_PATH, folder);
        // The process id keeps test runs at the same time apart. GetTempPathW ends its result with
        // a backslash, so the name follows directly.
        wsprintfW(recordPath, L"%sfolvane-url-%u.txt", folder, GetCurrentProcessId());
        // A file left over under this name would be taken for a fresh address.
        DeleteFileW(recordPath);

        registered = Register(HKEY_CURRENT_USER);
        // Wine 8 does not show the user's own classes under HKEY_CLASSES_ROOT;
        // there the machine-wide classes of the test prefix get the scheme too.
        HKEY merged;
        // If the scheme isn't visible in the merged view, `registered` is overwritten with the
        // outcome of the machine-wide attempt, and machineWide tells the destructor to remove that
        // key as well.
        if (RegOpenKeyExW(HKEY_CLASSES_ROOT, L"folvanetest", 0, KEY_READ, &merged) == ERROR_SUCCESS)
            RegCloseKey(merged);
        else
            registered = (machineWide = Register(HKEY_LOCAL_MACHINE));
    }

    ~UrlRecorder()
    {
        RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Classes\\folvanetest");
        if (machineWide)
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\folvanetest");
        DeleteFileW(recordPath);
    }

    // The address the handler received, once it has run (waits up to 60 s).
    std::string WaitForUrl()
    {
        // 600 attempts with pauses of 100 ms make up the 60 seconds.
        for (int attempt = 0; attempt < 600; ++attempt)
        {
            std::string text = Read();
            // The line end is the last thing echo writes, so it marks a complete address. An empty
            // or half-written file is read again later.
            if (!text.empty() && text.back() == '\n')
            {
                // "folvanetest:clicked" followed by CR and LF comes back as "folvanetest:clicked".
                while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
                    text.pop_back();
                return text;
            }
            Sleep(100);
        }
        // Time is up: whatever is there is returned untrimmed, so the caller's comparison fails
        // and shows it.
        return Read();
    }

    std::string Read() const
    {
        std::string text;
        // Write sharing is needed because the handler may still have the file open. A missing file
        // gives an empty string, the same as an empty one, and at most 512 bytes are read.
        HANDLE file = CreateFileW(recordPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  0, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return text;
        char buffer[512];
        DWORD read = 0;
        if (ReadFile(file, buffer, sizeof(buffer), &read, nullptr))
            text.assign(buffer, read);
        CloseHandle(file);
        return text;
    }

    void Clear() { DeleteFileW(recordPath); }

    bool registered = false;
    bool machineWide = false;

private:
    bool Register(HKEY root)
    {
        HKEY key;
        if (RegCreateKeyExW(root, L"Software\\Classes\\folvanetest", 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
            return false;
        // The presence of the "URL Protocol" value is what marks the key as a URL scheme for the
        // shell.
        bool ok = SetString(key, nullptr, L"URL:Folvane test") && SetString(key, L"URL Protocol", L"");
        RegCloseKey(key);
        wchar_t command[MAX_PATH * 2];
        // wsprintfW turns %%1 into %1, which the shell replaces with the address when it starts
        // the command.
        wsprintfW(command, L"cmd.exe /c echo %%1> \"%s\"", recordPath);
        if (!ok
            || RegCreateKeyExW(root, L"Software\\Classes\\folvanetest\\shell\\open\\command", 0, nullptr, 0, KEY_WRITE,
                               nullptr, &key, nullptr)
                != ERROR_SUCCESS)
            return false;
        ok = SetString(key, nullptr, command);
        RegCloseKey(key);
        return ok;
    }

    static bool SetString(HKEY key, const wchar_t* name, const wchar_t* value)
    {
        // The size is in bytes and includes the terminator: "URL:Folvane test" has 16 characters,
        // so 17 x 2 = 34 bytes.
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                              (lstrlenW(value) + 1) * sizeof(wchar_t))
            == ERROR_SUCCESS;
    }

    wchar_t recordPath[MAX_PATH];
};

TEST_F(SysLinkControlTest, ALinkWithHrefOpensItsAddressInsteadOfCallingTheCallback)
{
    UrlRecorder recorder;
    ASSERT_TRUE(recorder.registered);

    RECT rect = Rect(10, 10, 250, 14);
    SysLinkControl control;
    // Created empty and given its text afterwards, as the main dialog does.
    ASSERT_EQ(1, control.Create(dialog, rect, L"", 1, RecordActivation, nullptr));

    const struct
    {
        bool byKeyboard;
        const wchar_t* href;
        const char* expected;
    } rows[] = {
        {false, L"<a href=\"folvanetest:clicked\">open</a>", "folvanetest:clicked"},
        {true, L"<a href=\"folvanetest:entered\">open</a>", "folvanetest:entered"},
    };
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // Without this the second row could read the first row's address before its own handler
        // has run.
        recorder.Clear();
        SetWindowTextW(control.Link(), rows[i].href);
        if (rows[i].byKeyboard)
            PressEnter(dialog, control.Link());
        else
            ASSERT_EQ(1, ClickLink(control.Link(), 0));
        // The handler is a separate process, so its result is polled for. The callback is checked
        // after that wait, when a wrong call would already be on the list.
        EXPECT_EQ(rows[i].expected, recorder.WaitForUrl());
        EXPECT_TRUE(activations.empty());
    }
}

TEST_F(SysLinkControlTest, OnlyTheFirstControlOnAParentSeesItsNotifications)
{
    SysLinkControl first;
    SysLinkControl second;
    int firstData = 1;
    int secondData = 2;
    RECT firstRect = Rect(10, 10, 250, 14);
    RECT secondRect = Rect(10, 40, 250, 14);
    ASSERT_EQ(1, first.Create(dialog, firstRect, L"<a>one</a>", 1, RecordActivation, &firstData));
    // Kept to show that the second Create neither replaces nor renews the subclass record of the
    // first.
    HANDLE record = GetPropW(dialog, SyslProperty);
    ASSERT_EQ(1, second.Create(dialog, secondRect, L"<a>two</a>", 1, RecordActivation, &secondData));
    EXPECT_EQ(record, GetPropW(dialog, SyslProperty));

    // The click reaches the first control's subclass, but that control ignores other senders, so
    // no callback runs, not even the second's own.
    ASSERT_EQ(1, ClickLink(second.Link(), 0));
    EXPECT_TRUE(activations.empty());
    ASSERT_EQ(1, ClickLink(first.Link(), 0));
    ASSERT_EQ(1u, activations.size());
    EXPECT_EQ(&firstData, activations[0].userData);

    // The second control's Destroy leaves the first one's subclass in place.
    EXPECT_EQ(1, second.Destroy());
    EXPECT_EQ(record, GetPropW(dialog, SyslProperty));
    activations.clear();
    ASSERT_EQ(1, ClickLink(first.Link(), 0));
    EXPECT_EQ(1u, activations.size());
}

TEST_F(SysLinkControlTest, AnOwnerWithoutParentSubclassPassesTheNotificationsItself)
{
    SysLinkControl control;
    // The dialog procedure now plays the part of an owner that calls OnNotify itself, which flag 4
    // (in the 5 below) calls for.
    state.forwardTo = &control;
    RECT rect = Rect(10, 10, 250, 14);
    ASSERT_EQ(1, control.Create(dialog, rect, L"<a id=\"own\">mine</a>", 5, RecordActivation, nullptr));
    EXPECT_EQ(propertiesBefore, support::WindowProperties(dialog));
    ASSERT_EQ(1, ClickLink(control.Link(), 0));
    // Exactly one: a subclass in addition to the forwarding would have produced two.
    ASSERT_EQ(1u, activations.size());
    EXPECT_EQ(L"own", activations[0].id);
    // The control is destroyed at the end of this body while the dialog lives on until TearDown,
    // so the pointer must not stay behind.
    state.forwardTo = nullptr;
}

TEST_F(SysLinkControlTest, OnNotifyIgnoresOtherSendersAndCodes)
{
    SysLinkControl control;
    RECT rect = Rect(10, 10, 250, 14);
    // With flag 4 set nothing is subclassed, so the activations counted below come from the direct
    // calls alone.
    ASSERT_EQ(1, control.Create(dialog, rect, L"<a>x</a>", 5, RecordActivation, nullptr));

    const struct
    {
        bool fromLink;
        UINT code;
        // Serves as the return value and as the number of callback calls, as the two must agree.
        int expected;
    } rows[] = {
        {true, NM_CLICK, 1}, {true, NM_RETURN, 1}, {true, NM_DBLCLK, 0}, {true, NM_SETFOCUS, 0}, {false, NM_CLICK, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        activations.clear();
        NMLINK notification = {};
        notification.hdr.hwndFrom = rows[i].fromLink ? control.Link() : dialog;
        notification.hdr.code = rows[i].code;
        // The text has just one link, yet index 3 is accepted: OnNotify goes by the notification.
        notification.item.iLink = 3;
        lstrcpyW(notification.item.szID, L"id3");
        EXPECT_EQ(rows[i].expected, control.OnNotify(&notification.hdr));
        EXPECT_EQ(static_cast<size_t>(rows[i].expected), activations.size());
    }
    EXPECT_EQ(0, control.OnNotify(nullptr));
}

TEST_F(SysLinkControlTest, DestroyRemovesTheParentSubclassAndTheWindow)
{
    SysLinkControl control;
    RECT rect = Rect(105, 115, 245, 14);
    ASSERT_EQ(1, control.Create(dialog, rect, L"<a>x</a>", 1, RecordActivation, nullptr));
    // Kept because Link() is null after Destroy, and the old handle is needed to see that the
    // window is really gone.
    HWND link = control.Link();
    EXPECT_TRUE(GetPropW(dialog, SyslProperty) != nullptr);

    EXPECT_EQ(1, control.Destroy());
    EXPECT_EQ(nullptr, control.Link());
    EXPECT_FALSE(IsWindow(link));
    EXPECT_EQ(procedureBefore, GetWindowLongPtrW(dialog, GWLP_WNDPROC));
    EXPECT_EQ(propertiesBefore, support::WindowProperties(dialog));
    // With no window left, a repeated call does nothing and reports 0.
    EXPECT_EQ(0, control.Destroy());

    // The object can make a new window afterwards.
    RECT again = Rect(10, 10, 100, 14);
    EXPECT_EQ(1, control.Create(dialog, again, L"<a>y</a>", 0, RecordActivation, nullptr));
    EXPECT_TRUE(GetPropW(dialog, SyslProperty) != nullptr);
}

TEST_F(SysLinkControlTest, CreateFailsWithoutParentOrWhileAWindowExists)
{
    SysLinkControl orphan;
    RECT rect = Rect(0, 0, 100, 14);
    EXPECT_EQ(0, orphan.Create(nullptr, rect, L"<a>x</a>", 0, RecordActivation, nullptr));
    EXPECT_EQ(nullptr, orphan.Link());

    SysLinkControl control;
    ASSERT_EQ(1, control.Create(dialog, rect, L"<a>x</a>", 0, RecordActivation, nullptr));
    HWND first = control.Link();
    RECT other = Rect(0, 20, 100, 14);
    // Refused while a window exists; the old window stays as it was, and Destroy has to come
    // first.
    EXPECT_EQ(0, control.Create(dialog, other, L"<a>y</a>", 0, RecordActivation, nullptr));
    EXPECT_EQ(first, control.Link());
}

}   // namespace
