// Base64: the standard encoding of RFC 4648 ("=" padding, no line breaks).
#pragma once

// The Base64 text of `length` bytes as wide characters in a heap block of
// 4 * length + 8 bytes that the caller frees with free. 1 on success, 0 on
// failure (`out` then null).
int Base64Encode(const void* bytes, unsigned int length, wchar_t** out);
