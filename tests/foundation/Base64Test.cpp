// Base64 as RFC 4648 defines it.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string.h>

#include "foundation/Base64.h"

TEST(Base64, EncodesAsRfc4648)
{
    struct Row
    {
        const char* bytes;
        const wchar_t* text;
    };
    // The test vectors of RFC 4648, section 10.
    const Row rows[] = {{"", L""},
                        {"f", L"Zg=="},
                        {"fo", L"Zm8="},
                        {"foo", L"Zm9v"},
                        {"foob", L"Zm9vYg=="},
                        {"fooba", L"Zm9vYmE="},
                        {"foobar", L"Zm9vYmFy"},
                        {"\xFF\xFE\xFD", L"//79"}};
    // The rows cover each padding: one byte left over gives "==", two give "=", none gives no
    // padding. The last row's bytes split into 63, 63, 59 and 61, which reach the slash and the
    // digits.
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.bytes);
        wchar_t* text = nullptr;
        ASSERT_EQ(1, Base64Encode(row.bytes, static_cast<unsigned int>(strlen(row.bytes)), &text));
        ASSERT_NE(nullptr, text);
        EXPECT_STREQ(row.text, text);
        // The encoder allocates the text, even for empty input, and the caller frees it.
        free(text);
    }
}
