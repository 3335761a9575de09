/*
 * Link preferences are written under the current user's registry hive, a Hyperlink is attached to
 * a real static control, and colours, underline, hover area, fonts and text replies are then
 * checked. A test that depends on a preference writes it before calling Attach, and calls Attach
 * again after changing it. The fixture deletes the five values before and after a test, so results
 * start from the defaults. Painting and hovering are observed through real screen pixels and the
 * real cursor, which is why window positions and sizes matter here.
 */
#include <gtest/gtest.h>

#include <string>

#include "ui/Hyperlink.h"

namespace
{
const wchar_t SettingsKey[] = L"Software\\Microsoft\\Internet Explorer\\Settings";
const wchar_t MainKey[] = L"Software\\Microsoft\\Internet Explorer\\Main";

// A null `value` deletes the entry, and the result of that is ignored because the entry may not
// exist. A failed ASSERT leaves just this helper, not the test that called it.
void SetText(const wchar_t* key, const wchar_t* name, const wchar_t* value)
{
    HKEY opened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &opened,
                              nullptr));
    // The size is in bytes and includes the terminator: "no" is stored as 3 characters, 6 bytes.
    if (value)
        RegSetValueExW(opened, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                       static_cast<DWORD>((wcslen(value) + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(opened, name);
    RegCloseKey(opened);
}

class HyperlinkTest : public testing::Test
{
protected:
    void SetUp() override
    {
        Clear();
        // Topmost, so that ordinary windows do not cover the pixels and cursor positions the tests
        // use.
        parent = CreateWindowExW(WS_EX_TOPMOST, L"STATIC", L"", WS_POPUP | WS_VISIBLE, 0, 0, 400, 100, nullptr, nullptr,
                                 nullptr, nullptr);
        ASSERT_NE(nullptr, parent);
        // The 300 by 30 size is repeated in PixelsIn and in the margin arithmetic of the hover
        // test, so change them together.
        control = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE | SS_CENTER, 50, 20, 300, 30, parent,
                                  nullptr, nullptr, nullptr);
        ASSERT_NE(nullptr, control);
    }
    void TearDown() override
    {
        // The link is a member and outlives the window, so it lets go of the control before the
        // control is destroyed with its parent.
        link.Detach();
        DestroyWindow(parent);
        Clear();
    }
    static void Clear()
    {
        for (const wchar_t* name : {L"Use Anchor Hover Color", L"Anchor Color", L"Anchor Color Hover"})
            SetText(SettingsKey, name, nullptr);
        for (const wchar_t* name : {L"Anchor Underline", L"Use_DlgBox_Colors"})
            SetText(MainKey, name, nullptr);
    }
    // Pixels of the control in `colour` after a repaint.
    int PixelsIn(COLORREF colour)
    {
        // UpdateWindow delivers WM_PAINT before it returns, so the pixels read below belong to the
        // current state. Just exact matches count; blended edge pixels of the text do not.
        InvalidateRect(control, nullptr, TRUE);
        UpdateWindow(control);
        HDC dc = GetDC(control);
        int count = 0;
        for (int y = 0; y < 30; ++y)
            for (int x = 0; x < 300; ++x)
                count += GetPixel(dc, x, y) == colour;
        ReleaseDC(control, dc);
        return count;
    }
    HWND parent = nullptr;
    HWND control = nullptr;
    Hyperlink link;
};
}

