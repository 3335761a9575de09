/*
 * Reads and writes named numbers and texts through one of three back-ends: registry, INI file or
 * XML document. Open records the choice and the paths, and every read or write then switches on
 * ActiveBackend and builds its location from the key path and the section. Registry and INI calls
 * go straight to their helpers, whereas XML writes alter the document in memory and set
 * documentChanged. Close looks at that mark and saves the document, so XML changes reach the disk
 * only there.
 */
#include "store/SettingsStore.h"

#include <wchar.h>

#include "foundation/FileSystem.h"
#include "foundation/PathName.h"
#include "foundation/VersionInfo.h"

namespace
{
const wchar_t DefaultIniSection[] = L"Settings";
}

SettingsStore::SettingsStore() : backend(0), rootKey(nullptr), documentChanged(0) {}

// The result of Close is lost here. A caller that must know whether the XML file was written has
// to call Close itself beforehand.
SettingsStore::~SettingsStore()
{
    Close();
}

// Reduces the bits to one back-end in a fixed order: 6 (INI and XML) gives INI, 5 (registry and
// XML) gives the registry. 0 means none; reads then return defaults and writes return 0.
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

int SettingsStore::Open(unsigned int newBackend, HKEY newRootKey, const wchar_t* newKeyPath, const wchar_t* newFilePath)
{
    // Must come before the members are reset: closing may still save the previous XML document,
    // and for that it needs the old back-end and the old filePath.
    Close();
    backend = 0;
    rootKey = nullptr;
    keyPath.Reset();
    filePath.Reset();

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
        // A bare name such as "demo.ini" is placed in the program's folder, while
        // "C:\Config\demo.ini" is used as it stands.
        const unsigned int placement =
            filePath.FindChar(L'\\') >= 0 ? IniFile::PlaceAsGiven : IniFile::PlaceInProgramFolder;
        if (!ini.SetPath(filePath.Str(), placement))
        {
            backend = 0;
            return 0;
        }
    }
    else if (ActiveBackend() == SettingsInXml)
    {
        if (!OpenXml(newFilePath))
        {
            // The document is closed directly and not through the store's Close, so nothing is
            // saved and an existing file that did not load keeps its content.
            document.Close();
            backend = 0;
            return 0;
        }
    }
    return 1;
}

// For C:\Tools\Demo.exe with no path and no name given, the document element is named "Demo" and
// the file is C:\Tools\Demo.xml. On failure the members may be partly set; Open does the cleaning
// up.
int SettingsStore::OpenXml(const wchar_t* newFilePath)
{
    wchar_t modulePath[MAX_PATH];
    if (!GetModuleFilePath(nullptr, modulePath))
        return 0;
    // Points into modulePath, which therefore has to live as long as the name is used.
    wchar_t* programName = FileNamePart(modulePath);
    CutExtension(programName, 3);

    // The document element is named after the program unless told otherwise.
    if (keyPath.IsEmpty() && !keyPath.Assign(programName))
        return 0;
    if (newFilePath && newFilePath[0])
    {
        if (!filePath.Assign(newFilePath))
            return 0;
    }
    else
    {
        wchar_t folder[MAX_PATH];
        // The format puts no separator between the two parts, so the folder has to end with its
        // own backslash.
        if (!GetModuleFolder(nullptr, folder) || !filePath.Format(L"%s%s.xml", folder, programName))
            return 0;
    }

    documentChanged = 0;
    if (!document.Open(XmlNoValidation | XmlNoExternals))
        return 0;
    // Neither loading nor adding the declaration sets documentChanged. A store that is opened and
    // closed without a successful write therefore creates or rewrites no file.
    if (IsFile(filePath.Str()))
        return document.LoadFromFile(filePath.Str());
    // A new file starts with a declaration, so that any reader knows its
    // encoding; the file itself is written at Close.
    document.AddProcessingInstruction(L"xml", L"version=\"1.0\" encoding=\"UTF-8\"");
    return 1;
}

XmlNode SettingsStore::XmlValueNode(const wchar_t* section)
{
    WideString path;
    if (!ValuePath(section, path))
        return nullptr;
    return document.FindNode(path.Str());
}

// With a node the value goes directly below it, and the section is ignored. The caller's node
// remains the caller's, whereas the element looked up here is released here.
int SettingsStore::WriteXmlValue(const wchar_t* name, const wchar_t* text, const wchar_t* section, void* node)
{
    if (!name || !*name)
        return 0;
    int result;
    if (node)
        result = document.SetValue(static_cast<XmlNode>(node), name, text);
    else
    {
        XmlNode element = XmlValueNode(section);
        result = element && document.SetValue(element, name, text);
        XmlDocument::ReleaseNode(element);
    }
    // Marked only after a success, so a failed write alone does not cause the file to be saved.
    if (result)
        documentChanged = 1;
    return result;
}

