/*
 * Checks how sizes, clock readings and durations turn into numbers and text, mostly through tables
 * of cases that a loop feeds to the function under test. MakeTime builds the readings, and Second
 * scales whole seconds to the 100-nanosecond counts that FormatDuration takes and TimeDifference
 * returns. The calendar form of a duration is a SYSTEMTIME counted from 1601-01-01 00:00:
 * TimeDifference leaves it in its end argument, and FormatDuration prefers it to the count.
 * Expected dates and clock times come from Windows calls at run time, so those checks are not tied
 * to one locale or time zone.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "foundation/TimeFormat.h"
#include "foundation/WideString.h"

namespace
{
// Takes the fields unchecked, so month 13 yields the impossible readings that some tests need.
// wDayOfWeek stays 0, which SystemTimeToFileTime ignores.
SYSTEMTIME MakeTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD milliseconds)
{
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = milliseconds;
    return time;
}

// The ULL suffix makes products such as 93789 * Second (937,890,000,000) 64-bit arithmetic; they
// would not fit in 32 bits.
const unsigned long long Second = 10000000ULL;   // 100-nanosecond intervals

// Makes wide text printable in a failure message, which is a char stream. Characters from 128 up
// turn into '?', and null gives an empty string.
std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text < 128 ? *text : '?');
    return out;
}
}   // namespace

// FormatByteSize ------------------------------------------------------------------

TEST(FormatByteSize, UnitsPrecisionAndWords)
{
    struct Case
    {
        unsigned long long size;
        // 1 picks kB, MB and so on, 0 picks kByte, MByte.
        int shortUnit;
        int precision;
        const wchar_t* expected;
    };
    // A unit is left only when the size exceeds 2048 of it: 2097152 is exactly 2048 k and stays in
    // k, while 2098176 is 2049 k and moves on to M, where 2098176 / 1048576 = 2.001 prints as 2.0.
    // The largest input, 2^64 - 1, lies just under 2^64 / 2^50 = 16384 P and rounds to it.
    const Case cases[] = {
        {0, 0, 1, L"0 Byte"},
        {2048, 0, 1, L"2048 Byte"},
        {2049, 0, 1, L"2.0 kByte"},
        {2097152, 0, 1, L"2048.0 kByte"},   // 2 MiB is still counted in k
        {2098176, 0, 1, L"2.0 MByte"},
        {2098176, 1, 1, L"2.0 MB"},
        {1000, 1, 1, L"1000 Byte"},   // plain bytes always say Byte
        {2048, 1, 3, L"2048 Byte"},
        {3584, 1, 2, L"3.50 kB"},
        {3584, 0, 0, L"4 kByte"},   // %.0f rounds
        {2049ULL << 20, 0, 1, L"2.0 GByte"},
        {2049ULL << 30, 1, 2, L"2.00 TB"},
        {2049ULL << 40, 0, 1, L"2.0 PByte"},
        {2048ULL << 40, 0, 1, L"2048.0 TByte"},   // the P test needs more than 2048 T
        {0xFFFFFFFFFFFFFFFFULL, 1, 0, L"16384 PB"},
        {1536ULL << 20, 0, 1, L"1536.0 MByte"},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        wchar_t buffer[64];
        // With the buffer full of '#', a result written without its terminator would run on into
        // the filler and fail the comparison.
        wmemset(buffer, L'#', 64);
        EXPECT_EQ(buffer, FormatByteSize(cases[i].size, buffer, cases[i].shortUnit, cases[i].precision));
        EXPECT_STREQ(cases[i].expected, buffer);
    }
}

TEST(FormatByteSize, NullBufferGivesNull)
{
    EXPECT_EQ(nullptr, FormatByteSize(5, nullptr, 0, 1));
}

// ToUnixTime ----------------------------------------------------------------------

TEST(ToUnixTime, SecondsAndMilliseconds)
{
    struct Case
    {
        SYSTEMTIME time;
        unsigned long long seconds;
        unsigned long long milliseconds;
    };
    // Seconds are cut off, not rounded: 1500 ms gives 1 and 999 ms gives 0. An impossible reading
    // also gives 0, the same value as the epoch itself, so 0 alone does not tell a caller which of
    // the two it was.
    const Case cases[] = {
        {MakeTime(1970, 1, 1, 0, 0, 0, 0), 0, 0},
        {MakeTime(1970, 1, 1, 0, 0, 1, 500), 1, 1500},
        {MakeTime(1970, 1, 1, 0, 0, 0, 999), 0, 999},
        {MakeTime(2000, 1, 1, 0, 0, 0, 0), 946684800ULL, 946684800000ULL},
        {MakeTime(2038, 1, 19, 3, 14, 8, 0), 2147483648ULL, 2147483648000ULL},   // past 32 bits
        {MakeTime(2026, 12, 17, 9, 5, 7, 250), 1797498307ULL, 1797498307250ULL},
        {MakeTime(2026, 13, 1, 0, 0, 0, 0), 0, 0},   // no such month
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        EXPECT_EQ(cases[i].seconds, ToUnixTime(cases[i].time, 0));
        EXPECT_EQ(cases[i].seconds, ToUnixTime(cases[i].time, 2));   // anything but 1: seconds
        EXPECT_EQ(cases[i].milliseconds, ToUnixTime(cases[i].time, 1));
    }
}

TEST(ToUnixTime, BeforeEpochWrapsAround)
{
    // One second before the epoch gives (2^64 - 10000000) / 10000000 = 1844674407369, a huge count
    // rather than -1 or 0.
    SYSTEMTIME time = MakeTime(1969, 12, 31, 23, 59, 59, 0);
    // (FILETIME - offset) is computed unsigned: -1 s becomes 2^64 - 10^7, then divided.
    EXPECT_EQ((0ULL - Second) / Second, ToUnixTime(time, 0));
}

// FormatDuration -----------------------------------------------------------------

TEST(FormatDuration, FallbackTexts)
{
    struct Case
    {
        unsigned long long seconds;
        const wchar_t* expected;
    };
    // Below 60 seconds the text is a plain count, below 3600 it is m:ss, and from there on h:mm:ss
    // with the hours never folded into days: 93789 = 26 * 3600 + 3 * 60 + 9 reads 26:03:09.
    const Case cases[] = {
        {0, L"0 sec"},
        {7, L"7 sec"},
        {59, L"59 sec"},
        {65, L"1:05"},
        {3599, L"59:59"},
        {3600, L"1:00:00"},
        {3725, L"1:02:05"},
        {86399, L"23:59:59"},
        {86400, L"24:00:00"},
        {93789, L"26:03:09"},
        {40ULL * 86400, L"960:00:00"},
        {400ULL * 86400 + 61, L"9600:01:01"},   // more than one calendar year
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i << ", " << cases[i].seconds << " s");
        WideString out;
        // The added 1234567 intervals are about 0.12 s and must be dropped, not rounded into the
        // text. With a null calendar the count alone decides.
        EXPECT_EQ(1, FormatDuration(out, cases[i].seconds * Second + 1234567, nullptr, 1, nullptr));
        EXPECT_STREQ(cases[i].expected, out.Str()) << Narrow(out.Str());
        // The text can compare equal while the recorded length is off, so the length is checked
        // separately.
        EXPECT_EQ(static_cast<int>(wcslen(cases[i].expected)), out.Length());
    }
}

TEST(FormatDuration, FallbackPrefersCalendarForm)
{
    struct Case
    {
        SYSTEMTIME calendar;
        const wchar_t* expected;
    };
    // 1 January counts as day zero, and months are added up: 10 February is day 41 of 1601, so 40
    // days have passed and 40 * 24 = 960 hours are shown.
    const Case cases[] = {
        {MakeTime(1601, 1, 1, 1, 5, 7, 0), L"1:05:07"},
        {MakeTime(1601, 1, 1, 0, 0, 7, 0), L"7 sec"},
        {MakeTime(1601, 1, 2, 2, 3, 9, 0), L"26:03:09"},
        {MakeTime(1601, 2, 10, 0, 0, 0, 0), L"960:00:00"},   // 40 days
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        WideString out;
        // The count disagrees on purpose: the calendar form decides.
        EXPECT_EQ(1, FormatDuration(out, 5 * Second, &cases[i].calendar, 1, nullptr));
        EXPECT_STREQ(cases[i].expected, out.Str()) << Narrow(out.Str());
    }
}

TEST(FormatDuration, SystemFunctionCountsDaysFromZero)
{
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    if (!kernel32 || !GetProcAddress(kernel32, "GetDurationFormatEx"))
        GTEST_SKIP() << "GetDurationFormatEx is missing";

    // 1601-01-01 01:02:03 is one hour, two minutes and three seconds; were its
    // day passed as it is, the picture would show 25 hours.
    SYSTEMTIME calendar = MakeTime(1601, 1, 1, 1, 2, 3, 0);
    // The day has to be lowered by one for the system function, and that correction must not reach
    // the caller's reading. SYSTEMTIME is eight WORDs without padding, so memcmp is enough to
    // prove it.
    const SYSTEMTIME before = calendar;
    WideString out;
    EXPECT_EQ(1, FormatDuration(out, 0, &calendar, 0, L"h:mm:ss"));
    EXPECT_STREQ(L"1:02:03", out.Str()) << Narrow(out.Str());
    EXPECT_EQ(0, memcmp(&before, &calendar, sizeof(calendar)));

    // The string still holds the previous result, so this also shows that a new text replaces the
    // old one instead of being appended.
    EXPECT_EQ(1, FormatDuration(out, 3725 * Second, nullptr, 0, L"h:mm:ss"));
    EXPECT_STREQ(L"1:02:05", out.Str()) << Narrow(out.Str());

    // The locale's default picture gives some text.
    EXPECT_EQ(1, FormatDuration(out, 3725 * Second, nullptr, 0, nullptr));
    EXPECT_GT(out.Length(), 0);
}

// TimeDifference ------------------------------------------------------------------

TEST(TimeDifference, DifferenceAndCalendarForm)
{
    struct Case
    {
        SYSTEMTIME start;
        SYSTEMTIME end;
        bool useOverride;
        // Read only when useOverride is set; otherwise the call gets a null pointer.
        SYSTEMTIME override;
        unsigned long long expected;
        SYSTEMTIME expectedCalendar;
    };
    // The second row crosses a leap day: one hour is left of 28 February and 29 February adds 24,
    // which makes 25 hours, and 500 ms are 5000000 intervals. A difference of zero is 1601-01-01
    // 00:00 in calendar form, not a SYSTEMTIME full of zeros.
    const Case cases[] = {
        {MakeTime(2024, 1, 1, 0, 0, 0, 0),
         MakeTime(2024, 1, 2, 2, 3, 9, 0),
         false,
         {},
         93789 * Second,
         MakeTime(1601, 1, 2, 2, 3, 9, 0)},
        {MakeTime(2024, 2, 28, 23, 0, 0, 0),
         MakeTime(2024, 3, 1, 0, 0, 0, 500),
         false,
         {},
         (25 * 3600) * Second + 5000000,
         MakeTime(1601, 1, 2, 1, 0, 0, 500)},
        // The override replaces the start.
        {MakeTime(1999, 1, 1, 0, 0, 0, 0), MakeTime(2024, 1, 1, 0, 0, 10, 0), true, MakeTime(2024, 1, 1, 0, 0, 0, 0),
         10 * Second, MakeTime(1601, 1, 1, 0, 0, 10, 0)},
        {MakeTime(2024, 1, 1, 0, 0, 0, 0),
         MakeTime(2024, 1, 1, 0, 0, 0, 0),
         false,
         {},
         0,
         MakeTime(1601, 1, 1, 0, 0, 0, 0)},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        // TimeDifference reads the end time and then overwrites it with the calendar form, so it
        // gets a copy and the table stays const.
        SYSTEMTIME end = cases[i].end;
        EXPECT_EQ(cases[i].expected,
                  TimeDifference(cases[i].start, end, cases[i].useOverride ? &cases[i].override : nullptr));
        const SYSTEMTIME& want = cases[i].expectedCalendar;
        EXPECT_EQ(want.wYear, end.wYear);
        EXPECT_EQ(want.wMonth, end.wMonth);
        EXPECT_EQ(want.wDay, end.wDay);
        EXPECT_EQ(want.wHour, end.wHour);
        EXPECT_EQ(want.wMinute, end.wMinute);
        EXPECT_EQ(want.wSecond, end.wSecond);
        EXPECT_EQ(want.wMilliseconds, end.wMilliseconds);
    }
}

TEST(TimeDifference, EarlierEndWrapsAround)
{
    SYSTEMTIME start = MakeTime(2024, 1, 1, 0, 0, 1, 0);
    SYSTEMTIME end = MakeTime(2024, 1, 1, 0, 0, 0, 0);
    // One second too early gives 2^64 - 10000000. Callers that may pass times in the wrong order
    // have to compare them first.
    EXPECT_EQ(0ULL - Second, TimeDifference(start, end, nullptr));
}

// GetTime, FormatDate, FormatTime -------------------------------------------------

TEST(GetTime, SourceCopiedOrConverted)
{
    SYSTEMTIME source = MakeTime(2026, 6, 15, 12, 30, 0, 0);
    SYSTEMTIME out = {};
    EXPECT_EQ(1, GetTime(&out, &source, 1, 0));   // no conversion: utc does not matter
    EXPECT_EQ(0, memcmp(&source, &out, sizeof(out)));

    SYSTEMTIME local = {};
    ASSERT_EQ(1, GetTime(&local, &source, 0, 1));
    // FileTimeToLocalFileTime applies the offset in force now, not the one valid on the given
    // date. The expected value takes that route too; a date-aware conversion could differ by an
    // hour when daylight saving changes in between.
    SYSTEMTIME expected = {};
    FILETIME universal, localFile;
    ASSERT_TRUE(SystemTimeToFileTime(&source, &universal));
    ASSERT_TRUE(FileTimeToLocalFileTime(&universal, &localFile));
    ASSERT_TRUE(FileTimeToSystemTime(&localFile, &expected));
    EXPECT_EQ(expected.wHour, local.wHour);
    EXPECT_EQ(expected.wMinute, local.wMinute);
    EXPECT_EQ(expected.wDay, local.wDay);

    // A reading that cannot be converted leaves `out` alone.
    SYSTEMTIME invalid = MakeTime(2026, 13, 40, 0, 0, 0, 0);
    SYSTEMTIME untouched = MakeTime(1999, 9, 9, 9, 9, 9, 9);
    SYSTEMTIME kept = untouched;
    EXPECT_EQ(0, GetTime(&kept, &invalid, 0, 1));
    EXPECT_EQ(0, memcmp(&untouched, &kept, sizeof(kept)));
}

TEST(FormatDate, FollowsUserLocaleWithinCapacity)
{
    SYSTEMTIME time = MakeTime(2026, 12, 17, 9, 5, 7, 0);
    wchar_t expected[100];
    ASSERT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &time, nullptr, expected, 100), 0);
    WideString date;
    EXPECT_EQ(1, FormatDate(date, DATE_SHORTDATE, &time, 0));
    EXPECT_STREQ(expected, date.Str());
    EXPECT_EQ(static_cast<int>(wcslen(expected)), date.Length());

    ASSERT_GT(GetTimeFormatW(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &time, nullptr, expected, 100), 0);
    WideString clock;
    EXPECT_EQ(1, FormatTime(clock, TIME_NOSECONDS, &time, 0));
    EXPECT_STREQ(expected, clock.Str());
    EXPECT_EQ(static_cast<int>(wcslen(expected)), clock.Length());

    // The string is not grown: too small a capacity fails and leaves it empty.
    WideString tiny(3);
    // The old text makes the failure visible: after the call it must be gone, not kept.
    tiny.Assign(L"xy");
    EXPECT_EQ(0, FormatDate(tiny, DATE_SHORTDATE, &time, 0));
    EXPECT_EQ(0, tiny.Length());
    EXPECT_EQ(3u, tiny.Capacity());
}

TEST(TickCount64, NeverRunsBackwards)
{
    unsigned long long first = TickCount64();
    Sleep(20);
    unsigned long long second = TickCount64();
    // The tick count moves in coarse steps, so equal readings are accepted and only a step back
    // fails.
    EXPECT_GE(second, first);
    EXPECT_GT(first, 0ULL);
}