TEST_F(HyperlinkTest, TheBrowserSettingsChooseColoursAndUnderline)
{
    struct Row
    {
        const wchar_t* anchorColor;
        const wchar_t* underline;
        const wchar_t* useHover;
        COLORREF normal;
        int mode;
        bool hoverColour;
    };
    // A COLORREF is 0x00BBGGRR, so the default 0xCC6600 is red 0, green 0x66, blue 0xCC. "1,2"
    // lacks a third number and yields that default, while "256,511,3" keeps the low byte of each
    // number: 0, 255, 3. Letter case does not matter for the underline, and "maybe" counts as no
    // hover colour although a missing value counts as yes.
    const Row rows[] = {
        {nullptr, nullptr, nullptr, 0xCC6600, Hyperlink::UnderlineAlways, true},
        {L"255,0,0", L"hover", L"yes", RGB(255, 0, 0), Hyperlink::UnderlineHover, true},
        {L"1,2", L"NO", L"no", 0xCC6600, Hyperlink::UnderlineNever, false},
        {L"256,511,3", L"Yes", L"maybe", RGB(0, 255, 3), Hyperlink::UnderlineAlways, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(testing::Message() << "colour " << (row.anchorColor ? "set" : "none") << ", mode " << row.mode);
        // Without this, a row that leaves a value null would inherit it from the row before.
        Clear();
        if (row.anchorColor)
            SetText(SettingsKey, L"Anchor Color", row.anchorColor);
        if (row.underline)
            SetText(MainKey, L"Anchor Underline", row.underline);
        if (row.useHover)
            SetText(SettingsKey, L"Use Anchor Hover Color", row.useHover);
        ASSERT_EQ(1, link.Attach(control, L"localhost", L"https://localhost/products/folvane/", 104, 0x402));
        EXPECT_EQ(row.normal, link.NormalColor());
        EXPECT_EQ(row.mode, link.UnderlineMode());
        EXPECT_EQ(row.hoverColour, (link.OptionBits() & Hyperlink::UseHoverColor) != 0);
    }
}

TEST_F(HyperlinkTest, RedIsDrawnRedAndHoverUnderlinesOnlyUnderTheMouse)
{
    SetText(SettingsKey, L"Anchor Color", L"255,0,0");
    SetText(MainKey, L"Anchor Underline", L"yes");
    ASSERT_EQ(1, link.Attach(control, L"localhost", L"", 104, 0x402));
    const int underlined = PixelsIn(RGB(255, 0, 0));
    EXPECT_GT(underlined, 0) << "no red pixel";

    SetText(MainKey, L"Anchor Underline", L"hover");
    ASSERT_EQ(1, link.Attach(control, L"localhost", L"", 104, 0x402));
    // The control covers x 50 to 349 and y 20 to 49 on the screen, so hover mode draws no
    // underline in the second count. The difference between the counts is then the underline
    // alone: text 60 pixels wide must account for at least 58 red pixels.
    SetCursorPos(0, 99);   // outside the control
    const int plain = PixelsIn(RGB(255, 0, 0));
    EXPECT_GT(plain, 0);
    // The underline is a line as wide as the text.
    EXPECT_GE(underlined - plain, link.Extent().cx - 2);
}

TEST_F(HyperlinkTest, OnlyTheTextItselfCountsAsTheLink)
{
    ASSERT_EQ(1, link.Attach(control, L"localhost", L"", 104, 0x402));
    const SIZE extent = link.Extent();
    ASSERT_GT(extent.cx, 0);
    ASSERT_LT(extent.cx, 300);
    // SS_CENTER leaves equal space on both sides. With text 60 wide the margin is 120, so 121, 150
    // and 179 hit the link, while 120 and 180, the borders themselves, do not.
    const int margin = (300 - extent.cx) / 2;
    POINT origin = {0, 0};
    ClientToScreen(control, &origin);
    struct Probe
    {
        int x;
        bool over;
    };
    const Probe probes[] = {{margin + 1, true}, {margin + extent.cx / 2, true}, {300 - margin - 1, true},
                            {margin, false},    {300 - margin, false},          {5, false}};
    for (const Probe& probe : probes)
    {
        SCOPED_TRACE(probe.x);
        // The leave message keeps a hover found by one probe from carrying over to the next.
        SendMessageW(control, WM_MOUSELEAVE, 0, 0);
        if (!SetCursorPos(origin.x + probe.x, origin.y + 10))
            GTEST_SKIP() << "the cursor cannot be moved here";
        // The cursor is set in screen coordinates and the message carries client coordinates; both
        // name the same point.
        SendMessageW(control, WM_MOUSEMOVE, 0, MAKELPARAM(probe.x, 10));
        EXPECT_EQ(probe.over, (link.OptionBits() & Hyperlink::Hovering) != 0);
    }
}

TEST_F(HyperlinkTest, AttachingAgainDeletesTheFontsOfTheFirstAttach)
{
    ASSERT_EQ(1, link.Attach(control, L"localhost", L"", 104, 0x402));
    // The handles are copied now because the accessors return the new fonts after the second
    // Attach. GetObjectType gives 0 for a deleted handle.
    HFONT normal = link.NormalFont();
    HFONT underlined = link.UnderlinedFont();
    ASSERT_EQ(static_cast<DWORD>(OBJ_FONT), GetObjectType(normal));
    ASSERT_EQ(static_cast<DWORD>(OBJ_FONT), GetObjectType(underlined));
    ASSERT_EQ(1, link.Attach(control, L"localhost", L"", 104, 0x402));
    EXPECT_EQ(0u, GetObjectType(normal));
    EXPECT_EQ(0u, GetObjectType(underlined));

    wchar_t buffer[4] = L"abc";
    // A size of 0 leaves the buffer untouched. A size of 4 leaves room for three characters and
    // the terminator, so "localhost" is cut to "loc" and 3 is returned.
    EXPECT_EQ(0, SendMessageW(control, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(buffer)));
    EXPECT_EQ(L'a', buffer[0]);
    EXPECT_EQ(3, SendMessageW(control, WM_GETTEXT, 4, reinterpret_cast<LPARAM>(buffer)));
    EXPECT_EQ(std::wstring(L"loc"), buffer);
    HFONT last = link.NormalFont();
    link.Detach();
    EXPECT_EQ(0u, GetObjectType(last));
}
