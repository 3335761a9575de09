// IniFile: named texts and numbers in one INI file, through the Windows
// profile functions. Numbers are kept as unsigned decimal text ("%I64u").
// Until a path is set, reads give the default and writes fail (the profile
// functions would otherwise use the system's WIN.INI).
#pragma once

#include <windows.h>

#include "foundation/WideString.h"

class IniFile
{
public:
    // Where SetPath puts the file.
    enum Placement
    {
        PlaceAsGiven = 0,           // the name is the path
        PlaceInUserData = 1,        // local application data on Vista and later, else as 2
        PlaceInProgramFolder = 2,   // the program's folder
        PlaceInCurrentFolder = 3,   // the process's current folder
        PlaceInLocalAppData = 4,    // the user's local application data folder
    };

    IniFile();
    ~IniFile();

    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // path = the folder of `placement` (with a trailing backslash) + `name`.
    // 0 when the folder cannot be found or the placement is unknown; the path
    // is then empty.
    int SetPath(const wchar_t* name, unsigned int placement);
    const WideString& Path() const { return path; }

    // The text of `key` in `section` into `out`, `defaultText` (empty for
    // null) when it is missing. 0 only when `out` cannot take the text.
    int ReadString(const wchar_t* section, const wchar_t* key, WideString& out, const wchar_t* defaultText);
    // The number stored as decimal text, `defaultValue` when the key is
    // missing or its text does not read as exactly one number.
    unsigned long long ReadQword(const wchar_t* section, const wchar_t* key, unsigned long long defaultValue);
    int WriteString(const wchar_t* section, const wchar_t* key, const wchar_t* text);
    int WriteQword(const wchar_t* section, const wchar_t* key, unsigned long long value);
    // Frees the scratch buffers (they come back on the next use).
    void Release();

private:
    enum
    {
        NumberTextLength = 260
    };
    wchar_t* ScratchBuffer(wchar_t*& buffer);

    WideString path;
    wchar_t* readBuffer;    // a number's text as read from the file
    wchar_t* writeBuffer;   // a number formatted for writing
};
