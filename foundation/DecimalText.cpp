#include "foundation/DecimalText.h"

#include <wctype.h>

namespace
{

struct Number
{
    unsigned long long magnitude;   // at most the largest value asked for
    bool negative;                  // a "-" came before the digits
    bool beyond;                    // the digits said more than the largest value
};

// One number at `text`; the character behind it, or null when there are no
// digits.
const wchar_t* ReadNumber(const wchar_t* text, unsigned long long largest, Number& number)
{
    while (iswspace(*text))
        ++text;
    number.negative = *text == L'-';
    if (*text == L'-' || *text == L'+')
        ++text;
    if (*text < L'0' || *text > L'9')
        return nullptr;
    number.magnitude = 0;
    number.beyond = false;
    for (; *text >= L'0' && *text <= L'9'; ++text)
    {
        const unsigned int digit = static_cast<unsigned int>(*text - L'0');
        if (number.beyond || number.magnitude > (largest - digit) / 10)
        {
            number.magnitude = largest;
            number.beyond = true;
        }
        else
            number.magnitude = number.magnitude * 10 + digit;
    }
    return text;
}

}   // namespace

int ReadDecimal(const wchar_t* text, unsigned long long& value)
{
    Number number = {};
    if (!text || !ReadNumber(text, ~0ULL, number))
        return 0;
    value = number.negative && !number.beyond ? 0 - number.magnitude : number.magnitude;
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
        Number number = {};
        text = ReadNumber(text, 0xFFFFFFFFULL, number);
        if (!text)
            break;
        const unsigned int value = static_cast<unsigned int>(number.magnitude);
        values[read++] = number.negative ? 0 - value : value;
    }
    return read;
}
