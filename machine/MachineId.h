// MachineId: the short text "%04X-%04X-%04X-%04X" that identifies this
// computer to the maker's services. Eight bytes: a version byte (0x10), bytes
// folded from the Windows product id, the system version, the system
// volume's serial number, a network adapter address and the disk
// identifiers, the caller's product byte and a check byte. Every source that
// is missing contributes 0 or its substitute; an id is always produced.
#pragma once

#include <windows.h>

#include "foundation/OsVersion.h"
#include "foundation/RegistryKey.h"

class WideString;

class MachineId
{
public:
    // Product bytes of the two callers.
    enum
    {
        ProblemReportProduct = 2,
        UpdateQueryProduct = 4
    };
    // How long the adapter address query may take before the next source is used.
    enum
    {
        WmiTimeoutMs = 5000
    };
    // The most disk entries the disk byte reads from Disk\Enum.
    enum
    {
        MaxDiskValues = 64
    };

    MachineId();
    ~MachineId();

    MachineId(const MachineId&) = delete;
    MachineId& operator=(const MachineId&) = delete;

    // Fills the eight bytes and writes their text into `out`.
    int Format(BYTE productByte, WideString& out);
    // Fills `bytes` (eight of them) and returns the check byte. Every call
    // reads all sources again.
    BYTE Fill(BYTE* bytes, BYTE productByte);

    // The text of eight bytes: word i = byte 2i + byte 2i+1 * 256.
    static int FormatBytes(const BYTE* bytes, WideString& out);
    // XOR of the complements of bytes 0 to 6.
    static BYTE CheckByte(const BYTE* bytes);
    // The low 8 bits of each character of `text`, added modulo 256 or XORed;
    // 0 for an empty or null text.
    static BYTE CharacterSum(const wchar_t* text);
    static BYTE CharacterXor(const wchar_t* text);

    BYTE OperatingSystemByte();
    static BYTE VolumeByte();
    BYTE ProductIdByte();
    BYTE NetworkByte();
    BYTE DiskByte();

    // The "MACAddress" of the first IP-enabled adapter that WMI names, asked
    // on a thread of its own; 0 when there is none or no answer comes within
    // `timeoutMs` (the query is then left to finish by itself).
    static int AdapterAddress(WideString& out, DWORD timeoutMs);

private:
    int IsNt() const { return (code & OsVersionBits::NtFamily) != 0; }
    // "ProductId" of the current-version key of this family; empty when missing.
    void ReadProductId(WideString& out);

    OsVersionCode code;
    RegistryKey key;
};
