/*
 * Encodes bytes as padded Base64 text, three bytes to four characters, with a separate ending for
 * one or two bytes left over.
 */
#include "foundation/Base64.h"

#include <stdlib.h>

int Base64Encode(const void* bytes, unsigned int length, wchar_t** out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!out)
        return 0;
    *out = nullptr;
    // Null with length 0 is accepted and gives an empty string.
    if (!bytes && length)
        return 0;
    // With two-byte characters this holds 2 * length + 4 of them; one byte needs 5 (four and the
    // terminator) and gets 6.
    wchar_t* text = static_cast<wchar_t*>(malloc(4 * static_cast<size_t>(length) + 8));
    if (!text)
        return 0;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    size_t o = 0;
    unsigned int i = 0;
    for (; i + 3 <= length; i += 3)
    {
        // The bytes 4D 61 6E form 0x4D616E, which splits into 19, 22, 5, 46: "TWFu".
        unsigned int group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        text[o++] = alphabet[(group >> 18) & 63];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = alphabet[(group >> 6) & 63];
        text[o++] = alphabet[group & 63];
    }
    if (length - i == 1)
    {
        // The byte 4D alone gives "TQ==".
        unsigned int group = in[i] << 16;
        text[o++] = alphabet[(group >> 18) & 63];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = L'=';
        text[o++] = L'=';
    }
    else if (length - i == 2)
    {
        unsigned int group = (in[i] << 16) | (in[i + 1] << 8);
        text[o++] = alphabet[(group >> 18) & 63];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = alphabet[(group >> 6) & 63];
        text[o++] = L'=';
    }
    text[o] = 0;
    *out = text;
    return 1;
}
