/*
 * Holds one registry key handle and reads and writes its values, turning the status codes of the
 * registry functions into 1 or 0 plus the thread's last error. A key must come from Open, Create
 * or Attach before values can be used, and the destructor closes what is still held. The number
 * readers share ReadEightBytes; ReadString may need a second query for a larger buffer. The static
 * helpers open, transfer one value and close through a local RegistryKey.
 */
#include "foundation/RegistryKey.h"

#include <wchar.h>

#include "foundation/OsVersion.h"
#include "foundation/WideString.h"

namespace
{
const REGSAM ViewFlagMask = KEY_WOW64_64KEY | KEY_WOW64_32KEY;
const wchar_t ItemSeparator = 0x0001;

// The registry functions answer with their status instead of setting the
// last error: 1 for success, else 0 with the status as the last error.
int Succeeded(LONG status)
{
    if (status == ERROR_SUCCESS)
        return 1;
    SetLastError(static_cast<DWORD>(status));
    return 0;
}

// What the registry answers for a key that is not open.
int NotOpen()
{
    return Succeeded(ERROR_INVALID_HANDLE);
}

// Up to 8 bytes of a value of any type, zero-extended.
int ReadEightBytes(HKEY key, const wchar_t* name, unsigned long long& value)
{
    if (!key)
        return NotOpen();
    // Zeroed first because a shorter value fills only the low bytes: a REG_DWORD of 5 reads as 5.
    // More than 8 bytes fail with ERROR_MORE_DATA and leave `value` alone.
    unsigned long long data = 0;
    DWORD size = sizeof(data);
    if (!Succeeded(RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&data), &size)))
        return 0;
    value = data;
    return 1;
}
}   // namespace

RegistryKey::RegistryKey() : key(nullptr) {}

RegistryKey::~RegistryKey()
{
    Close();
}

REGSAM RegistryKey::FilterViewFlags(REGSAM viewFlags)
{
    // The WOW64 query runs only if a view bit is set; outside WOW64 both view bits go and the
    // other bits stay.
    if ((viewFlags & ViewFlagMask) && !OsVersion::IsWow64(nullptr))
        viewFlags &= ~ViewFlagMask;
    return viewFlags;
}

int RegistryKey::Open(HKEY root, const wchar_t* subkey, REGSAM viewFlags)
{
    // If the old key cannot be closed it stays held; if the new one then cannot be opened, nothing
    // is held.
    if (!Close())
        return 0;
    HKEY opened = nullptr;
    // KEY_READ grants no right to set values; writing needs a key from Create.
    if (!Succeeded(RegOpenKeyExW(root, subkey, 0, KEY_READ | FilterViewFlags(viewFlags), &opened)))
        return 0;
    key = opened;
    return 1;
}

int RegistryKey::Create(HKEY root, const wchar_t* subkey, REGSAM viewFlags)
{
    if (!Close())
        return 0;
    HKEY created = nullptr;
    LONG status;
    // RegCreateKeyW has no access argument that could carry a view, hence the longer call. Both
    // open a key that already exists.
    if (viewFlags)
        status = RegCreateKeyExW(root, subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS | FilterViewFlags(viewFlags), nullptr, &created, nullptr);
    else
        status = RegCreateKeyW(root, subkey, &created);
    if (!Succeeded(status))
        return 0;
    key = created;
    return 1;
}

int RegistryKey::Close()
{
    if (!key)
        return 1;
    if (!Succeeded(RegCloseKey(key)))
        return 0;
    key = nullptr;
    return 1;
}

// Takes over ownership. `owned` must not be the handle already held, since that one is closed
// first.
void RegistryKey::Attach(HKEY owned)
{
    Close();
    key = owned;
}

HKEY RegistryKey::Detach()
{
    HKEY released = key;
    key = nullptr;
    return released;
}

int RegistryKey::ReadDword(const wchar_t* name, DWORD& value)
{
    unsigned long long data = 0;
    if (!ReadEightBytes(key, name, data))
        return 0;
    value = static_cast<DWORD>(data);
    return 1;
}

int RegistryKey::ReadQword(const wchar_t* name, unsigned long long& value)
{
    return ReadEightBytes(key, name, value);
}

