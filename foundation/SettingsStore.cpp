#include "foundation/SettingsStore.h"

#include <wchar.h>

#include "foundation/VersionInfo.h"

namespace
{
const wchar_t DefaultIniSection[] = L"Settings";
}

SettingsStore::SettingsStore() : backend(0), rootKey(nullptr)
{
}

// Changes still held in the XML document are saved here, but the result is dropped. A caller that
// must know whether the save worked has to call Close itself first.
SettingsStore::~SettingsStore()
{
    Close();
}

// Reduces the bit set to the one back-end that serves values: 6 (INI and XML) gives 2, and 5
// (registry and XML) gives 1. Unknown bits alone give 0.
unsigned int SettingsStore::ActiveBackend() const
{
    if (backend & SettingsInRegistry)
        return SettingsInRegistry;
    if (backend & SettingsInIni)
        return SettingsInIni;
    if (backend & SettingsInXml)
        return SettingsInXml;
    return 0;
}

int SettingsStore::Open(unsigned int newBackend, HKEY newRootKey, const wchar_t* newKeyPath,
                        const wchar_t* newFilePath)
{
    Close();
    backend = 0;
    rootKey = nullptr;
    keyPath.Reset();
    filePath.Reset();

    // The XML back-end needs the XML document, which this store cannot use yet.
    if (newBackend & SettingsInXml)
        return 0;

    backend = newBackend;
    rootKey = newRootKey;
    if (!keyPath.Assign(newKeyPath ? newKeyPath : L""))
    {
        backend = 0;
        return 0;
    }

    if (backend & SettingsInIni)
    {
        if (newFilePath && newFilePath[0])
        {
            if (!filePath.Assign(newFilePath))
            {
                backend = 0;
                return 0;
            }
        }
        else
        {
            // The program's file name with ".ini" in place of its extension.
            wchar_t modulePath[MAX_PATH];
            if (!GetModuleFilePath(nullptr, modulePath))
            {
                backend = 0;
                return 0;
            }
            wchar_t* name = FileNamePart(modulePath);
            CutExtension(name, 3);
            if (!filePath.Assign(name) || !filePath.Append(L".ini"))
            {
                backend = 0;
                return 0;
            }
        }
        const unsigned int placement =
            filePath.FindChar(L'\\') >= 0 ? IniFile::PlaceAsGiven : IniFile::PlaceInProgramFolder;
        if (!ini.SetPath(filePath.Str(), placement))
        {
            backend = 0;
            return 0;
        }
    }
    return 1;
}

// With the key path "App", a null section gives "App" and the section "View" gives "App\View". The
// same text serves as a registry path and as an XML path.
int SettingsStore::ValuePath(const wchar_t* section, WideString& out) const
{
    if (section)
        return out.Format(L"%s\\%s", keyPath.Str(), section);
    return out.Assign(keyPath);
}

unsigned long long SettingsStore::ReadNumber(const wchar_t* name, unsigned long long defaultValue,
                                             const wchar_t* section, void* node)
{
    switch (ActiveBackend())
    {
    case SettingsInRegistry:
    {
        WideString path;
        if (!ValuePath(section, path))
            return defaultValue;
        return RegistryKey::ReadQwordValue(rootKey, path.Str(), name, defaultValue, 0);
    }
    case SettingsInIni:
        return ini.ReadQword(section ? section : DefaultIniSection, name, defaultValue);
    default:
        return defaultValue;
    }
}

int SettingsStore::WriteNumber(const wchar_t* name, unsigned long long value,
                               const wchar_t* section, void* node)
{
    switch (ActiveBackend())
    {
    case SettingsInRegistry:
    {
        WideString path;
        return ValuePath(section, path)
            && RegistryKey::WriteQwordValue(rootKey, path.Str(), name, value, 0);
    }
    case SettingsInIni:
        return ini.WriteQword(section ? section : DefaultIniSection, name, value);
    default:
        return 0;
    }
}

int SettingsStore::ReadText(const wchar_t* name, WideString& out, const wchar_t* defaultText,
                            const wchar_t* section, void* node)
{
    switch (ActiveBackend())
    {
    case SettingsInRegistry:
    {
        WideString path;
        if (ValuePath(section, path))
            return RegistryKey::ReadStringValue(rootKey, path.Str(), name, out, defaultText, 0);
        break;
    }
    case SettingsInIni:
        ini.ReadString(section ? section : DefaultIniSection, name, out, defaultText);
        return 1;
    default:
        break;
    }
    out.Assign(defaultText ? defaultText : L"");
    return 0;
}

int SettingsStore::WriteText(const wchar_t* name, const wchar_t* text, const wchar_t* section,
                             void* node)
{
    switch (ActiveBackend())
    {
    case SettingsInRegistry:
    {
        WideString path;
        return ValuePath(section, path)
            && RegistryKey::WriteStringValue(rootKey, path.Str(), name, text, 0);
    }
    case SettingsInIni:
        return ini.WriteString(section ? section : DefaultIniSection, name, text);
    default:
        return 0;
    }
}

int SettingsStore::Close()
{
    if (backend & SettingsInIni)
        ini.Release();
    return 1;
}
