/*
 * Registers a freshly written temporary file through ErrorReportingLib and expects 1, or under
 * Wine expects E_NOTIMPL from LastResult and skips.
 */
#include <gtest/gtest.h>

#include <string>

#include "diagnostics/ErrorReportingLib.h"
#include "support/TestSupport.h"

TEST(ErrorReportingLib, RegistersAnExistingFile)
{
    std::wstring folder = support::MakeTestFolder(L"Wer");
    ASSERT_FALSE(folder.empty());
    std::wstring path = folder + L"\\report.txt";
    ASSERT_TRUE(support::WriteFileBytes(path, "report"));
    ErrorReportingLib errorReporting;
    int result = errorReporting.RegisterFile(path.c_str());
    // The folder goes before the result is judged, so the skip below cannot leave it behind.
    support::RemoveTree(folder);
    if (support::RunningOnWine())
    {
        // Wine's WerRegisterFile is a stub.
        EXPECT_EQ(E_NOTIMPL, errorReporting.LastResult());
        GTEST_SKIP() << "WerRegisterFile answers E_NOTIMPL under Wine";
    }
    EXPECT_EQ(1, result);
}
