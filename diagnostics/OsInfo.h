// OsInfo: which Windows the program runs on (family, version, service pack,
// edition), whether it runs under WOW64 or x86 emulation, whether the system
// is really Wine, ReactOS or a Windows Sandbox, and a few version numbers of
// installed components.
//
// Every query asks the system again; nothing is cached. The decisions (the
// code of a version record, the edition bits of the collected facts, the name
// of a code, the "at least" walk) are pure functions that take their inputs as
// arguments, so they can be checked for any Windows version.
#pragma once

#include <windows.h>

class WideString;

// Bit set of the Windows family and version (low 32 bits) and of the service
// pack and edition (high 32 bits). Bits not named below are always 0.
typedef unsigned long long OsVersionCode;

namespace OsVersionBits
{
// Low half: exactly one family bit; on the NT family at most one version bit.
const unsigned int NtFamily = 0x1;
const unsigned int DosFamily = 0x2;          // 95, 98, ME
const unsigned int Win32sFamily = 0x4;       // Windows 3.1 with Win32s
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
const unsigned int Fundamentals = 0x1;       // Fundamentals for Legacy PCs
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
    DWORD platformId;           // VER_PLATFORM_WIN32s (0), _WINDOWS (1), _NT (2)
    DWORD majorVersion;
    DWORD minorVersion;
    DWORD buildNumber;
    const wchar_t* csdVersion;  // service-pack text; null counts as empty
};

// The edition facts of an NT system, as FullCode collects them.
struct OsEditionFacts
{
    int haveExtendedInfo;               // the OSVERSIONINFOEXW query succeeded
    WORD suiteMask;                     // wSuiteMask
    BYTE productType;                   // wProductType
    const wchar_t* registryProductType; // ProductOptions "ProductType"; null when unread
    int miniNt;                         // the MiniNT key opens
    int peBuilder;                      // the PE Builder key opens
    int fundamentalsInstalled;          // WPA\Fundamentals "Installed" is 1
    int tabletPc;                       // the system metrics, nonzero when set
    int mediaCenter;
    int remoteSession;
    int starter;
    int serverR2;
    const wchar_t* mediaCenterIdent;    // Media Center "Ident"; null when unread
};

class OsInfo
{
public:
    OsInfo();
    ~OsInfo();

    OsInfo(const OsInfo&) = delete;
    OsInfo& operator=(const OsInfo&) = delete;

    // Live queries ------------------------------------------------------------

    // Family, version and service-pack bits of the running system; 0 when the
    // version query fails or the platform is unknown.
    static OsVersionCode FamilyCode();
    // FamilyCode plus the edition bits (NT family only).
    static OsVersionCode FullCode();
    // 1 when the running system is at least one of the versions whose bits are
    // in `familyMask` (low-half bits). `servicePackMask`: 0x2 Service Pack 1
    // or later, 0x4 Service Pack 2 or later, 0x8 Service Pack 3, 0 none.
    static int IsAtLeast(unsigned int familyMask, unsigned int servicePackMask = 0);

    // 1 when `process` (null = the current process) is a 32-bit process under
    // WOW64, x86 emulation on ARM64 included.
    static int IsWow64(HANDLE process = nullptr);
    // 1 when `process` (null = the current process) is emulated on ARM64.
    static int IsX86OnArm64(HANDLE process = nullptr);
    static int IsWine();
    static int IsReactOS();
    static int IsWindowsSandbox();

    // disable = 1 switches WOW64 file-system redirection off for the calling
    // thread and keeps the old state; any other value restores that state.
    // 1 on success, 0 when the system lacks the function or it fails. The same
    // thread must restore what it disabled.
    int SetFileSystemRedirection(int disable);

    // The DWORD "UBR" of the current version key, 0 when absent.
    static DWORD UpdateBuildRevision();
    // (major << 16) | minor of the comctl32.dll the process gets, 0 if unknown.
    static DWORD CommonControlsVersion();

    // Decisions on given data ---------------------------------------------------

    // The name of a code, for example "Windows XP [MediaCenter 2005]"; always
    // shorter than 246 characters. Returns 1, or 0 if `out` cannot hold it.
    static int Describe(OsVersionCode code, WideString& out);
    // Family, version and service-pack bits of a version record.
    static OsVersionCode FamilyCodeFrom(const OsVersionRecord& record);
    // The edition bits (already shifted into the high half) of an NT system.
    static OsVersionCode EditionBitsFrom(const OsEditionFacts& facts);
    // The "at least" walk of IsAtLeast on a version record.
    static int IsAtLeastFrom(const OsVersionRecord& record, unsigned int familyMask,
                             unsigned int servicePackMask);
    // The account name that Windows Sandbox runs its user session under.
    static int IsSandboxAccountName(const wchar_t* userName);

private:
    void* savedRedirection;
};
