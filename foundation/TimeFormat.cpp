#include "foundation/TimeFormat.h"

#include <stdio.h>

#include "foundation/DynamicLibrary.h"

namespace
{
// 100-nanosecond intervals from 1601-01-01 to 1970-01-01.
const unsigned long long UnixEpochOffset = 116444736000000000ULL;
const unsigned long long IntervalsPerSecond = 10000000ULL;
const unsigned long long IntervalsPerDay = 86400ULL * IntervalsPerSecond;
const int DurationBufferLength = 260;

unsigned long long FileTimeValue(const FILETIME& time)
{
    // The high half is widened before the shift, since shifting a 32-bit DWORD by 32 bits is
    // undefined.
    return (static_cast<unsigned long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

FILETIME FileTimeFromValue(unsigned long long value)
{
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

// The SYSTEMTIME as a count of 100-nanosecond intervals; 0 when invalid.
int SystemTimeValue(const SYSTEMTIME& time, unsigned long long* value)
{
    FILETIME fileTime;
    if (!SystemTimeToFileTime(&time, &fileTime))
        return 0;
    *value = FileTimeValue(fileTime);
    return 1;
}

void CurrentTime(SYSTEMTIME* out, int utc)
{
    if (utc)
        GetSystemTime(out);
    else
        GetLocalTime(out);
}

// Works for GetDateFormatW and GetTimeFormatW alike because their parameter lists match. The
// buffer is not enlarged for a long result: a text that does not fit makes the system call fail,
// and the string is then emptied. RecalcLength must follow either way, since the text was written
// behind the string's back.
template <typename Formatter>
int FormatWithSystem(Formatter formatter, WideString& out, DWORD flags, const SYSTEMTIME* time, int utc)
{
    SYSTEMTIME now;
    if (!time)
    {
        CurrentTime(&now, utc);
        time = &now;
    }
    if (out.Capacity() == 0 && !out.Reset())
        return 0;
    int written = formatter(LOCALE_USER_DEFAULT, flags, time, nullptr, out.Str(), static_cast<int>(out.Capacity()));
    if (written == 0)
        out.Str()[0] = 0;
    out.RecalcLength();
    return written != 0;
}

// "H:mm:ss", "m:ss" or "s sec" under one day, total hours from one day on.
void FormatDurationByHand(WideString& out, unsigned long long duration, const SYSTEMTIME& calendar)
{
    // The calendar fields pick the shortest picture, so 5 minutes 9 seconds gives "5:09" and 9
    // seconds gives "9 sec". If the system call fails, control falls through to the counted form,
    // which would print "0:05:09".
    if (duration < IntervalsPerDay)
    {
        const wchar_t* picture = calendar.wHour != 0 ? L"H:mm:ss" : calendar.wMinute != 0 ? L"m:ss" : L"s 'sec'";
        wchar_t text[DurationBufferLength];
        if (GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &calendar, picture, text, DurationBufferLength))
        {
            out.Assign(text);
            return;
        }
    }
    // For 93789 seconds: 93789 / 3600 = 26 hours, 1563 % 60 = 3 minutes and 93789 % 60 = 9
    // seconds, giving "26:03:09". Even the largest 64-bit duration has few enough hours for an
    // unsigned int.
    unsigned long long seconds = duration / IntervalsPerSecond;
    out.Format(L"%u:%02u:%02u", static_cast<unsigned int>(seconds / 3600), static_cast<unsigned int>(seconds / 60 % 60),
               static_cast<unsigned int>(seconds % 60));
}
}   // namespace

wchar_t* FormatByteSize(unsigned long long size, wchar_t* buffer, int shortUnit, int precision)
{
    if (!buffer)
        return nullptr;
    struct Unit
    {
        int shift;   // the value in this unit is size >> shift
        const wchar_t* format;
    };
    static const Unit units[] = {
        {50, L"%.*f P%s"}, {40, L"%.*f T%s"}, {30, L"%.*f G%s"}, {20, L"%.*f M%s"}, {10, L"%.*f k%s"},
    };
    const int length = 64;
    const wchar_t* word = shortUnit == 1 ? L"B" : L"Byte";
    const Unit* chosen = nullptr;
    // Units are tried from large to small and the first match wins. A size of 3000000 fails the P,
    // T and G tests, then 3000000 >> 10 = 2929 exceeds 2048, so it prints as 2.86 M with precision
    // 2.
    for (const Unit& unit : units)
    {
        // Each test compares the value in the next lower unit with 2048.
        if ((size >> (unit.shift - 10)) > 2048)
        {
            chosen = &unit;
            break;
        }
    }
    if (chosen)
    {
        double value = static_cast<double>(size) * (1.0 / static_cast<double>(1ULL << chosen->shift));
        _snwprintf(buffer, length - 1, chosen->format, precision, value, word);
    }
    else
    {
        _snwprintf(buffer, length - 1, L"%I64u Byte", size);
    }
    // _snwprintf adds no terminator when the text fills the space it was given.
    buffer[length - 1] = 0;
    return buffer;
}

int GetTime(SYSTEMTIME* out, const SYSTEMTIME* source, int utc, int toLocal)
{
    if (!out)
        return 0;
    if (!source)
    {
        CurrentTime(out, utc);
        return 1;
    }
    if (toLocal != 1)
    {
        *out = *source;
        return 1;
    }
    // The conversion runs through locals so that `out` keeps its value if a step fails, and so
    // that `source` may be the same object as `out`. FileTimeToLocalFileTime applies the bias in
    // force now, not the one of the converted date.
    FILETIME universal, local;
    SYSTEMTIME converted;
    if (!SystemTimeToFileTime(source, &universal) || !FileTimeToLocalFileTime(&universal, &local)
        || !FileTimeToSystemTime(&local, &converted))
        return 0;
    *out = converted;
    return 1;
}

unsigned long long ToUnixTime(const SYSTEMTIME& time, int milliseconds)
{
    unsigned long long value;
    if (!SystemTimeValue(time, &value))
        return 0;
    // The subtraction is done in 100-nanosecond units before dividing, so a wrapped value for a
    // reading before 1970 is divided as a large unsigned number.
    return (value - UnixEpochOffset) / (milliseconds == 1 ? 10000ULL : IntervalsPerSecond);
}

int FormatDate(WideString& out, DWORD flags, const SYSTEMTIME* time, int utc)
{
    return FormatWithSystem(GetDateFormatW, out, flags, time, utc);
}

int FormatTime(WideString& out, DWORD flags, const SYSTEMTIME* time, int utc)
{
    return FormatWithSystem(GetTimeFormatW, out, flags, time, utc);
}

int FormatDuration(WideString& out, unsigned long long duration, const SYSTEMTIME* calendarDuration, int forceFallback,
                   const wchar_t* picture)
{
    if (forceFallback != 1)
    {
        // Looked up by name because systems before Windows Vista lack this export, and a static
        // import would keep the program from starting there. The library object stays in scope
        // until after the call.
        DynamicLibrary kernel32;
        typedef decltype(&::GetDurationFormatEx) GetDurationFormatExFunction;
        GetDurationFormatExFunction getDurationFormatEx = nullptr;
        if (kernel32.Load(L"kernel32.dll"))
            getDurationFormatEx = kernel32.GetFunction<GetDurationFormatExFunction>("GetDurationFormatEx");
        if (getDurationFormatEx)
        {
            // The calendar form counts days from 1, the system function from 0.
            SYSTEMTIME counted;
            const SYSTEMTIME* calendar = nullptr;
            if (calendarDuration)
            {
                // A duration of 26 hours arrives as 1601-01-02 02:00, and its day 2 becomes 1 full
                // day. The caller's structure is left alone because a copy is changed.
                counted = *calendarDuration;
                counted.wDay = static_cast<WORD>(counted.wDay - 1);
                calendar = &counted;
            }
            wchar_t text[DurationBufferLength];
            if (getDurationFormatEx(nullptr, 0, calendar, duration, picture, text, DurationBufferLength))
            {
                out.Assign(text);
                return 1;
            }
        }
    }

    SYSTEMTIME calendar;
    if (calendarDuration)
    {
        calendar = *calendarDuration;
        // The calendar form decides; its count is needed for the total hours.
        if (!SystemTimeValue(calendar, &duration))
            duration = 0;
    }
    else
    {
        FILETIME asFileTime = FileTimeFromValue(duration);
        // This fails for counts with the top bit set. Those are far longer than a day, so
        // FormatDurationByHand uses only the count and the placeholder date is not printed.
        if (!FileTimeToSystemTime(&asFileTime, &calendar))
        {
            ZeroMemory(&calendar, sizeof(calendar));
            calendar.wYear = 1601;
            calendar.wMonth = 1;
            calendar.wDay = 1;
        }
    }
    FormatDurationByHand(out, duration, calendar);
    return 1;
}

unsigned long long TimeDifference(const SYSTEMTIME& start, SYSTEMTIME& end, const SYSTEMTIME* startOverride)
{
    // A reading that cannot be converted keeps the 0 set here and thus counts as 1601-01-01.
    unsigned long long from = 0, to = 0;
    SystemTimeValue(startOverride ? *startOverride : start, &from);
    SystemTimeValue(end, &to);
    unsigned long long difference = to - from;
    FILETIME asFileTime = FileTimeFromValue(difference);
    SYSTEMTIME calendar;
    // `end` was read above before being replaced here. A difference with the top bit set has no
    // calendar form, and `end` then keeps its original reading.
    if (FileTimeToSystemTime(&asFileTime, &calendar))
        end = calendar;
    return difference;
}

unsigned long long TickCount64()
{
    typedef decltype(&::GetTickCount64) GetTickCount64Function;
    DynamicLibrary kernel32;
    if (kernel32.Load(L"kernel32.dll"))
    {
        GetTickCount64Function getTickCount64 = kernel32.GetFunction<GetTickCount64Function>("GetTickCount64");
        if (getTickCount64)
            return getTickCount64();
    }
    return GetTickCount();
}