int SettingsStore::SaveXml()
{
    // The new content goes into a file beside the old one, which it then
    // replaces in one step: a failed write leaves the old file as it was.
    WideString temporary;
    // With process 1234 the name is "Demo.xml.1234.tmp". The process number keeps two programs
    // from writing the same temporary file, and the shared folder keeps the move on one volume.
    if (!temporary.Format(L"%s.%lu.tmp", filePath.Str(), GetCurrentProcessId()))
        return 0;
    if (!document.SaveToFile(temporary.Str()))
    {
        DeleteFileW(temporary.Str());
        return 0;
    }
    // MOVEFILE_WRITE_THROUGH delays the return until the move has reached the disk.
    if (!MoveFileExW(temporary.Str(), filePath.Str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        DeleteFileW(temporary.Str());
        return 0;
    }
    return 1;
}

// With the key path "Demo" and the section "Window" this gives "Demo\Window", and with a null
// section just "Demo". The registry uses it as a key path, the XML back-end as a path of elements.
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
    case SettingsInXml:
    {
        // With a node the bare name is looked up below it. Otherwise the name is added to the
        // value path, as in "Demo\Window\Width".
        if (node)
            return document.GetInt64(name, defaultValue, static_cast<XmlNode>(node));
        WideString path;
        if (!ValuePath(section, path) || !path.Append(L"\\") || !path.Append(name ? name : L""))
            return defaultValue;
        return document.GetInt64(path.Str(), defaultValue);
    }
    default:
        return defaultValue;
    }
}

int SettingsStore::WriteNumber(const wchar_t* name, unsigned long long value, const wchar_t* section, void* node)
{
    switch (ActiveBackend())
    {
    case SettingsInRegistry:
    {
        WideString path;
        return ValuePath(section, path) && RegistryKey::WriteQwordValue(rootKey, path.Str(), name, value, 0);
    }
    case SettingsInIni:
        return ini.WriteQword(section ? section : DefaultIniSection, name, value);
    case SettingsInXml:
    {
        WideString text;
        // %I64u writes the value unsigned, so the largest one becomes 18446744073709551615.
        return text.Format(L"%I64u", value) && WriteXmlValue(name, text.Str(), section, node);
    }
    default:
        return 0;
    }
}

int SettingsStore::ReadText(const wchar_t* name, WideString& out, const wchar_t* defaultText, const wchar_t* section,
                            void* node)
{
    switch (ActiveBackend())
    {
    case SettingsInRegistry:
    {
        WideString path;
        if (ValuePath(section, path))
            return RegistryKey::ReadStringValue(rootKey, path.Str(), name, out, defaultText, 0);
        // Leaves the switch for the shared ending, which puts the default into `out` and answers
        // 0. The registry reaches it only when the path could not be built.
        break;
    }
    case SettingsInIni:
        ini.ReadString(section ? section : DefaultIniSection, name, out, defaultText);
        return 1;
    case SettingsInXml:
    {
        int found;
        if (node)
            found = document.GetValue(name, out, static_cast<XmlNode>(node));
        else
        {
            WideString path;
            found = ValuePath(section, path) && path.Append(L"\\") && path.Append(name ? name : L"")
                && document.GetValue(path.Str(), out);
        }
        if (found)
            return 1;
        break;
    }
    default:
        break;
    }
    out.Assign(defaultText ? defaultText : L"");
    return 0;
}

int SettingsStore::WriteText(const wchar_t* name, const wchar_t* text, const wchar_t* section, void* node)
{
    switch (ActiveBackend())
    {
    case SettingsInRegistry:
    {
        WideString path;
        return ValuePath(section, path) && RegistryKey::WriteStringValue(rootKey, path.Str(), name, text, 0);
    }
    case SettingsInIni:
        return ini.WriteString(section ? section : DefaultIniSection, name, text);
    case SettingsInXml:
        return WriteXmlValue(name, text ? text : L"", section, node);
    default:
        return 0;
    }
}

// Can be called repeatedly: after the first call the XML document is no longer open, so nothing is
// written twice.
int SettingsStore::Close()
{
    if (backend & SettingsInIni)
        ini.Release();
    int result = 1;
    if (ActiveBackend() == SettingsInXml && document.IsOpen())
    {
        // Saving has to precede document.Close, which ends access to the content. The document is
        // closed even when saving fails, so the unsaved changes cannot be written by another
        // Close.
        if (documentChanged)
            result = SaveXml();
        documentChanged = 0;
        document.Close();
    }
    return result;
}
