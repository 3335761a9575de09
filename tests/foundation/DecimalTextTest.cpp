// Unsigned decimal numbers read from text as "%u" scanning reads them.
#include <gtest/gtest.h>

#include "foundation/DecimalText.h"

namespace
{
// A start value that no row expects as a result. An output that still holds it was not written.
const unsigned int Unset = 0xDEADBEEF;
}

TEST(DecimalText, ReadsOneNumberAsScanningDoes)
{
    struct Row
    {
        const wchar_t* text;
        int read;
        unsigned long long value;
    };
    // A minus sign wraps the value around 2^64: -5 becomes 18446744073709551616 - 5 =
    // 18446744073709551611. A number too large for 64 bits gives the maximum whatever its sign, so
    // -18446744073709551615 gives 1 but -18446744073709551616 gives 18446744073709551615.
    const Row rows[] = {
        {L"0", 1, 0},
        {L"123456", 1, 123456},
        {L"007", 1, 7},
        {L"  \t\r\n\v\f42", 1, 42},
        {L"\u00A0\u30005", 1, 5},   // Unicode blanks are white space too
        {L"+5", 1, 5},
        {L"-5", 1, 18446744073709551611ULL},
        {L"-0", 1, 0},
        {L"5x", 1, 5},
        {L"0x10", 1, 0},
        {L"12 34", 1, 12},
        {L"18446744073709551615", 1, 18446744073709551615ULL},
        {L"18446744073709551616", 1, 18446744073709551615ULL},
        {L"99999999999999999999999999999999", 1, 18446744073709551615ULL},
        {L"-18446744073709551615", 1, 1},
        {L"-18446744073709551616", 1, 18446744073709551615ULL},
        {L"-99999999999999999999999999999999", 1, 18446744073709551615ULL},
        {L"", 0, 0},
        {L" \t ", 0, 0},
        {L"x5", 0, 0},
        {L"- 5", 0, 0},
        {L"+-5", 0, 0},
        {L"-", 0, 0},
        {L"\u00855", 0, 0},   // U+0085 is not white space
        {L"\uFF15", 0, 0},    // a full-width digit is no digit
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        unsigned long long value = Unset;
        EXPECT_EQ(rows[i].read, ReadDecimal(rows[i].text, value));
        // When nothing was read, the caller's variable must keep what it held.
        EXPECT_EQ(rows[i].read ? rows[i].value : Unset, value);
    }
    unsigned long long value = Unset;
    EXPECT_EQ(0, ReadDecimal(nullptr, value));
    EXPECT_EQ(Unset, value);
}

TEST(DecimalText, ReadsSeparatedNumbersUpToTheFirstMismatch)
{
    struct Row
    {
        const wchar_t* text;
        wchar_t separator;
        // The most numbers to read. Text after them is ignored, as with the third part of
        // L"10.0.19045" when two are wanted.
        int count;
        // The expected return value: how many numbers were stored before the text ended or stopped
        // matching.
        int read;
        unsigned int values[3];
    };
    // Here the limit is 32 bits and it applies before the sign: 4294967296 is cut to 4294967295,
    // and -4294967296 is cut the same way and then negated, which gives 1. Within the range a
    // minus sign wraps around 2^32, so -2 gives 4294967294. A separator without a number after it
    // does not undo the numbers already read.
    const Row rows[] = {
        // Version texts.
        {L"6.1", L'.', 2, 2, {6, 1, Unset}},
        {L"10.0.19045", L'.', 2, 2, {10, 0, Unset}},
        {L"22621.1", L'.', 1, 1, {22621, Unset, Unset}},
        {L"5", L'.', 2, 1, {5, Unset, Unset}},
        {L"1.", L'.', 2, 1, {1, Unset, Unset}},
        {L"1.x", L'.', 2, 1, {1, Unset, Unset}},
        {L"1 .2", L'.', 2, 1, {1, Unset, Unset}},   // no white space before a separator
        {L"1. 2", L'.', 2, 2, {1, 2, Unset}},       // but before each number
        {L".2", L'.', 2, 0, {Unset, Unset, Unset}},
        {L"1.-2", L'.', 2, 2, {1, 4294967294u, Unset}},
        // Colours.
        {L"255,255,255", L',', 3, 3, {255, 255, 255}},
        {L"1, 2, 3", L',', 3, 3, {1, 2, 3}},
        {L"1,2,3,4", L',', 3, 3, {1, 2, 3}},
        {L"1,2", L',', 3, 2, {1, 2, Unset}},
        {L"1,2,", L',', 3, 2, {1, 2, Unset}},
        {L"1,,3", L',', 3, 1, {1, Unset, Unset}},
        {L"1;2;3", L',', 3, 1, {1, Unset, Unset}},
        {L"1.2.3", L',', 3, 1, {1, Unset, Unset}},
        // 32-bit range.
        {L"4294967295,4294967296,99999999999", L',', 3, 3, {4294967295u, 4294967295u, 4294967295u}},
        {L"-1,-4294967295,-4294967296", L',', 3, 3, {4294967295u, 1, 1}},
        {L"-99999999999999999999999", L'.', 1, 1, {1, Unset, Unset}},
        // Junk.
        {L"", L'.', 2, 0, {Unset, Unset, Unset}},
        {L"   ", L'.', 2, 0, {Unset, Unset, Unset}},
        {L"abc", L',', 3, 0, {Unset, Unset, Unset}},
        {L"7", L'.', 0, 0, {Unset, Unset, Unset}},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // All three places are compared, those past `count` too, so a write beyond the numbers
        // read would show up.
        unsigned int values[3] = {Unset, Unset, Unset};
        EXPECT_EQ(rows[i].read, ReadDecimals(rows[i].text, rows[i].separator, values, rows[i].count));
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(rows[i].values[k], values[k]) << "value " << k;
    }
    unsigned int value = Unset;
    // Null text counts as text without a number: 0 is returned and the output stays as it was.
    EXPECT_EQ(0, ReadDecimals(nullptr, L'.', &value, 1));
    EXPECT_EQ(Unset, value);
}
