// OsVersion: the cheap facts about the running Windows that low units ask
// for: its family and version bits, whether it is at least a given release,
// and whether the process runs under WOW64. It needs nothing but the system;
// the report-grade identification (editions, names, Wine, sandbox) is OsInfo's.
#pragma once

#include <windows.h>

// Bit set of the Windows family and version (low 32 bits) and of the service
// pack and edition (high 32 bits). Bits not named below are always 0.
typedef unsigned long long OsVersionCode;

namespace OsVersionBits
{
// Low half: exactly one family bit; on the NT family at most one version bit.
const unsigned int NtFamily = 0x1;
const unsigned int DosFamily = 0x2;      // 95, 98, ME
const unsigned int Win32sFamily = 0x4;   // Windows 3.1 with Win32s
const unsigned int CeFamily = 0x8;
const unsigned int Windows95 = 0x10;
const unsigned int Windows98 = 0x20;
const unsigned int WindowsMe = 0x40;
const unsigned int WindowsNt4 = 0x80;
const unsigned int Windows2000 = 0x100;
const unsigned int WindowsXp = 0x200;
const unsigned int Windows95Osr2 = 0x400;
const unsigned int Windows98Se = 0x800;
const unsigned int WindowsServer2003 = 0x1000;
const unsigned int WindowsVista = 0x2000;
const unsigned int Windows7 = 0x4000;
const unsigned int WindowsCe50 = 0x8000;
const unsigned int WindowsCe52 = 0x10000;
const unsigned int Windows8 = 0x40000;
const unsigned int Windows81 = 0x80000;
const unsigned int Windows10 = 0x100000;
const unsigned int WindowsNt351 = 0x200000;
const unsigned int Windows11 = 0x400000;

// High half (shifted down by 32): service pack and edition.
const unsigned int Fundamentals = 0x1;   // Fundamentals for Legacy PCs
const unsigned int ServicePack1 = 0x2;
const unsigned int ServicePack2 = 0x4;
const unsigned int ServicePack3 = 0x8;
const unsigned int Starter = 0x10;
const unsigned int ServerR2 = 0x20;
const unsigned int TabletPc = 0x40;
const unsigned int MediaCenter = 0x80;
const unsigned int MediaCenter2004 = 0x100;
const unsigned int MediaCenter2005 = 0x200;
const unsigned int MediaCenter2005Ex = 0x400;
const unsigned int MediaCenterVista = 0x800;
const unsigned int RemoteSession = 0x1000;
const unsigned int PeBuilder = 0x2000;
const unsigned int MiniNt = 0x4000;
const unsigned int Server = 0x8000;
const unsigned int AdvancedServer = 0x10000;
const unsigned int Datacenter = 0x80000;
const unsigned int Enterprise = 0x100000;
const unsigned int Embedded = 0x200000;
const unsigned int HomeEdition = 0x400000;
const unsigned int StorageServer = 0x800000;
const unsigned int TerminalServices = 0x1000000;
const unsigned int HomeServer = 0x2000000;
const unsigned int DomainController = 0x4000000;
}

// What the version query reports: the inputs of the version decisions.
struct OsVersionRecord
{
    DWORD platformId;   // VER_PLATFORM_WIN32s (0), _WINDOWS (1), _NT (2)
    DWORD majorVersion;
    DWORD minorVersion;
    DWORD buildNumber;
    const wchar_t* csdVersion;   // service-pack text; null counts as empty
};

class OsVersion
{
public:
    // Family, version and service-pack bits of the running system; 0 when the
    // version query fails or the platform is unknown.
    static OsVersionCode FamilyCode();
    // 1 when the running system is at least one of the versions whose bits are
    // in `familyMask` (low-half bits). `servicePackMask`: 0x2 Service Pack 1
    // or later, 0x4 Service Pack 2 or later, 0x8 Service Pack 3, 0 none.
    static int IsAtLeast(unsigned int familyMask, unsigned int servicePackMask = 0);
    // 1 when `process` (null = the current process) is a 32-bit process under
    // WOW64, x86 emulation on ARM64 included.
    static int IsWow64(HANDLE process = nullptr);
    // 1 when `process` (null = the current process) is emulated on ARM64.
    static int IsX86OnArm64(HANDLE process = nullptr);

    // Family, version and service-pack bits of a version record.
    static OsVersionCode FamilyCodeFrom(const OsVersionRecord& record);
    // The "at least" walk of IsAtLeast on a version record.
    static int IsAtLeastFrom(const OsVersionRecord& record, unsigned int familyMask, unsigned int servicePackMask);
};
