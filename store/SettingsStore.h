// SettingsStore: a program's own settings, unsigned 64-bit numbers and texts,
// kept in a registry key, an INI file or an XML file. The registry keeps
// numbers as REG_QWORD, the INI and XML files as decimal text ("%I64u").
//
// The registry back-end opens and closes the key for every access, so values
// are in the registry at once and two stores on the same key do not get in
// each other's way. The INI back-end writes through the profile functions at
// once. The XML back-end keeps the document in memory and writes the file at
// Close: into a temporary file beside it, which then replaces the old file in
// one step. A file that exists but cannot be read as a document makes Open
// fail and is never overwritten.
#pragma once

#include <windows.h>

#include "store/IniFile.h"
#include "foundation/RegistryKey.h"
#include "foundation/WideString.h"
#include "store/XmlDocument.h"

// Back-ends of a settings store; when more than one bit is given, the
// registry comes before the INI file and the INI file before XML.
enum SettingsBackend
{
    SettingsInRegistry = 1,
    SettingsInIni = 2,
    SettingsInXml = 4,
};

class SettingsStore
{
public:
    static constexpr unsigned int SettingsInRegistry = ::SettingsInRegistry;
    static constexpr unsigned int SettingsInIni = ::SettingsInIni;
    static constexpr unsigned int SettingsInXml = ::SettingsInXml;

    SettingsStore();
    ~SettingsStore();

    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;

    // Chooses the back-end. Registry: values under `rootKey`\`keyPath`; the
    // key is not touched here. INI: `filePath`, or, when it is null or empty,
    // the program's file name with ".ini" instead of its extension; a path
    // without a backslash is put into the program's folder. XML: `filePath`,
    // or the program's file name with ".xml" in the program's folder; the
    // document element is named `keyPath` (the program's file name without
    // its extension when empty); an existing file is loaded. Returns 1, or 0
    // when the back-end cannot be used (for XML: no parser, or an existing
    // file that does not load; the store then has no back-end).
    int Open(unsigned int backend, HKEY rootKey, const wchar_t* keyPath, const wchar_t* filePath);

    // Values live in `keyPath`\`section` (registry) or in [`section`] (INI,
    // "Settings" when null). `node` is a document node to work below, used
    // only by the XML back-end (an XmlNode of the store's document).
    // The number, or `defaultValue` when it is missing or unreadable.
    unsigned long long ReadNumber(const wchar_t* name, unsigned long long defaultValue,
                                  const wchar_t* section = nullptr, void* node = nullptr);
    int WriteNumber(const wchar_t* name, unsigned long long value, const wchar_t* section = nullptr,
                    void* node = nullptr);
    // The text into `out`; `defaultText` (empty for null) when missing, with
    // the result 0 on the registry (the INI back-end always answers 1).
    int ReadText(const wchar_t* name, WideString& out, const wchar_t* defaultText, const wchar_t* section = nullptr,
                 void* node = nullptr);
    int WriteText(const wchar_t* name, const wchar_t* text, const wchar_t* section = nullptr, void* node = nullptr);

    // Releases what the back-end holds; the store stays usable. XML: writes
    // the document to the file when a value was written since Open, and
    // closes it; 0 when that write fails (the old file is then unchanged).
    // Otherwise 1.
    int Close();

    // The XML back-end's document, for callers that work below a node.
    XmlDocument& Document() { return document; }

private:
    unsigned int ActiveBackend() const;
    // keyPath, or keyPath\section, into `out`.
    int ValuePath(const wchar_t* section, WideString& out) const;
    int OpenXml(const wchar_t* newFilePath);
    // The element at the value path, created when missing; null on failure.
    XmlNode XmlValueNode(const wchar_t* section);
    int WriteXmlValue(const wchar_t* name, const wchar_t* text, const wchar_t* section, void* node);
    int SaveXml();

    unsigned int backend;
    IniFile ini;
    HKEY rootKey;
    WideString filePath;
    WideString keyPath;
    RegistryKey key;
    XmlDocument document;
    int documentChanged;   // a value was written since the file was loaded
};
