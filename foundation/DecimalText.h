// DecimalText: unsigned decimal numbers read from text the way the C
// library's "%u" scanning reads them, without its formatted-input machinery.
#pragma once

// Each number: leading white space (as iswspace) is skipped, then an optional
// "+" or "-", then one or more of the digits "0" to "9"; reading stops at the
// first other character. A "-" gives the negated value wrapped to the type
// ("-1" reads as the largest value), as "%u" does.

// One 64-bit number ("%I64u"); a magnitude beyond 64 bits reads as the
// largest value, whatever the sign. 1 with `value` set; 0 (no digits, or
// null text) with `value` left unchanged.
int ReadDecimal(const wchar_t* text, unsigned long long& value);

// Up to `count` 32-bit numbers, each after the first preceded directly by
// `separator` (L'.' reads "%u.%u"); a magnitude beyond 32 bits counts as the
// largest value before any "-" applies ("-4294967296" reads as 1). Returns
// how many were read before the first mismatch; the values after them are
// left unchanged.
int ReadDecimals(const wchar_t* text, wchar_t separator, unsigned int* values, int count);
