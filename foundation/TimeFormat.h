// TimeFormat: byte counts, clock readings and durations as text or numbers.
// Dates and times follow the user's regional settings (LOCALE_USER_DEFAULT).
#pragma once

#include <windows.h>

#include "foundation/WideString.h"

// Byte count with a binary unit: "2.0 kByte", "2.0 MB", "2048 Byte". A unit is
// used once the value in it exceeds 2 (2048 bytes still print as bytes); each
// unit is 1024 times the one below. `shortUnit` 1 gives "B" instead of "Byte"
// (plain byte counts always say "Byte"); `precision` is the number of digits
// after the decimal point. `buffer` must hold 64 characters. Returns `buffer`,
// or null without a buffer.
wchar_t* FormatByteSize(unsigned long long size, wchar_t* buffer, int shortUnit, int precision);

// Fills `out`. With `source`: converted from UTC to local time when `toLocal`
// is 1, else copied. Without: the current UTC time when `utc` is nonzero, else
// the local time. Returns 1, or 0 when the conversion fails (`out` is then
// left unchanged).
int GetTime(SYSTEMTIME* out, const SYSTEMTIME* source, int utc, int toLocal);

// Seconds (or, with `milliseconds` 1, milliseconds) since 1970-01-01 00:00 of
// the wall-clock reading `time`; no time zone is applied. Readings before
// 1970 wrap around as unsigned numbers; an invalid reading gives 0.
unsigned long long ToUnixTime(const SYSTEMTIME& time, int milliseconds);

// The date (GetDateFormatW) or time (GetTimeFormatW) of `time`, or of now
// (local, or UTC when `utc` is nonzero) when `time` is null, into `out`
// within its current capacity. Returns 1, or 0 when the system call fails
// (`out` is then empty).
int FormatDate(WideString& out, DWORD flags, const SYSTEMTIME* time, int utc);
int FormatTime(WideString& out, DWORD flags, const SYSTEMTIME* time, int utc);

// A duration as text: GetDurationFormatEx where the system has it (unless
// `forceFallback` is 1), else "H:mm:ss", "m:ss" or "s sec" under one day and
// total hours "26:03:09" from one day on. `duration` counts 100-nanosecond
// intervals; `calendarDuration`, when given, is used instead of it (the
// FILETIME-to-SYSTEMTIME form: 1601-01-01 plus the duration). `picture` is a
// GetDurationFormatEx picture or null for the locale's default. Returns 1.
int FormatDuration(WideString& out, unsigned long long duration, const SYSTEMTIME* calendarDuration, int forceFallback,
                   const wchar_t* picture);

// `end` minus (`startOverride` if given, else `start`) in 100-nanosecond
// intervals, as an unsigned number (an earlier `end` wraps around). `end` is
// overwritten with the calendar form of the difference.
unsigned long long TimeDifference(const SYSTEMTIME& start, SYSTEMTIME& end, const SYSTEMTIME* startOverride);

// Milliseconds since the system started: GetTickCount64 where present, else
// GetTickCount zero-extended (which wraps after about 49.7 days).
unsigned long long TickCount64();
