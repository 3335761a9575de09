// ReportLine: one line of the crash report put together in a buffer the
// caller owns, without the run-time's formatting (which may lock or
// allocate) and without the heap. Text that does not fit is cut; the line
// end always fits.
#pragma once

#include <windows.h>

class ReportLine
{
public:
    // `room` bytes at `buffer`, at least 3.
    ReportLine(char* buffer, unsigned int room);

    ReportLine(const ReportLine&) = delete;
    ReportLine& operator=(const ReportLine&) = delete;

    ReportLine& Clear();
    ReportLine& Text(const char* text);
    // At most `width` characters of `text`, right-aligned in `width` blanks.
    ReportLine& Fitted(const char* text, unsigned int width);
    // Wide text converted to the ANSI code page.
    ReportLine& Wide(const wchar_t* text);
    // Upper-case hexadecimal with at least `digits` digits (zeros before).
    ReportLine& Hex(unsigned long long value, unsigned int digits = 1);
    // Decimal in at least `width` places: blanks before (zeros with
    // `zeros` 1), or blanks after with `left` 1.
    ReportLine& Decimal(unsigned long long value, unsigned int width = 0, int zeros = 0, int left = 0);
    // CR LF, room kept for it whatever came before.
    ReportLine& End();

    const char* Str() const { return buffer; }
    unsigned int Length() const { return length; }
    // Writes the line to `file`; 1 when every byte was written.
    int WriteTo(HANDLE file) const;

private:
    void Put(char ch);

    char* buffer;
    unsigned int room;
    unsigned int length;
};
