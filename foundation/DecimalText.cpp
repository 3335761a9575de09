#include "foundation/DecimalText.h"

#include <wctype.h>

namespace
{

// One number at `text` with at most `largest`; the character behind it, or
// null when there are no digits.
const wchar_t* ReadNumber(const wchar_t* text, unsigned long long largest, unsigned long long& value)
{
    while (iswspace(*text))
        ++text;
    const bool negative = *text == L'-';
    if (*text == L'-' || *text == L'+')
        ++text;
    if (*text < L'0' || *text > L'9')
        return nullptr;
    unsigned long long magnitude = 0;
    bool beyond = false;
    for (; *text >= L'0' && *text <= L'9'; ++text)
    {
        const unsigned int digit = static_cast<unsigned int>(*text - L'0');
        if (magnitude > (largest - digit) / 10)
            beyond = true;
        else
            magnitude = magnitude * 10 + digit;
    }
    if (beyond)
        value = largest;
    else
        value = negative ? (0 - magnitude) & largest : magnitude;
    return text;
}

}   // namespace

int ReadDecimal(const wchar_t* text, unsigned long long& value)
{
    unsigned long long number = 0;
    if (!text || !ReadNumber(text, ~0ULL, number))
        return 0;
    value = number;
    return 1;
}

int ReadDecimals(const wchar_t* text, wchar_t separator, unsigned int* values, int count)
{
    if (!text || !values)
        return 0;
    int read = 0;
    while (read < count)
    {
        if (read > 0)
        {
            if (!*text || *text != separator)
                break;
            ++text;
        }
        unsigned long long number = 0;
        text = ReadNumber(text, 0xFFFFFFFFULL, number);
        if (!text)
            break;
        values[read++] = static_cast<unsigned int>(number);
    }
    return read;
}
