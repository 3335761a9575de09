/*
 * Labels and separators are attached to real static controls, driven by messages sent straight to
 * the control, and then checked through their accessors, the callback's events and the window's
 * geometry. Controls are children of one hidden parent that TearDown destroys; the label objects
 * are locals of the test body and are gone by then. Font expectations are measured on the running
 * system with an installed face, so they hold whatever fonts the machine has.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/FontFamily.h"
#include "ui/LabelControl.h"
#include "ui/SeparatorLine.h"

namespace
{
class LabelTest : public testing::Test
{
protected:
    void SetUp() override
    {
        parent = CreateWindowExW(0, L"STATIC", L"", WS_POPUP, 0, 0, 400, 200, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, parent);
    }
    void TearDown() override { DestroyWindow(parent); }

    // The control sits at 10,10 in the parent, which the hit test and the separator rectangles
    // rely on. For a child window the menu argument is its identifier, hence the cast of 1234.
    HWND Static(const wchar_t* text, int width, int height, DWORD style = 0)
    {
        return CreateWindowExW(0, L"STATIC", text, WS_CHILD | WS_VISIBLE | style, 10, 10, width, height, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(1234)), nullptr, nullptr);
    }

    // Whether `text` in the label's face at `height` fits a client of `width` x `clientHeight`.
    static bool Fits(const wchar_t* face, int height, const wchar_t* text, int width, int clientHeight)
    {
        // DT_CALCRECT draws nothing and sets the rectangle to the size of the text. The comparison
        // is strict: text measuring exactly 300 does not fit a width of 300. The old font is
        // selected back before DeleteObject, since a font must not be deleted while a device
        // context holds it.
        HDC screen = GetDC(nullptr);
        HFONT font = CreateFontW(height, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, face);
        HGDIOBJ old = SelectObject(screen, font);
        RECT measured = {0, 0, width, clientHeight};
        DrawTextW(screen, text, -1, &measured, DT_SINGLELINE | DT_CALCRECT);
        SelectObject(screen, old);
        DeleteObject(font);
        ReleaseDC(nullptr, screen);
        return measured.right < width && measured.bottom < clientHeight;
    }

    HWND parent = nullptr;
};

// Returns the first family the enumeration reports, or an empty string if the callback is never
// reached, which callers should rule out before using the name.
std::wstring InstalledFace()
{
    struct First
    {
        static int Take(const LOGFONTW* font, const TEXTMETRICW*, DWORD, void* userData)
        {
            *static_cast<std::wstring*>(userData) = font->lfFaceName;
            // Zero ends the enumeration, so a later family cannot overwrite the name.
            return 0;
        }
    };
    std::wstring face;
    FontFamilyExists(First::Take, &face, nullptr, DEFAULT_CHARSET, nullptr);
    return face;
}

// Record is the label's callback and gets the Events object back through `userData`. Declare the
// object before the label, so that it is destroyed after it.
struct Events
{
    std::vector<int> seen;
    static void Record(int event, int, void* userData, LabelControl*)
    {
        static_cast<Events*>(userData)->seen.push_back(event);
    }
};
}

TEST_F(LabelTest, TheTitleGetsTheLargestFontThatFitsAndALongerTextASmallerOne)
{
    const std::wstring face = InstalledFace();
    ASSERT_FALSE(face.empty());
    HWND control = Static(L"Folvane", 300, 23);
    LabelControl label;
    ASSERT_EQ(1,
              label.Attach(control, face.c_str(), 40, RGB(0, 0, 128), RGB(0, 0, 255), 0x4000080, 0, nullptr, nullptr));
    EXPECT_EQ(face, label.FaceName());
    const int fitted = label.FontHeight();
    EXPECT_GT(fitted, 3);
    EXPECT_LE(fitted, 40);
    // Together these two checks prove the height is the largest possible: it fits and one more
    // does not. At 40 the requested maximum is what stopped the growth, so the next size may well
    // fit and is not tested.
    EXPECT_TRUE(Fits(face.c_str(), fitted, L"Folvane", 300, 23)) << fitted;
    if (fitted < 40)
        EXPECT_FALSE(Fits(face.c_str(), fitted + 1, L"Folvane", 300, 23)) << fitted;

    SetWindowTextW(control, L"Folvane Helper has stopped working and more words");
    // No paint is needed in between: setting the text has already chosen the new height.
    const int smaller = label.FontHeight();
    EXPECT_LT(smaller, fitted);
    EXPECT_TRUE(Fits(face.c_str(), smaller, L"Folvane Helper has stopped working and more words", 300, 23));

    // The text lives in the label now.
    wchar_t buffer[80];
    // The size counts the terminator. 0 writes nothing, 1 writes just the terminator and returns
    // 0, and 8 yields the seven letters of "Folvane". WM_GETTEXTLENGTH still reports the full 49
    // characters.
    EXPECT_EQ(0, SendMessageW(control, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)));
    buffer[0] = L'x';
    EXPECT_EQ(0, SendMessageW(control, WM_GETTEXT, 1, reinterpret_cast<LPARAM>(buffer)));
    EXPECT_EQ(L'\0', buffer[0]);
    EXPECT_EQ(7, SendMessageW(control, WM_GETTEXT, 8, reinterpret_cast<LPARAM>(buffer)));
    EXPECT_EQ(std::wstring(L"Folvane"), buffer);
    EXPECT_EQ(49, SendMessageW(control, WM_GETTEXTLENGTH, 0, 0));
}

TEST_F(LabelTest, FacesThatAreNotInstalledFallBackToVerdana)
{
    LabelControl label;
    // Both the semicolon and the comma separate names in the list.
    ASSERT_EQ(
        1, label.Attach(Static(L"x", 100, 20), L"No Such Face;Nor This One, Neither", 0, 0, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(std::wstring(L"Verdana"), label.FaceName());

    const std::wstring face = InstalledFace();
    // The installed face stands second, after a space, and is still found: the space is not part
    // of the name, and the search stops before Verdana.
    const std::wstring list = L"No Such Face; " + face + L";Verdana";
    LabelControl second;
    ASSERT_EQ(1, second.Attach(Static(L"x", 100, 20), list.c_str(), 0, 0, 0, 0, 0, nullptr, nullptr));
    EXPECT_EQ(face, second.FaceName());
}

TEST_F(LabelTest, ALabelWithoutCallbackOrInteractionIgnoresClicksAndKeys)
{
    HWND control = Static(L"Heading", 200, 20);
    LabelControl label;
    ASSERT_EQ(1, label.Attach(control, nullptr, 0, 0, 0, 0x4000080, 0, nullptr, nullptr));
    // Comparing the whole option word afterwards shows that neither hovering nor pressing was
    // recorded.
    const unsigned int before = label.OptionBits();
    // A static without SS_NOTIFY would answer HTTRANSPARENT, so this reply comes from the label.
    // The point is in screen coordinates and lies inside the control, which starts at 10,10.
    EXPECT_EQ(HTCLIENT, SendMessageW(control, WM_NCHITTEST, 0, MAKELPARAM(15, 15)));
    SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(2, 2));
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    SendMessageW(control, WM_KEYDOWN, VK_RETURN, 0);
    EXPECT_EQ(before, label.OptionBits());
    // No tab stop: not focusable, so the dialog code is the static's own.
    EXPECT_EQ(DLGC_STATIC, SendMessageW(control, WM_GETDLGCODE, 0, 0));
}

TEST_F(LabelTest, AnInteractiveLabelReportsPressClickEnterAndSpace)
{
    HWND control = Static(L"Click me", 200, 20, WS_TABSTOP);
    Events events;
    LabelControl label;
    ASSERT_EQ(1, label.Attach(control, nullptr, 0, 0, 0, LabelControl::Interactive, 0, Events::Record, &events));
    // The control was created without SS_NOTIFY, so Attach has added it.
    EXPECT_TRUE(GetWindowLongPtrW(control, GWL_STYLE) & SS_NOTIFY);

    EXPECT_EQ(DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON, SendMessageW(control, WM_GETDLGCODE, 0, 0));
    // WM_GETDLGCODE carries the pending message in lParam. For Enter the label asks for the key
    // itself; otherwise the dialog would take it for its default button.
    MSG enter = {control, WM_KEYDOWN, VK_RETURN, 0, 0, {0, 0}};
    EXPECT_EQ(DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON | DLGC_WANTMESSAGE,
              SendMessageW(control, WM_GETDLGCODE, VK_RETURN, reinterpret_cast<LPARAM>(&enter)));

    // The text is left aligned, so x 2 is on it, while x 190 further down lies beyond its end in
    // the 200 wide control.
    SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(2, 5));
    EXPECT_TRUE(label.OptionBits() & LabelControl::Hovering);
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 5));
    EXPECT_TRUE(label.OptionBits() & LabelControl::Pressed);
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(2, 5));
    SendMessageW(control, WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(control, WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(control, WM_KEYDOWN, 'A', 0);
    // Press gives 1, release over the text 2, Enter 4 and Space 3, in the order sent. The letter A
    // and the mouse move add nothing.
    EXPECT_EQ((std::vector<int>{1, 2, 4, 3}), events.seen);

    // Released away from the text: pressed, but no click.
    events.seen.clear();
    // The move has to come first: it clears Hovering, and the release then reports no click.
    SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(190, 5));
    EXPECT_FALSE(label.OptionBits() & LabelControl::Hovering);
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(190, 5));
    SendMessageW(control, WM_LBUTTONUP, 0, MAKELPARAM(190, 5));
    EXPECT_EQ((std::vector<int>{1}), events.seen);
}

TEST_F(LabelTest, AttachAndDetachLeaveNoFontBehind)
{
    HWND control = Static(L"Caption", 200, 20);
    LabelControl label;
    // Even and odd rounds alternate between two option sets, heights and texts, and reuse one
    // label, so Attach is also tried after a Detach.
    for (int round = 0; round < 6; ++round)
    {
        SCOPED_TRACE(round);
        ASSERT_EQ(1,
                  label.Attach(control, nullptr, round % 2 ? 0 : 20, 0, 0, round % 2 ? 0x8000 : 0x4000080, 0, nullptr,
                               nullptr));
        HFONT first = label.Font();
        ASSERT_EQ(static_cast<DWORD>(OBJ_FONT), GetObjectType(first));
        // A refit replaces the font and deletes the one before.
        SetWindowTextW(control, round % 2 ? L"short" : L"a somewhat longer caption text");
        UpdateWindow(control);
        HFONT second = label.Font();
        // If the refit kept the same handle, that font is still in use and must not be expected to
        // be gone.
        if (second != first)
            EXPECT_EQ(0u, GetObjectType(first));
        label.Detach();
        EXPECT_EQ(0u, GetObjectType(second));
    }
}

TEST_F(LabelTest, ASeparatorTakesTheStripOfItsLine)
{
    struct Case
    {
        int width, height;
        unsigned int options;
        RECT expected;   // in the parent
    };
    // The 100 by 2 control covers 10,10 to 110,12. Its strip grows by 2 at the left, 1 at the top,
    // 1 at the right and 2 at the bottom, giving 8,9 to 111,14. The vertical case has the same
    // growth with the axes swapped. A plain line keeps its position and length, and its thickness
    // drops from 2 to 1.
    const Case cases[] = {
        {100, 2, 0, {8, 9, 111, 14}},                            // horizontal strip of 5
        {2, 80, 0, {9, 8, 14, 91}},                              // vertical strip of 5
        {100, 2, SeparatorLine::PlainLine, {10, 10, 110, 11}},   // one pixel
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " options " << c.options);
        HWND control = Static(L"", c.width, c.height);
        SeparatorLine line;
        ASSERT_EQ(1, line.Attach(control, c.options, RGB(128, 128, 128)));
        EXPECT_EQ(c.width > c.height, line.IsHorizontal() != 0);
        RECT frame;
        GetWindowRect(control, &frame);
        // GetWindowRect answers in screen coordinates. A RECT is laid out as two points, so both
        // corners are converted in one call.
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&frame), 2);
        EXPECT_EQ(c.expected.left, frame.left);
        EXPECT_EQ(c.expected.top, frame.top);
        EXPECT_EQ(c.expected.right, frame.right);
        EXPECT_EQ(c.expected.bottom, frame.bottom);
        EXPECT_TRUE(GetWindowLongPtrW(control, GWL_EXSTYLE) & WS_EX_TRANSPARENT);
        UpdateWindow(control);
        line.Detach();
        DestroyWindow(control);
    }
}
