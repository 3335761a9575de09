// The main dialog as the user meets it: title, texts in the user's language,
// and the three ways of closing it.
#include <gtest/gtest.h>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace {

struct ExpectedTexts {
    const wchar_t* versionsHeading;
    const wchar_t* remove;
    const wchar_t* filesHeading;
    const wchar_t* fmdHeading;
    const wchar_t* autoUpdate;
    const wchar_t* noVersions;
};

const ExpectedTexts english = {L"Remove Old Prey Folders", L"Remove", L"Remove non-essential Files",
                               L"Windows Find My Device", L"Automatically check for updates",
                               L"No Prey Versions found"};
const ExpectedTexts german = {L"Alte Prey Versionen entfernen", L"Entfernen",
                              L"Nicht ben\u00f6tigte Dateien entfernen", L"Windows Mein Ger\u00e4t suchen",
                              L"Automatisch nach Updates suchen", L"Keine Prey Version gefunden"};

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

enum class CloseBy { escape, cancel, closeBox };

class MainDialogClose : public testing::TestWithParam<CloseBy> {};

TEST_P(MainDialogClose, EndsWithExitCodeZero)
{
    e2e::App app;
    ASSERT_TRUE(app.Start());
    switch (GetParam()) {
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

}  // namespace
