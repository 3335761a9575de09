#include "store/IniFile.h"

#include <stdlib.h>
#include <wchar.h>

#include "foundation/DecimalText.h"
#include "foundation/OsVersion.h"
#include "foundation/File.h"
#include "foundation/VersionInfo.h"

namespace
{
const int MaxReadAttempts = 6;
const int LocalAppDataFolder = 0x1C;   // CSIDL_LOCAL_APPDATA

// The folder of a placement, with its trailing backslash, into `folder`
// (MAX_PATH characters); empty for PlaceAsGiven.
int PlacementFolder(unsigned int placement, wchar_t* folder)
{
    folder[0] = 0;
    if (placement == IniFile::PlaceInUserData)
        placement = OsVersion::IsAtLeast(OsVersionBits::WindowsVista) ? IniFile::PlaceInLocalAppData
                                                                      : IniFile::PlaceInProgramFolder;
    switch (placement)
    {
    case IniFile::PlaceAsGiven:
        return 1;
    case IniFile::PlaceInProgramFolder:
        return GetModuleFolder(nullptr, folder);
    case IniFile::PlaceInCurrentFolder:
        if (!GetSpecialFolder(CurrentFolder, folder))
            return 0;
        break;
    case IniFile::PlaceInLocalAppData:
        if (!GetSpecialFolder(LocalAppDataFolder, folder))
            return 0;
        break;
    default:
        return 0;
    }
    if (wcslen(folder) + 1 >= MAX_PATH)
        return 0;
    AddBackslash(folder);
    return 1;
}
}

IniFile::IniFile() : readBuffer(nullptr), writeBuffer(nullptr) {}

IniFile::~IniFile()
{
    Release();
}

void IniFile::Release()
{
    free(readBuffer);
    readBuffer = nullptr;
    free(writeBuffer);
    writeBuffer = nullptr;
}

wchar_t* IniFile::ScratchBuffer(wchar_t*& buffer)
{
    if (!buffer)
        buffer = static_cast<wchar_t*>(malloc(NumberTextLength * sizeof(wchar_t)));
    return buffer;
}

int IniFile::SetPath(const wchar_t* name, unsigned int placement)
{
    wchar_t folder[MAX_PATH];
    if (!PlacementFolder(placement, folder))
    {
        path.Reset();
        return 0;
    }
    if (!path.Assign(folder) || !path.Append(name ? name : L""))
    {
        path.Reset();
        return 0;
    }
    return 1;
}

int IniFile::ReadString(const wchar_t* section, const wchar_t* key, WideString& out, const wchar_t* defaultText)
{
    if (!out.Str() && !out.Reset())
        return 0;
    const wchar_t* fallback = defaultText ? defaultText : L"";
    if (path.IsEmpty())
        return out.Assign(fallback);
    for (int attempt = 0; attempt < MaxReadAttempts; ++attempt)
    {
        const DWORD capacity = out.Capacity();
        const DWORD count = GetPrivateProfileStringW(section, key, fallback, out.Str(), capacity, path.Str());
        // A text that fills the buffer may have been cut: try again with twice the room.
        if (count != capacity - 1 || attempt + 1 == MaxReadAttempts)
            break;
        if (!out.Reset(capacity * 2))
            return 0;
    }
    out.RecalcLength();
    return 1;
}

unsigned long long IniFile::ReadQword(const wchar_t* section, const wchar_t* key, unsigned long long defaultValue)
{
    wchar_t* text = ScratchBuffer(readBuffer);
    if (!text || path.IsEmpty())
        return defaultValue;
    GetPrivateProfileStringW(section, key, nullptr, text, NumberTextLength, path.Str());
    unsigned long long value = 0;
    if (!ReadDecimal(text, value))
        return defaultValue;
    return value;
}

int IniFile::WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* text)
{
    if (path.IsEmpty())
        return 0;
    return WritePrivateProfileStringW(section, key, text, path.Str()) ? 1 : 0;
}

int IniFile::WriteQword(const wchar_t* section, const wchar_t* key, unsigned long long value)
{
    wchar_t* text = ScratchBuffer(writeBuffer);
    if (!text || path.IsEmpty())
        return 0;
    _snwprintf(text, NumberTextLength, L"%I64u", value);
    text[NumberTextLength - 1] = 0;
    return WritePrivateProfileStringW(section, key, text, path.Str()) ? 1 : 0;
}
