#include "foundation/VersionInfo.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "foundation/DecimalText.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/WideString.h"

namespace
{

const int pathLength = MAX_PATH;

// The two translations under which string values are looked up, in order.
const wchar_t* const stringBlocks[] = {
    L"\\StringFileInfo\\040704B0\\",
    L"\\StringFileInfo\\040904B0\\",
};

// Last-error text for callers that pass no buffer of their own. It belongs
// with the crash handler, which reports it, and moves there with it.
wchar_t lastErrorText[pathLength];

// The version block of one file, read in full; empty when the file has none
// (or when the version library cannot be loaded: it is not on the system's
// list of known libraries, so it is loaded from the system folder here).
class VersionBlock
{
public:
    explicit VersionBlock(const wchar_t* path)
        : version(), getFileVersionInfoSize(nullptr), getFileVersionInfo(nullptr), verQueryValue(nullptr), data(nullptr)
    {
        if (!path || !version.Load(L"version.dll"))
            return;
        getFileVersionInfoSize = version.GetFunction<GetFileVersionInfoSizeFunction>("GetFileVersionInfoSizeW");
        getFileVersionInfo = version.GetFunction<GetFileVersionInfoFunction>("GetFileVersionInfoW");
        verQueryValue = version.GetFunction<VerQueryValueFunction>("VerQueryValueW");
        if (!getFileVersionInfoSize || !getFileVersionInfo || !verQueryValue)
            return;
        DWORD handle = 0;
        const DWORD size = getFileVersionInfoSize(path, &handle);
        if (size == 0)
            return;
        data = calloc(size, 1);
        if (data && !getFileVersionInfo(path, 0, size, data))
        {
            free(data);
            data = nullptr;
        }
    }
    ~VersionBlock() { free(data); }

    // A copy would free the same memory twice.
    VersionBlock(const VersionBlock&) = delete;
    VersionBlock& operator=(const VersionBlock&) = delete;

    int IsValid() const { return data != nullptr; }

    // Pointer to the value at `subBlock` and its length (characters for
    // strings, bytes for binary values), or null.
    void* Query(const wchar_t* subBlock, UINT* length) const
    {
        void* value = nullptr;
        UINT valueLength = 0;
        if (!data || !verQueryValue(data, subBlock, &value, &valueLength) || !value)
            return nullptr;
        *length = valueLength;
        return value;
    }

    // String value `key` under the first translation that has it; the text
    // and its length without terminator, or null.
    const wchar_t* QueryString(const wchar_t* key, size_t* length) const
    {
        for (const wchar_t* block : stringBlocks)
        {
            wchar_t subBlock[pathLength];
            _snwprintf(subBlock, pathLength - 1, L"%s%s", block, key);
            // _snwprintf leaves the text unterminated when a long key fills the buffer.
            subBlock[pathLength - 1] = 0;
            UINT valueLength = 0;
            const wchar_t* value = static_cast<const wchar_t*>(Query(subBlock, &valueLength));
            if (value)
            {
                *length = wcsnlen(value, valueLength);
                return value;
            }
        }
        return nullptr;
    }

private:
    typedef decltype(&::GetFileVersionInfoSizeW) GetFileVersionInfoSizeFunction;
    typedef decltype(&::GetFileVersionInfoW) GetFileVersionInfoFunction;
    typedef decltype(&::VerQueryValueW) VerQueryValueFunction;

    DynamicLibrary version;
    GetFileVersionInfoSizeFunction getFileVersionInfoSize;
    GetFileVersionInfoFunction getFileVersionInfo;
    VerQueryValueFunction verQueryValue;
    void* data;
};

}   // namespace

int GetModuleFilePath(HMODULE module, wchar_t* out)
{
    const DWORD length = GetModuleFileNameW(module, out, pathLength);
    // When the path is too long, GetModuleFileNameW cuts it and returns the buffer size, so a
    // length of 260 means a cut path. The longest accepted path has 259 characters.
    if (length == 0 || length >= static_cast<DWORD>(pathLength))
    {
        out[0] = 0;
        return 0;
    }
    out[length] = 0;
    return 1;
}

int GetModuleFolder(HMODULE module, wchar_t* out)
{
    if (!GetModuleFilePath(module, out))
        return 0;
    wchar_t* lastSeparator = wcsrchr(out, L'\\');
    // Ending the text one position after the last backslash keeps that backslash: "C:\App\a.exe"
    // becomes "C:\App\".
    if (lastSeparator)
        lastSeparator[1] = 0;
    else
        out[0] = 0;
    return 1;
}

