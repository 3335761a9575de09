/*
 * Splits paths and names and judges whether a name can be used for a file. The part finders return
 * pointers into the caller's text instead of copies, while the cutters shorten it in place by
 * writing a terminator. ExtensionPart and UrlExtensionPart share FindExtensionDot and differ in
 * where the text ends. IsPlainFileName finishes with IsDeviceName, whereas JoinPath has its own,
 * narrower check of the name.
 */
#include "foundation/PathName.h"

#include <wchar.h>

namespace
{
inline bool IsSeparator(wchar_t ch)
{
    return ch == L'\\' || ch == L'/';
}
}

int CutExtension(wchar_t* text, int maxLength)
{
    if (!text)
        return 0;
    wchar_t* dot = wcsrchr(text, L'.');
    // The cast keeps the comparison signed, so a negative limit cuts nothing. With limit 3,
    // "a.jpg" becomes "a" and "a.jpeg" stays.
    if (!dot || static_cast<long long>(wcslen(dot + 1)) > maxLength)
        return 0;
    *dot = 0;
    return 1;
}

const wchar_t* FileNamePart(const wchar_t* path)
{
    if (!path)
        return nullptr;
    const wchar_t* name = path;
    for (const wchar_t* p = path; *p; ++p)
    {
        // A trailing separator starts no new name: "C:\dir\" gives "dir\", not an empty text.
        if (IsSeparator(*p) && p[1])
            name = p + 1;
    }
    return name;
}

wchar_t* FileNamePart(wchar_t* path)
{
    return const_cast<wchar_t*>(FileNamePart(static_cast<const wchar_t*>(path)));
}

namespace
{
// Position of the extension's dot in text[0 .. end), or null.
const wchar_t* FindExtensionDot(const wchar_t* text, const wchar_t* end)
{
    // A blank or separator discards the dot found so far: "a.b c" has no extension, "a.b c.txt"
    // has ".txt".
    const wchar_t* dot = nullptr;
    for (const wchar_t* p = text; p < end && *p; ++p)
    {
        if (*p == L'.')
            dot = p;
        else if (*p == L' ' || IsSeparator(*p))
            dot = nullptr;
    }
    return dot;
}
}

const wchar_t* ExtensionPart(const wchar_t* name)
{
    if (!name)
        return nullptr;
    const wchar_t* end = name + wcslen(name);
    const wchar_t* dot = FindExtensionDot(name, end);
    return dot ? dot : end;
}

wchar_t* ExtensionPart(wchar_t* name)
{
    return const_cast<wchar_t*>(ExtensionPart(static_cast<const wchar_t*>(name)));
}

int UrlExtensionPart(const wchar_t* url, WideString& out)
{
    if (!url)
        return out.Assign(static_cast<const wchar_t*>(nullptr));
    const wchar_t* end = wcschr(url, L'?');
    if (!end)
        end = url + wcslen(url);
    const wchar_t* dot = FindExtensionDot(url, end);
    if (!dot)
        return out.Assign(static_cast<const wchar_t*>(nullptr));
    return out.AssignN(dot, static_cast<int>(end - dot));
}

int RemoveLastPathPart(wchar_t* path)
{
    if (!path)
        return 0;
    wchar_t* p = path;
    while (IsSeparator(*p))
        ++p;
    // Without a later separator the cut stays at the start and empties the text: "name" becomes ""
    // and the result is 1.
    wchar_t* cut = path;
    for (; *p; ++p)
    {
        if (IsSeparator(*p))
            cut = p;
        else if (*p == L':')
        {
            // For "C:\dir" the cut moves behind the root's separator, leaving "C:\"; for "C:\" it
            // lands on the terminator and nothing is cut. "C:dir" has no cut point unless a
            // separator follows.
            if (IsSeparator(p[1]))
            {
                ++p;
                cut = p + 1;
            }
            else
                cut = nullptr;
        }
    }
    if (!cut || !*cut)
        return 0;
    *cut = 0;
    return 1;
}

int IsDeviceName(const wchar_t* name)
{
    static const wchar_t* const devices[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
    // The part before the first dot (and any blanks before it) is what Win32 judges.
    wchar_t base[16];
    int length = 0;
    for (; name[length] && name[length] != L'.' && length < 15; ++length)
        base[length] = name[length];
    // The part is longer than the 15 characters the buffer holds beside its terminator, so it is
    // not taken for a device.
    if (name[length] && name[length] != L'.')
        return 0;
    while (length > 0 && base[length - 1] == L' ')
        --length;
    base[length] = 0;
    for (const wchar_t* device : devices)
        if (CompareTextNoCase(base, device) == 0)
            return 1;
    if (length == 4)
    {
        wchar_t number = base[3];
        base[3] = 0;
        if ((CompareTextNoCase(base, L"COM") == 0 || CompareTextNoCase(base, L"LPT") == 0)
            && ((number >= L'0' && number <= L'9') || number == 0xB9 || number == 0xB2 || number == 0xB3))
            return 1;
    }
    return 0;
}

int IsPlainFileName(const wchar_t* name, int maxLength)
{
    if (!name || !*name)
        return 0;
    int length = 0;
    for (const wchar_t* p = name; *p; ++p, ++length)
    {
        wchar_t c = *p;
        if (c < 32 || c == 0x7F || wcschr(L"\\/:*?\"<>|", c))
            return 0;
        // Checked before each character is counted, so exactly `maxLength` characters still pass.
        if (length >= maxLength)
            return 0;
    }
    if (wcsstr(name, L".."))
        return 0;
    wchar_t last = name[length - 1];
    if (last == L'.' || last == L' ')
        return 0;
    return !IsDeviceName(name);
}

int HoldsReservedCharacter(const wchar_t* name)
{
    if (!name)
        return 0;
    for (const wchar_t* p = name; *p; ++p)
    {
        if (*p < 32 || wcschr(L"\\/:*?\"<>|", *p))
            return 1;
    }
    return 0;
}

int JoinPath(WideString& out, const wchar_t* folder, const wchar_t* name)
{
    if (!folder || !name || !name[0] || wcschr(name, L'\\') || wcschr(name, L'/')
        || (name[0] == L'.' && (!name[1] || (name[1] == L'.' && !name[2]))))
    {
        SetLastError(ERROR_INVALID_NAME);
        return 0;
    }
    // An empty folder gets no separator, so the result stays a relative name instead of a path
    // from the root.
    return out.Assign(folder) && (!out.Length() || out.EnsureTrailingChar(L'\\')) && out.Append(name);
}
