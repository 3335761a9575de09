/*
 * Builds one line in the caller's buffer and writes it out with a single WriteFile. The appending
 * methods hold `length` to at most room - 3, so End can add CR LF and the terminator however full
 * the line is. The text is terminated after every call and can be used at any point. After End,
 * Clear starts the next line.
 */
#include "diagnostics/ReportLine.h"

ReportLine::ReportLine(char* out, unsigned int size) : buffer(out), room(size), length(0)
{
    buffer[0] = 0;
}

ReportLine& ReportLine::Clear()
{
    length = 0;
    buffer[0] = 0;
    return *this;
}

void ReportLine::Put(char ch)
{
    // Two bytes stay free for the line end, one for the terminator.
    if (length + 3 < room)
    {
        buffer[length++] = ch;
        buffer[length] = 0;
    }
}

ReportLine& ReportLine::Text(const char* text)
{
    for (; text && *text; ++text)
        Put(*text);
    return *this;
}

ReportLine& ReportLine::Fitted(const char* text, unsigned int width)
{
    unsigned int count = 0;
    // Of a text that is too long the start is kept; "ab" with width 5 comes out as three blanks
    // and "ab".
    while (text && text[count] && count < width)
        ++count;
    for (unsigned int i = count; i < width; ++i)
        Put(' ');
    for (unsigned int i = 0; i < count; ++i)
        Put(text[i]);
    return *this;
}

ReportLine& ReportLine::Wide(const wchar_t* text)
{
    if (!text || !*text || length + 3 >= room)
        return *this;
    // Converted straight into the free room; a text that does not fit is
    // converted piece by piece so that what fits is kept.
    int free = static_cast<int>(room - 3 - length);
    // `free` leaves out the terminator, hence free + 1; the count that comes back includes it,
    // hence written - 1.
    int written = WideCharToMultiByte(CP_ACP, 0, text, -1, buffer + length, free + 1, nullptr, nullptr);
    if (written > 0)
    {
        length += static_cast<unsigned int>(written - 1);
        buffer[length] = 0;
        return *this;
    }
    for (; *text && length + 3 < room; ++text)
    {
        char piece[8];
        int count = WideCharToMultiByte(CP_ACP, 0, text, 1, piece, sizeof piece, nullptr, nullptr);
        for (int i = 0; i < count; ++i)
            Put(piece[i]);
    }
    // The failed conversion may have left bytes behind `length`; this ends the text there again.
    buffer[length] = 0;
    return *this;
}

ReportLine& ReportLine::Hex(unsigned long long value, unsigned int digits)
{
    char reversed[20];
    unsigned int count = 0;
    // Digits come out lowest first and are put in reverse. The do loop gives 0 one digit; 0x1A
    // with `digits` 4 becomes 001A.
    do
    {
        reversed[count++] = "0123456789ABCDEF"[value & 0xF];
        value >>= 4;
    } while (value && count < sizeof reversed);
    for (unsigned int i = count; i < digits && i < 32; ++i)
        Put('0');
    while (count)
        Put(reversed[--count]);
    return *this;
}

ReportLine& ReportLine::Decimal(unsigned long long value, unsigned int width, int zeros, int left)
{
    char reversed[24];
    unsigned int count = 0;
    do
    {
        reversed[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value && count < sizeof reversed);
    unsigned int digits = count;
    if (!left)
    {
        for (unsigned int i = digits; i < width && i < 64; ++i)
            Put(zeros ? '0' : ' ');
    }
    while (count)
        Put(reversed[--count]);
    if (left)
    {
        for (unsigned int i = digits; i < width && i < 64; ++i)
            Put(' ');
    }
    return *this;
}

ReportLine& ReportLine::End()
{
    // True only when End has already run on a nearly full line; stepping back keeps this line end
    // inside the buffer.
    if (length + 3 > room)
        length = room - 3;
    buffer[length++] = '\r';
    buffer[length++] = '\n';
    buffer[length] = 0;
    return *this;
}

int ReportLine::WriteTo(HANDLE file) const
{
    if (!length)
        return 1;
    DWORD written = 0;
    return WriteFile(file, buffer, length, &written, nullptr) && written == length ? 1 : 0;
}
