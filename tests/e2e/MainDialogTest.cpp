// The main dialog as the user meets it: title, texts in the user's language,
// and the three ways of closing it.
#include <gtest/gtest.h>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

struct ExpectedTexts
{
    const wchar_t* versionsHeading;
    const wchar_t* remove;
    const wchar_t* filesHeading;
    const wchar_t* fmdHeading;
    const wchar_t* autoUpdate;
    const wchar_t* noVersions;
};

const ExpectedTexts english = {L"Remove Old Prey Folders",         L"Remove",
                               L"Remove non-essential Files",      L"Windows Find My Device",
                               L"Automatically check for updates", L"No Prey Versions found"};
const ExpectedTexts german = {L"Alte Prey Versionen entfernen",          L"Entfernen",
                              L"Nicht ben\u00f6tigte Dateien entfernen", L"Windows Mein Ger\u00e4t suchen",
                              L"Automatisch nach Updates suchen",        L"Keine Prey Version gefunden"};

const wchar_t agentFolder[] = L"C:\\Windows\\Prey\\versions";

// Runs under every locale of the test run: en_US and ja_JP see the English
// (United Kingdom) texts, de_DE and de_AT the German ones.
TEST(LocaleMainDialog, ShowsTitleAndTextsInTheUsersLanguage)
{
    e2e::RemoveTree(agentFolder);
    const ExpectedTexts& expected = e2e::UserLocaleIsGerman() ? german : english;
    SCOPED_TRACE(testing::Message() << "user language 0x" << std::hex << GetUserDefaultLangID());

    e2e::App app;
    ASSERT_TRUE(app.Start());
    EXPECT_EQ(app.Title(), L"Folvane Helper [1.13]");
    EXPECT_EQ(app.Text(IDC_VERSIONS_HEADING), expected.versionsHeading);
    EXPECT_EQ(app.Text(IDC_VERSIONS_REMOVE), expected.remove);
    EXPECT_EQ(app.Text(IDC_FILES_HEADING), expected.filesHeading);
    EXPECT_EQ(app.Text(IDC_FILES_REMOVE), expected.remove);
    EXPECT_EQ(app.Text(IDC_FMD_HEADING), expected.fmdHeading);
    EXPECT_EQ(app.Text(IDC_AUTO_UPDATE), expected.autoUpdate);
    EXPECT_EQ(app.Text(IDC_VERSIONS_STATUS), expected.noVersions);
    EXPECT_FALSE(app.IsEnabled(IDC_VERSIONS_REMOVE));
    EXPECT_FALSE(app.IsEnabled(IDC_FILES_REMOVE));

    app.PressKey(VK_ESCAPE);
    EXPECT_EQ(app.WaitExit(), 0u);
}

enum class CloseBy
{
    escape,
    cancel,
    closeBox
};

class MainDialogClose : public testing::TestWithParam<CloseBy>
{
};

TEST_P(MainDialogClose, EndsWithExitCodeZero)
{
    e2e::App app;
    ASSERT_TRUE(app.Start());
    switch (GetParam())
    {
    case CloseBy::escape:
        app.PressKey(VK_ESCAPE);
        break;
    case CloseBy::cancel:
        PostMessageW(app.Dialog(), WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        break;
    case CloseBy::closeBox:
        app.CloseBox();
        break;
    }
    EXPECT_EQ(app.WaitExit(), 0u);
}

INSTANTIATE_TEST_SUITE_P(AllWays, MainDialogClose,
                         testing::Values(CloseBy::escape, CloseBy::cancel, CloseBy::closeBox));

}   // namespace

namespace
{

// The picture at the left as the screen shows it: the bitmap's own pixels at
// the left edge, vertically centred, white where it does not reach, and no
// magenta anywhere in the control.
TEST(MainDialogPicture, ShowsTheBitmapOnWhiteWithoutMagenta)
{
    e2e::App app;
    ASSERT_TRUE(app.Start());
    RECT control;
    ASSERT_TRUE(GetWindowRect(app.Item(IDC_PICTURE), &control));
    Sleep(500);
    HDC screen = GetDC(nullptr);
    ASSERT_NE(nullptr, screen);
    const int width = control.right - control.left;
    const int height = control.bottom - control.top;
    int magenta = 0, white = 0, other = 0;
    for (int y = 0; y < height; y += 2)
    {
        for (int x = 0; x < width; x += 2)
        {
            const COLORREF pixel = GetPixel(screen, control.left + x, control.top + y);
            magenta += pixel == RGB(255, 0, 255);
            white += pixel == RGB(255, 255, 255);
            other += pixel != RGB(255, 0, 255) && pixel != RGB(255, 255, 255);
        }
    }
    // The bitmap is 147 x 200; above and below it the control is white.
    const int top = (height - 200) / 2;
    const COLORREF above = top > 1 ? GetPixel(screen, control.left + 70, control.top + top - 1) : RGB(255, 255, 255);
    const COLORREF belowBitmap = GetPixel(screen, control.left + 70, control.top + top + 201);
    // Every pixel of the bitmap, from the program's own resources, stands
    // where it belongs: nothing is drawn over it.
    HMODULE program = LoadLibraryExW(e2e::BesideProgram(L"Folvane.exe").c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, program);
    HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(program, MAKEINTRESOURCEW(IDB_PICTURE), IMAGE_BITMAP, 0, 0, 0));
    ASSERT_NE(nullptr, bitmap);
    HDC source = CreateCompatibleDC(screen);
    HGDIOBJ previous = SelectObject(source, bitmap);
    int misplaced = 0;
    for (int y = 0; y < 200 && top + y < height; y += 3)
    {
        for (int x = 0; x < 147 && x < width; x += 3)
        {
            misplaced += GetPixel(screen, control.left + x, control.top + top + y) != GetPixel(source, x, y);
        }
    }
    SelectObject(source, previous);
    DeleteDC(source);
    DeleteObject(bitmap);
    FreeLibrary(program);
    ReleaseDC(nullptr, screen);
    EXPECT_EQ(0, misplaced);
    EXPECT_EQ(0, magenta);
    EXPECT_GT(white, 0);
    EXPECT_GT(other, 0) << "the bitmap's colours";
    EXPECT_EQ(RGB(255, 255, 255), above);
    if (top + 201 < height)
        EXPECT_EQ(RGB(255, 255, 255), belowBitmap);
}

}   // namespace
