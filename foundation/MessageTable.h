// MessageTable: the texts of a module's string table in the user's language,
// and the resource lookup with a fixed language fallback that the dialog
// loader shares.
#pragma once

#include <windows.h>

class WideString;

// Finds resource `name` (an integer id; only its low 16 bits are used) of
// `type` in `module`, trying `language`, its primary language with the default
// sublanguage, the primary language alone, then 1033, 2057, 1033, 9 and 1031.
// Returns the resource's read-only data (owned by the module) or null when no
// language has it or it is empty; `size` (optional) receives its size in bytes
// and is left unchanged on failure.
const void* FindResourceWithFallback(HMODULE module, LPCWSTR type, UINT_PTR name, WORD language, DWORD* size);

class MessageTable
{
public:
    enum
    {
        ResultLength = 600,      // characters of `result` and of caller buffers
        UserLocale = 0x0400,     // language word: the user's locale language
        SystemLocale = 0x0800,   // language word: the system's locale language
        SystemUILanguage = 0     // language word: the system's UI language
    };

    // Binds to the process's executable, language UserLocale.
    MessageTable();

    MessageTable(const MessageTable&) = delete;
    MessageTable& operator=(const MessageTable&) = delete;

    // Binds to `module` (null: the executable), language UserLocale.
    void Init(HMODULE module);

    // Text of string `id` in the table's language, copied into `buffer` (at
    // least 600 characters) or, when `buffer` is null, into `result`, which
    // the next call overwrites. A missing or empty string reads "?".
    const wchar_t* GetText(UINT id, wchar_t* buffer = nullptr);
    // The same with an explicit language word (resolved as `language` is).
    const wchar_t* GetTextForLanguage(UINT id, wchar_t* buffer, WORD language);
    // Text of string `id` formatted by FormatMessageW with the arguments
    // ("%1!u!" an unsigned 32-bit number, "%1" a wide string) into `result`.
    // A result that the formatter refuses (for example longer than 600
    // characters) reads "?".
    const wchar_t* Format(UINT id, ...);
    // The same into `out`, with no length limit (a long path as an insert
    // stays whole). 1/0; `out` reads "?" when the formatter fails.
    int FormatInto(WideString& out, UINT id, ...);

    // The language identifier that a language word stands for: UserLocale,
    // SystemLocale and SystemUILanguage are asked from the system, any other
    // value is returned as it is.
    static WORD ResolveLanguage(WORD language);

    HMODULE module;
    WORD language;
    wchar_t result[ResultLength];
};
