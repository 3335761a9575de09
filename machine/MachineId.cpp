/*
 * Builds an eight-byte identifier of the computer and prints it as four hexadecimal words. Format
 * runs Fill, which first stores the system family in code, then asks a helper for each of bytes 1
 * to 5 and computes the check byte last, because it covers the other seven. The helpers that read
 * the registry share the member key and close it before another source is opened. The family
 * decides which places are read, so NetworkByte and DiskByte depend on Fill having set it. A
 * source that fails gives 0 or passes on to a substitute.
 */
#include "machine/MachineId.h"

#include <stdio.h>

#include "foundation/BoundedWorker.h"
#include "foundation/DecimalText.h"
#include "machine/OsInfo.h"
#include "machine/WmiQuery.h"
#include "foundation/WideString.h"

namespace
{

const wchar_t NtCurrentVersion[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t DosCurrentVersion[] = L"Software\\Microsoft\\Windows\\CurrentVersion";
const BYTE VersionByte = 0x10;

BYTE CombineVersion(DWORD major, DWORD minor, BYTE flag)
{
    // The minor version goes into the high four bits and the major into the low four: 6.1 gives
    // 0x16, and with the flag 0x80 it gives 0x96.
    return static_cast<BYTE>(((minor << 4) | (major & 0xF) | flag) & 0xFF);
}

// The adapter query's answer. It belongs to the worker that runs the query,
// which frees it, also when the starter stopped waiting.
struct AdapterAnswer
{
    // Stays 0 from the zeroed allocation until the text has been copied, so a query that fails at
    // any step reads as no answer.
    int found;
    wchar_t text[260];
};

void QueryAdapter(void* state)
{
    AdapterAnswer* answer = static_cast<AdapterAnswer*>(state);
    WmiQuery query;
    WideString text;
    // The chain stops at the first step that fails. The final test keeps a null text away from the
    // copy.
    if (query.Connect(L"ROOT\\CIMV2")
        && query.Execute(L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=true") && query.FirstRow()
        && query.FirstRow()->Get(L"MACAddress", &text, nullptr, 0) && text.Str())
    {
        // Cuts the text to 259 characters and always terminates it.
        lstrcpynW(answer->text, text.Str(), sizeof(answer->text) / sizeof(answer->text[0]));
        answer->found = 1;
    }
    query.Close();
}

void FreeAnswer(void* state)
{
    HeapFree(GetProcessHeap(), 0, state);
}

}   // namespace

MachineId::MachineId() : code(0), key() {}

MachineId::~MachineId() = default;

int MachineId::Format(BYTE productByte, WideString& out)
{
    BYTE bytes[8];
    Fill(bytes, productByte);
    return FormatBytes(bytes, out);
}

BYTE MachineId::Fill(BYTE* bytes, BYTE productByte)
{
    // Must come first: IsNt tests this value, and with the initial 0 the later helpers would take
    // the branch for systems outside the NT family.
    code = OsInfo::FamilyCode();
    bytes[0] = VersionByte;
    bytes[2] = OperatingSystemByte();
    bytes[3] = VolumeByte();
    bytes[1] = ProductIdByte();
    bytes[4] = NetworkByte();
    bytes[5] = DiskByte();
    bytes[6] = productByte;
    bytes[7] = CheckByte(bytes);
    key.Close();
    return bytes[7];
}

int MachineId::FormatBytes(const BYTE* bytes, WideString& out)
{
    // The second byte of each pair is printed first: 0x10 and 0x3C become "3C10". A pair is at
    // most 0xFFFF, so each group has exactly four digits.
    return out.Format(L"%04X-%04X-%04X-%04X", bytes[0] + bytes[1] * 256u, bytes[2] + bytes[3] * 256u,
                      bytes[4] + bytes[5] * 256u, bytes[6] + bytes[7] * 256u);
}

BYTE MachineId::CheckByte(const BYTE* bytes)
{
    BYTE check = 0;
    // Seven is odd, so the result equals the complement of the plain XOR: 0x10 followed by six
    // zeros gives 0xEF.
    for (int i = 0; i < 7; ++i)
        check ^= static_cast<BYTE>(~bytes[i]);
    return check;
}

BYTE MachineId::CharacterSum(const wchar_t* text)
{
    BYTE sum = 0;
    // Order does not count in the sum: "AB" and "BA" both give 0x41 + 0x42 = 0x83.
    for (; text && *text; ++text)
        sum = static_cast<BYTE>(sum + (*text & 0xFF));
    return sum;
}

BYTE MachineId::CharacterXor(const wchar_t* text)
{
    BYTE fold = 0;
    // Equal characters cancel in pairs: "AA" gives 0 and "AB" gives 0x03.
    for (; text && *text; ++text)
        fold ^= static_cast<BYTE>(*text & 0xFF);
    return fold;
}

BYTE MachineId::OperatingSystemByte()
{
    // These three environments replace the version with a fixed number, so they are tested before
    // any version is read and carry no emulation flag.
    if (OsInfo::IsWine())
        return 1;
    if (OsInfo::IsReactOS())
        return 2;
    if (OsInfo::IsWindowsSandbox())
        return 3;
    BYTE flag = OsInfo::IsX86OnArm64() ? 0x80 : 0;

    DWORD major = 0;
    DWORD minor = 0;
    if (key.Open(HKEY_LOCAL_MACHINE, NtCurrentVersion, 0))
    {
        // Systems before Windows 10 lack this value. Major then stays 0 and the text value
        // "CurrentVersion" is used below.
        if (!key.ReadDword(L"CurrentMajorVersionNumber", major))
            major = 0;
        if (major != 0)
        {
            if (!key.ReadDword(L"CurrentMinorVersionNumber", minor))
                minor = 0;
            // Windows 11 still stores major version 10 here and differs by its build. Build 22631
            // with minor 0 turns into 11 and gives 0x0B, while 19045 stays at 10 and gives 0x0A.
            if (major == 10)
            {
                WideString build;
                unsigned int number = 0;
                if (key.ReadString(L"CurrentBuild", build) && build.Str()
                    && ReadDecimals(build.Str(), L'.', &number, 1) == 1 && number >= 22000)
                    major = 11;
            }
            key.Close();
            return CombineVersion(major, minor, flag);
        }
        WideString version;
        unsigned int parts[2] = {0, 0};
        // Both numbers are required: "6.1" fills parts with 6 and 1, but a text with only one
        // number falls through to the system call.
        if (key.ReadString(L"CurrentVersion", version) && version.Str()
            && ReadDecimals(version.Str(), L'.', parts, 2) == 2)
        {
            key.Close();
            return CombineVersion(parts[0], parts[1], flag);
        }
        key.Close();
    }

    OSVERSIONINFOW info;
    ZeroMemory(&info, sizeof(info));
    // The size of OSVERSIONINFOW: five DWORDs (20 bytes) and 128 wide characters (256 bytes). The
    // call fails if the size is not one it knows.
    info.dwOSVersionInfoSize = 276;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    // Reached only when the registry gave no version. This call can report an older version to a
    // program whose manifest does not name the running one.
    BOOL ok = GetVersionExW(&info);
#pragma GCC diagnostic pop
    if (!ok)
        return 0;
    return CombineVersion(info.dwMajorVersion, info.dwMinorVersion, flag);
}

BYTE MachineId::VolumeByte()
{
    // The error mode belongs to the whole process, so the old one is kept and put back on success
    // and failure alike.
    UINT oldMode = SetErrorMode(0x8001);
    wchar_t windowsFolder[520];
    DWORD serial = 0;
    BOOL ok = FALSE;
    UINT length = GetWindowsDirectoryW(windowsFolder, 520);
    // A length of 520 or more is the size the call would have needed, which means the buffer holds
    // no path.
    if (length >= 3 && length < 520)
    {
        // Cuts "C:\Windows" down to the root "C:\", the form with a trailing backslash that the
        // volume query expects.
        windowsFolder[3] = 0;
        ok = GetVolumeInformationW(windowsFolder, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
    }
    SetErrorMode(oldMode);
    if (!ok)
        return 0;
    // Folds the four bytes into one: 0x1234ABCD gives 0xCD ^ 0xAB ^ 0x34 ^ 0x12 = 0x40.
    return static_cast<BYTE>((serial & 0xFF) ^ ((serial >> 8) & 0xFF) ^ ((serial >> 16) & 0xFF) ^ (serial >> 24));
}

void MachineId::ReadProductId(WideString& out)
{
    out.Assign(L"");
    int opened = IsNt() ? key.Open(HKEY_LOCAL_MACHINE, NtCurrentVersion, RegistryKey::View64)
                        : key.Open(HKEY_LOCAL_MACHINE, DosCurrentVersion, 0);
    if (!opened)
        return;
    // A text longer than 260 characters is dropped as a whole and counts as missing; it is not
    // shortened.
    if (!key.ReadString(L"ProductId", out) || !out.Str() || out.Length() > 260)
        out.Assign(L"");
    key.Close();
}

BYTE MachineId::ProductIdByte()
{
    WideString productId;
    ReadProductId(productId);
    return CharacterSum(productId.Str());
}

BYTE MachineId::NetworkByte()
{
    BYTE binary[6] = {0, 0, 0, 0, 0, 0};
    WideString text;
    text.Assign(L"");
    int found = 0;
    DWORD size = sizeof(binary);
    // On NT the sources are tried in order until one answers. The adapter query, which may wait up
    // to WmiTimeoutMs, runs only after both registry values have failed.
    if (IsNt())
    {
        if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows Genuine Advantage", 0))
        {
            found = key.ReadString(L"MAC", text);
            key.Close();
        }
        if (!found && key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Description\\Microsoft\\Rpc\\UuidTemporaryData", 0))
        {
            found = key.ReadBinary(L"NetworkAddress", binary, size);
            key.Close();
        }
        if (!found)
            found = AdapterAddress(text, WmiTimeoutMs);
        // The product id stands in for the address. The byte is then the XOR of its characters,
        // whereas ProductIdByte adds them.
        if (!found)
            ReadProductId(text);
    }
    else
    {
        if (key.Open(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Services\\VxD\\DHCP\\DhcpInfo00", 0))
        {
            found = key.ReadBinary(L"HardwareAddress", binary, size);
            key.Close();
        }
        if (!found)
            ReadProductId(text);
    }
    // Text takes precedence over the binary address. The characters are folded as written, not
    // converted to address bytes first.
    if (text.Str() && text.Length() > 0)
        return CharacterXor(text.Str());
    BYTE fold = 0;
    // For the bytes 00 15 5D 01 02 03 the result is 0x48. With no source at all the array is still
    // zero and so is the result.
    for (int i = 0; i < 6; ++i)
        fold ^= binary[i];
    return fold;
}

BYTE MachineId::DiskByte()
{
    if (!IsNt())
        return 0;
    BYTE sum = 0;
    int found = 0;
    DWORD count = 0;
    if (key.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum", 0))
    {
        if (key.ReadDword(L"Count", count) && count > 0)
        {
            // The count is only a registry value: at most the first
            // MaxDiskValues entries are read, whatever it says.
            if (count > MaxDiskValues)
                count = MaxDiskValues;
            WideString value;
            for (DWORD i = 0; i < count; ++i)
            {
                wchar_t name[16];
                wsprintfW(name, L"%u", static_cast<unsigned int>(i));
                // An entry that cannot be read is skipped and the remaining ones still count.
                if (key.ReadString(name, value) && value.Str())
                {
                    sum = static_cast<BYTE>(sum + CharacterSum(value.Str()));
                    found = 1;
                }
            }
        }
        key.Close();
        // The flag tells a sum that wrapped to 0 from no entry at all. When it is unset, sum is
        // still 0 for the second source.
        if (found)
            return sum;
    }

    WideString path;
    WideString identifier;
    for (unsigned int port = 0; port < 10; ++port)
        for (unsigned int bus = 0; bus < 10; ++bus)
            for (unsigned int target = 0; target < 10; ++target)
            {
                path.Format(L"HARDWARE\\DEVICEMAP\\Scsi\\Scsi Port %u\\Scsi Bus %u\\Target Id %u\\Logical Unit Id 0",
                            port, bus, target);
                // The first target that does not open ends the scan of its bus only; the loops go
                // on with the next bus. With no key present this makes 100 attempts instead of
                // 1000.
                if (!key.Open(HKEY_LOCAL_MACHINE, path.Str(), 0))
                    break;
                if (!key.ReadString(L"Identifier", identifier) || !identifier.Str())
                    identifier.Assign(L"");
                key.Close();
                sum = static_cast<BYTE>(sum + CharacterSum(identifier.Str()));
                found = 1;
            }
    return found ? sum : 0;
}

int MachineId::AdapterAddress(WideString& out, DWORD timeoutMs)
{
    AdapterAnswer* answer =
        static_cast<AdapterAnswer*>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, sizeof(AdapterAnswer)));
    if (!answer)
        return 0;
    BoundedWorker worker;
    if (!worker.Start(answer, FreeAnswer))
        return 0;
    int found = 0;
    // The order of the two tests matters: after a timeout the query may still be writing to the
    // answer, so it is read only when Call succeeded. The text is copied out while worker is still
    // in scope.
    if (worker.Call(QueryAdapter, timeoutMs) && answer->found)
        found = out.Assign(answer->text);
    return found;
}
