// RegistryKey: owner of one open registry key with typed reads and writes,
// and one-shot helpers that open or create a key for a single access.
//
// Operations answer 1/0; GetLastError tells why: on 0 the last error is the
// registry's status (ERROR_FILE_NOT_FOUND for a missing key or value,
// ERROR_MORE_DATA for a value too long for the room, ERROR_INVALID_HANDLE
// for a key that is not open). The registry functions themselves do not set
// it.
#pragma once

#include <windows.h>

class WideString;

class RegistryKey
{
public:
    // Registry view flags accepted by the opening operations.
    enum
    {
        View64 = KEY_WOW64_64KEY,   // 0x100
        View32 = KEY_WOW64_32KEY,   // 0x200
    };

    RegistryKey();
    ~RegistryKey();

    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;

    // The view flags as they are applied: both are dropped unless the process
    // is a 32-bit process under WOW64. Other bits pass unchanged.
    static REGSAM FilterViewFlags(REGSAM viewFlags);

    // Opens `subkey` for reading (KEY_READ plus the filtered view flags). Any
    // key held before is closed first.
    int Open(HKEY root, const wchar_t* subkey, REGSAM viewFlags = 0);
    // Creates `subkey`, or opens it if it exists, for full access.
    int Create(HKEY root, const wchar_t* subkey, REGSAM viewFlags = 0);
    // 1 when closed (also for a key that was not open); 0 if the system
    // refuses, and the handle is then kept.
    int Close();
    int IsOpen() const { return key != nullptr; }
    HKEY Handle() const { return key; }
    // Closes what is held, then takes over the open key `owned`.
    void Attach(HKEY owned);
    // Gives up the key without closing it and returns it.
    HKEY Detach();

    // Reads up to 8 bytes of a value of any type; a REG_DWORD gives its value
    // to both, ReadDword hands back the low 32 bits. Values longer than 8
    // bytes fail. `value` is left unchanged on failure.
    int ReadDword(const wchar_t* name, DWORD& value);
    int ReadQword(const wchar_t* name, unsigned long long& value);
    // Reads a text into `out`, growing it as needed. A multi-string value
    // reads as one text with U+0001 after each item.
    int ReadString(const wchar_t* name, WideString& out);
    // Raw value bytes into `data`: `size` holds the room in bytes on entry
    // and the bytes stored (or needed) on return.
    int ReadBinary(const wchar_t* name, void* data, DWORD& size);

    int WriteDword(const wchar_t* name, DWORD value);
    // REG_QWORD; where the system refuses that type, the low 32 bits as REG_DWORD.
    int WriteQword(const wchar_t* name, unsigned long long value);
    // REG_SZ with its terminator (a null text is written as an empty one).
    int WriteString(const wchar_t* name, const wchar_t* text);

    // One-shot helpers: open or create the key, do one access, close it.
    // The value, or `defaultValue` when the key or the value cannot be read.
    static unsigned long long ReadQwordValue(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                             unsigned long long defaultValue, REGSAM viewFlags = 0);
    static int WriteQwordValue(HKEY root, const wchar_t* subkey, const wchar_t* name, unsigned long long value,
                               REGSAM viewFlags = 0);
    // 1 when read; otherwise `out` receives `defaultText` (empty for null)
    // and the result is 0, the last error telling why.
    static int ReadStringValue(HKEY root, const wchar_t* subkey, const wchar_t* name, WideString& out,
                               const wchar_t* defaultText, REGSAM viewFlags = 0);
    static int WriteStringValue(HKEY root, const wchar_t* subkey, const wchar_t* name, const wchar_t* text,
                                REGSAM viewFlags = 0);

private:
    HKEY key;
};