int GetFileVersion(const wchar_t* path, unsigned int* major, unsigned int* minor, WideString* text)
{
    VersionBlock block(path);
    if (!block.IsValid())
        return 0;

    size_t length = 0;
    const wchar_t* value = block.QueryString(L"FileVersion", &length);
    if (value)
    {
        // The number parser gets a terminated copy cut to 259 characters, while `text` below
        // receives the value at its full length.
        wchar_t copy[pathLength];
        const size_t copied = length < pathLength - 1 ? length : pathLength - 1;
        memcpy(copy, value, copied * sizeof(wchar_t));
        copy[copied] = 0;

        unsigned int parsed[2] = {0, 0};
        // Numbers that were not found leave the caller's values alone, so a version string with
        // only a major number keeps the caller's preset minor.
        const int count = ReadDecimals(copy, L'.', parsed, 2);
        if (count >= 1 && major)
            *major = parsed[0];
        if (count >= 2 && minor)
            *minor = parsed[1];
        if (text)
            text->AssignN(value, static_cast<int>(length));
        return 1;
    }

    UINT fixedLength = 0;
    const VS_FIXEDFILEINFO* fixed = static_cast<const VS_FIXEDFILEINFO*>(block.Query(L"\\", &fixedLength));
    if (fixed && fixedLength == sizeof(VS_FIXEDFILEINFO))
    {
        // The high word is the major and the low word the minor number: 0x00060001 gives 6 and 1,
        // hence "6.1".
        const unsigned int fixedMajor = HIWORD(fixed->dwFileVersionMS);
        const unsigned int fixedMinor = LOWORD(fixed->dwFileVersionMS);
        if (major)
            *major = fixedMajor;
        if (minor)
            *minor = fixedMinor;
        if (text)
            text->Format(L"%u.%u", fixedMajor, fixedMinor);
    }
    // Only a string value counts as success.
    return 0;
}

int GetModuleVersion(HMODULE module, WORD* word, WideString* text)
{
    // Presets that survive when no version can be read, since GetFileVersion then leaves its
    // outputs untouched.
    unsigned int major = 1;
    unsigned int minor = 1;
    int found = 0;
    wchar_t path[pathLength];
    if (GetModuleFilePath(module, path))
        found = GetFileVersion(path, &major, &minor, text);
    // Each part is cut to eight bits: 10.300 gives 0x0A00 | 0x2C = 0x0A2C.
    if (word)
        *word = static_cast<WORD>(((major & 0xFF) << 8) | (minor & 0xFF));
    return found;
}

const wchar_t* TitleWithVersion(const wchar_t* name, HMODULE module, wchar_t* out)
{
    // Callers without a buffer use the title at once.
    static wchar_t ownTitle[pathLength];
    wchar_t* target = out ? out : ownTitle;

    // The result of GetFileVersion is ignored below because numbers from the fixed file
    // information are usable even though it then returns 0. Version 2.5 of "App" becomes "App
    // [2.05]".
    unsigned int major = 1;
    unsigned int minor = 1;
    wchar_t path[pathLength];
    if (GetModuleFilePath(module, path))
        GetFileVersion(path, &major, &minor, nullptr);

    _snwprintf(target, pathLength - 1, L"%s [%u.%02u]", name ? name : L"", major, minor);
    target[pathLength - 1] = 0;
    return target;
}

int GetVersionString(wchar_t* out, const wchar_t* key, const wchar_t* path)
{
    // Declared at function level because `path` may point to it until the version block has been
    // read.
    wchar_t ownPath[pathLength];
    if (!path)
    {
        if (!GetModuleFilePath(nullptr, ownPath))
            return 0;
        path = ownPath;
    }
    if (!key)
        return 0;

    VersionBlock block(path);
    size_t length = 0;
    const wchar_t* value = block.QueryString(key, &length);
    if (!value)
        return 0;
    const size_t copied = length < pathLength - 1 ? length : pathLength - 1;
    memcpy(out, value, copied * sizeof(wchar_t));
    out[copied] = 0;
    return 1;
}

wchar_t* SystemErrorText(DWORD code, wchar_t* buffer)
{
    wchar_t* out = buffer ? buffer : lastErrorText;
    const DWORD language = 0x0400;
    // Inserts are ignored because no arguments are supplied for placeholders such as %1 in the
    // message.
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, language,
                                  out, pathLength, nullptr);
    if (length == 0)
    {
        // GetModuleHandleW only finds a library that is already loaded and takes no reference, so
        // nothing has to be released.
        HMODULE internet = GetModuleHandleW(L"wininet.dll");
        if (internet)
            length = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, internet, code,
                                    language, out, pathLength, nullptr);
    }
    if (length == 0)
    {
        out[0] = 0;
        return nullptr;
    }
    out[pathLength - 1] = 0;
    // System messages usually end in CR LF. Turning these into blanks first lets the trim remove
    // them; in the opposite order the line break would stop the trim and leave two blanks behind.
    NewlinesToBlanks(out);
    TrimTrailingBlanks(out);
    return out;
}