int RegistryKey::ReadString(const wchar_t* name, WideString& out)
{
    if (!key)
        return NotOpen();
    if (!out.Str())
        return Succeeded(ERROR_NOT_ENOUGH_MEMORY);
    DWORD type = REG_NONE;
    DWORD bytes = out.Capacity() * sizeof(wchar_t);
    LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out.Str()), &bytes);
    if (status == ERROR_MORE_DATA)
    {
        // One more character than the value needs, for a terminator.
        if (!out.Reserve(bytes / sizeof(wchar_t) + 1))
            return Succeeded(ERROR_NOT_ENOUGH_MEMORY);
        // The first query replaced `bytes` with the needed size, so the capacity must be set
        // again. The value may have grown meanwhile, so this query can fail too.
        bytes = out.Capacity() * sizeof(wchar_t);
        status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(out.Str()), &bytes);
        if (status != ERROR_SUCCESS)
        {
            // The failed query may have left part of a value without terminator.
            out.Str()[0] = 0;
            out.RecalcLength();
            return Succeeded(status);
        }
    }
    if (!Succeeded(status))
        return 0;

    wchar_t* text = out.Str();
    // Rounds down, so an odd last byte is dropped: 7 bytes count as 3 characters.
    const DWORD count = bytes / sizeof(wchar_t);
    if (count == 0)
    {
        // An empty value (or a single odd byte) is an empty text.
        text[0] = 0;
        out.RecalcLength();
        return 1;
    }
    // A stored text normally ends with its terminator; one stored without it
    // loses its last character here.
    text[count - 1] = 0;
    if (type == REG_MULTI_SZ)
    {
        // Inner NULs would end the text at its first item. The last position keeps its terminator:
        // "a", NUL, "b", NUL, NUL becomes "a", separator, "b", separator, NUL.
        for (DWORD i = 0; i + 1 < count; ++i)
            if (text[i] == 0)
                text[i] = ItemSeparator;
    }
    out.RecalcLength();
    return 1;
}

int RegistryKey::ReadBinary(const wchar_t* name, void* data, DWORD& size)
{
    if (!key)
        return NotOpen();
    // `size` goes in as the buffer's bytes and comes back as the bytes stored, or as those needed
    // on ERROR_MORE_DATA.
    return Succeeded(RegQueryValueExW(key, name, nullptr, nullptr, static_cast<BYTE*>(data), &size));
}

int RegistryKey::WriteDword(const wchar_t* name, DWORD value)
{
    if (!key)
        return NotOpen();
    return Succeeded(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

int RegistryKey::WriteQword(const wchar_t* name, unsigned long long value)
{
    if (!key)
        return NotOpen();
    if (RegSetValueExW(key, name, 0, REG_QWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS)
        return 1;
    // If the 64-bit write fails, the low 32 bits are written as REG_DWORD and that result counts;
    // ReadQword reads either type.
    return WriteDword(name, static_cast<DWORD>(value));
}

int RegistryKey::WriteString(const wchar_t* name, const wchar_t* text)
{
    if (!key)
        return NotOpen();
    if (!text)
        text = L"";
    // The terminator is stored too, since ReadString overwrites the last character: "abc" takes 8
    // bytes.
    const DWORD bytes = static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t));
    return Succeeded(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), bytes));
}

unsigned long long RegistryKey::ReadQwordValue(HKEY root, const wchar_t* subkey, const wchar_t* name,
                                               unsigned long long defaultValue, REGSAM viewFlags)
{
    RegistryKey key;
    unsigned long long value = defaultValue;
    // `value` changes only on a successful read, so a missing key or value leaves the default.
    if (key.Open(root, subkey, viewFlags))
        key.ReadQword(name, value);
    return value;
}

int RegistryKey::WriteQwordValue(HKEY root, const wchar_t* subkey, const wchar_t* name, unsigned long long value,
                                 REGSAM viewFlags)
{
    RegistryKey key;
    return key.Create(root, subkey, viewFlags) && key.WriteQword(name, value);
}

int RegistryKey::ReadStringValue(HKEY root, const wchar_t* subkey, const wchar_t* name, WideString& out,
                                 const wchar_t* defaultText, REGSAM viewFlags)
{
    {
        RegistryKey key;
        if (key.Open(root, subkey, viewFlags) && key.ReadString(name, out))
            return 1;
    }
    // Saved because Assign may change the last error, which tells the caller why the read failed.
    const DWORD error = GetLastError();
    out.Assign(defaultText ? defaultText : L"");
    SetLastError(error);
    return 0;
}

int RegistryKey::WriteStringValue(HKEY root, const wchar_t* subkey, const wchar_t* name, const wchar_t* text,
                                  REGSAM viewFlags)
{
    RegistryKey key;
    return key.Create(root, subkey, viewFlags) && key.WriteString(name, text);
}
