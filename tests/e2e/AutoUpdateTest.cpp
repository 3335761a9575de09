// The "Automatically check for updates" box and the "AutoUpdate" value under
// HKEY_CURRENT_USER\Software\Brindlecote\Folvane.
#include <gtest/gtest.h>

#include "app/resource.h"
#include "e2e/Driver.h"

namespace
{

// Each test begins and ends with the settings tree deleted, so a value stored by one test cannot
// decide the box in the next.
class AutoUpdate : public testing::Test
{
protected:
    void SetUp() override { e2e::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote"); }
    void TearDown() override
    {
        // Dialog() is null after Kill, so a test that has already ended its program skips this.
        // Otherwise the program must close with exit code 0 before its key is deleted, so nothing
        // it stores while closing outlives the test.
        if (app.Dialog())
        {
            app.CloseBox();
            EXPECT_EQ(app.WaitExit(), 0u);
        }
        e2e::DeleteKeyTree(HKEY_CURRENT_USER, L"Software\\Brindlecote");
    }
    // The stored value as a 64-bit number; false when missing or not REG_QWORD.
    bool Stored(unsigned long long& value)
    {
        e2e::StoredValue stored = e2e::QueryStored(HKEY_CURRENT_USER, e2e::SettingsKey, L"AutoUpdate");
        if (!stored.found)
            return false;
        EXPECT_EQ(stored.type, static_cast<DWORD>(REG_QWORD));
        if (stored.type != REG_QWORD || stored.data.size() != 8)
            return false;
        memcpy(&value, stored.data.data(), 8);
        return true;
    }
    e2e::App app;
};

TEST_F(AutoUpdate, FirstStartIsCheckedAndWritesNothingUntilClicked)
{
    ASSERT_TRUE(app.Start());
    EXPECT_TRUE(app.IsChecked(IDC_AUTO_UPDATE));
    unsigned long long value = 0;
    // App::Start may store LastCheck under the same key, so the test looks for the value, not for
    // the key.
    EXPECT_FALSE(Stored(value));

    ASSERT_TRUE(app.ClickAndWait(IDC_AUTO_UPDATE));
    EXPECT_FALSE(app.IsChecked(IDC_AUTO_UPDATE));
    ASSERT_TRUE(Stored(value));
    EXPECT_EQ(value, 0u);

    ASSERT_TRUE(app.ClickAndWait(IDC_AUTO_UPDATE));
    EXPECT_TRUE(app.IsChecked(IDC_AUTO_UPDATE));
    ASSERT_TRUE(Stored(value));
    EXPECT_EQ(value, 1u);
}

TEST_F(AutoUpdate, OnlyExactlyOneChecksTheBox)
{
    // 2 would expose a test for nonzero, and 0x100000001, whose low 32 bits are 1, a read cut to
    // 32 bits.
    const struct
    {
        unsigned long long stored;
        bool checked;
    } cases[] = {{1, true}, {0, false}, {2, false}, {0x100000001ull, false}};
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i << ": AutoUpdate = " << cases[i].stored);
        ASSERT_TRUE(e2e::SetQword(HKEY_CURRENT_USER, e2e::SettingsKey, L"AutoUpdate", cases[i].stored));
        ASSERT_TRUE(app.Start());
        EXPECT_EQ(app.IsChecked(IDC_AUTO_UPDATE), cases[i].checked);
        app.CloseBox();
        EXPECT_EQ(app.WaitExit(), 0u);
        // Clears the dialog handle too; otherwise the next Start would skip its search and keep
        // the old window.
        app.Kill();
        unsigned long long value = 0;
        ASSERT_TRUE(Stored(value));
        EXPECT_EQ(value, cases[i].stored) << "closing must not rewrite the value";
    }
}

TEST_F(AutoUpdate, ADwordValueIsReadToo)
{
    // Zero, because a missing value shows a checked box: an unchecked one proves the DWORD was
    // read.
    ASSERT_TRUE(e2e::SetDword(HKEY_CURRENT_USER, e2e::SettingsKey, L"AutoUpdate", 0));
    ASSERT_TRUE(app.Start());
    EXPECT_FALSE(app.IsChecked(IDC_AUTO_UPDATE));
}

}   // namespace
