#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/MainDialog.h"
#include "support/TestSupport.h"

namespace
{
const wchar_t SubclassPropertyPrefix[] = L"_C_SubClassing_Property_";
const wchar_t SysLinkSubclassProperty[] = L"_C_SubClassing_Property_7379736C";   // tag "sysl"
const wchar_t UpdateHookProperty[] = L"_C_SubClassing_Property_61757570";        // tag "auup"

// The subclass properties that a window carries.
std::vector<std::wstring> SubclassProperties(HWND window)
{
    std::vector<std::wstring> names;
    for (const auto& property : support::WindowProperties(window))
        if (property.first.compare(0, wcslen(SubclassPropertyPrefix), SubclassPropertyPrefix) == 0)
            names.push_back(property.first);
    return names;
}

// The program's dialog, watched from the first message it handles to the
// moment its window goes; it closes itself with Cancel once shown.
class WatchedMainDialog : public MainDialog
{
public:
    int OnInitDialog() override
    {
        shown = window;
        procedureBefore = GetWindowLongPtrW(window, GWLP_WNDPROC);
        propertiesBefore = SubclassProperties(window);
        const int result = MainDialog::OnInitDialog();
        procedureShown = GetWindowLongPtrW(window, GWLP_WNDPROC);
        propertiesShown = SubclassProperties(window);
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return result;
    }
    int OnDestroy() override
    {
        // The object may have let go of its window handle by now.
        destroyed = IsWindow(shown) != FALSE;
        procedureAtDestroy = GetWindowLongPtrW(shown, GWLP_WNDPROC);
        classProcedure = GetClassLongPtrW(shown, GCLP_WNDPROC);
        propertiesAtDestroy = SubclassProperties(shown);
        return MainDialog::OnDestroy();
    }

    HWND shown = nullptr;
    bool destroyed = false;   // OnDestroy came while the window still existed
    LONG_PTR procedureBefore = 0;
    LONG_PTR procedureShown = 0;
    LONG_PTR procedureAtDestroy = 0;
    LONG_PTR classProcedure = 0;
    std::vector<std::wstring> propertiesBefore;
    std::vector<std::wstring> propertiesShown;
    std::vector<std::wstring> propertiesAtDestroy;
};
}   // namespace

TEST(MainDialogTest, ClosingRemovesTheNoteSubclassBeforeTheWindowGoes)
{
    WatchedMainDialog dialog;
    EXPECT_EQ(0, dialog.Run(GetModuleHandleW(nullptr), 102, 0));
    ASSERT_TRUE(dialog.destroyed);
    EXPECT_TRUE(dialog.propertiesBefore.empty());

    // While the dialog is shown, the note's subclass sits on it, and the
    // update check's hook when a check has started; nothing else.
    EXPECT_NE(std::find(dialog.propertiesShown.begin(), dialog.propertiesShown.end(), SysLinkSubclassProperty),
              dialog.propertiesShown.end())
        << testing::PrintToString(dialog.propertiesShown);
    for (const std::wstring& property : dialog.propertiesShown)
        EXPECT_TRUE(property == SysLinkSubclassProperty || property == UpdateHookProperty)
            << testing::PrintToString(property);
    EXPECT_NE(dialog.procedureBefore, dialog.procedureShown);

    // When its window goes, no subclass property is left and the window
    // procedure is the dialog class's own again.
    EXPECT_TRUE(dialog.propertiesAtDestroy.empty()) << testing::PrintToString(dialog.propertiesAtDestroy);
    EXPECT_EQ(dialog.procedureBefore, dialog.procedureAtDestroy);
    EXPECT_EQ(dialog.classProcedure, dialog.procedureAtDestroy);
}
