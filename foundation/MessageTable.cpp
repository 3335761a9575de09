/*
 * Looks up texts in a module's string resources by id and language, and fills their inserts
 * through FormatMessageW. The language word is resolved at each lookup, then a fixed row of
 * fallback languages is tried; a text that cannot be found or formatted becomes "?". GetText
 * without a buffer and Format answer from the object's one result array, so their pointer's text
 * lasts only until the next call that writes there.
 */
#include "foundation/MessageTable.h"

#include "foundation/WideString.h"

#include <stdarg.h>
#include <string.h>
#include <wchar.h>

#include "foundation/OptionalApi.h"

namespace
{

const wchar_t missingText[] = L"?";

wchar_t* CopyMissing(wchar_t* out)
{
    wcscpy(out, missingText);
    return out;
}

}   // namespace

// The returned pointer refers to the module's own resource data: it is not freed and holds while
// the module stays loaded. `size` is written only on success.
const void* FindResourceWithFallback(HMODULE module, LPCWSTR type, UINT_PTR name, WORD language, DWORD* size)
{
    const WORD primary = static_cast<WORD>(language & 0x3FF);
    // For example, 0x0C07 is tried as it is, then as 0x0407 and 7, before the fixed languages.
    const WORD candidates[] = {
        language, static_cast<WORD>(primary | 0x400), primary, 1033, 2057, 1033, 9, 1031,
    };
    LPCWSTR resourceName = MAKEINTRESOURCEW(name & 0xFFFF);
    HRSRC found = nullptr;
    for (WORD candidate : candidates)
    {
        found = FindResourceExW(module, type, resourceName, candidate);
        if (found)
            break;
    }
    if (!found)
        return nullptr;

    const DWORD resourceSize = SizeofResource(module, found);
    if (resourceSize == 0)
        return nullptr;
    HGLOBAL loaded = LoadResource(module, found);
    if (!loaded)
        return nullptr;
    const void* data = LockResource(loaded);
    if (!data)
        return nullptr;
    if (size)
        *size = resourceSize;
    return data;
}

MessageTable::MessageTable()
{
    Init(nullptr);
}

void MessageTable::Init(HMODULE newModule)
{
    module = newModule ? newModule : GetModuleHandleW(nullptr);
    language = UserLocale;
    result[0] = 0;
}

WORD MessageTable::ResolveLanguage(WORD word)
{
    if (word == UserLocale)
    {
        WORD chosen = GetUserDefaultLangID();
        // A custom or unspecified locale has no primary language; its user
        // interface language tells more.
        if ((chosen & 0x3FF) == 0 && chosen >= 0x0C00)
        {
            OptionalApi functions;
            chosen = functions.GetUserDefaultUILanguage();
            // 9 is neutral English, which the lookup also tries as 0x0409.
            if ((chosen & 0x3FF) == 0)
                chosen = 9;
        }
        return chosen;
    }
    if (word == SystemLocale)
        return GetSystemDefaultLangID();
    if (word == SystemUILanguage)
    {
        OptionalApi functions;
        return functions.GetSystemDefaultUILanguage();
    }
    return word;
}

const wchar_t* MessageTable::GetText(UINT id, wchar_t* buffer)
{
    return GetTextForLanguage(id, buffer, language);
}

// A `buffer` from the caller must hold ResultLength characters, since longer texts are cut to that
// size including the terminator.
const wchar_t* MessageTable::GetTextForLanguage(UINT id, wchar_t* buffer, WORD word)
{
    wchar_t* out = buffer ? buffer : result;
    const WORD chosen = ResolveLanguage(word);

    DWORD size = 0;
    // Blocks are numbered from 1: id 100 is entry 4 of block 7.
    const WORD* entry =
        static_cast<const WORD*>(FindResourceWithFallback(module, RT_STRING, id / 16 + 1, chosen, &size));
    if (!entry)
        return CopyMissing(out);

    // A block holds 16 entries, each a length word followed by that many
    // characters.
    const WORD* end = entry + size / sizeof(WORD);
    const UINT wanted = id % 16;
    for (UINT index = 0; index < 16 && entry < end; ++index)
    {
        const UINT length = *entry++;
        // A length reaching past the block's end stops the walk before anything is read there.
        if (length > static_cast<UINT>(end - entry))
            break;
        if (index == wanted)
        {
            // Unused ids in a block have length 0, so an empty text counts as missing.
            if (length == 0)
                break;
            const UINT copied = length < ResultLength - 1 ? length : ResultLength - 1;
            memcpy(out, entry, copied * sizeof(wchar_t));
            out[copied] = 0;
            return out;
        }
        entry += length;
    }
    return CopyMissing(out);
}

const wchar_t* MessageTable::Format(UINT id, ...)
{
    // The template gets its own array because `result` receives the output.
    wchar_t text[ResultLength];
    GetTextForLanguage(id, text, language);

    va_list arguments;
    va_start(arguments, id);
    // The arguments must match the template's numbered inserts. Output too long for `result` makes
    // the call fail and gives "?".
    const DWORD written = FormatMessageW(FORMAT_MESSAGE_FROM_STRING, text, 0, 0, result, ResultLength, &arguments);
    va_end(arguments);
    if (written == 0)
        CopyMissing(result);
    return result;
}

int MessageTable::FormatInto(WideString& out, UINT id, ...)
{
    wchar_t text[ResultLength];
    GetTextForLanguage(id, text, language);

    wchar_t* formatted = nullptr;
    va_list arguments;
    va_start(arguments, id);
    // The system allocates this output, so ResultLength limits only the template; the block must
    // go back through LocalFree.
    const DWORD written = FormatMessageW(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, text, 0, 0,
                                         reinterpret_cast<wchar_t*>(&formatted), 0, &arguments);
    va_end(arguments);
    int stored = 0;
    if (written && formatted)
        stored = out.AssignN(formatted, static_cast<int>(written));
    else
        out.Assign(L"?");
    if (formatted)
        LocalFree(formatted);
    return stored;
}
