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

#include "foundation/OsVersion.h"

class WideString;

// The edition facts of an NT system, as FullCode collects them.
struct OsEditionFacts
{
    int haveExtendedInfo;                 // the OSVERSIONINFOEXW query succeeded
    WORD suiteMask;                       // wSuiteMask
    BYTE productType;                     // wProductType
    const wchar_t* registryProductType;   // ProductOptions "ProductType"; null when unread
    int miniNt;                           // the MiniNT key opens
    int peBuilder;                        // the PE Builder key opens
    int fundamentalsInstalled;            // WPA\Fundamentals "Installed" is 1
    int tabletPc;                         // the system metrics, nonzero when set
    int mediaCenter;
    int remoteSession;
    int starter;
    int serverR2;
    const wchar_t* mediaCenterIdent;   // Media Center "Ident"; null when unread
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
    static OsVersionCode FamilyCode() { return OsVersion::FamilyCode(); }
    // FamilyCode plus the edition bits (NT family only).
    static OsVersionCode FullCode();
    // 1 when the running system is at least one of the versions whose bits are
    // in `familyMask` (low-half bits). `servicePackMask`: 0x2 Service Pack 1
    // or later, 0x4 Service Pack 2 or later, 0x8 Service Pack 3, 0 none.
    static int IsAtLeast(unsigned int familyMask, unsigned int servicePackMask = 0)
    {
        return OsVersion::IsAtLeast(familyMask, servicePackMask);
    }

    // 1 when `process` (null = the current process) is a 32-bit process under
    // WOW64, x86 emulation on ARM64 included.
    static int IsWow64(HANDLE process = nullptr) { return OsVersion::IsWow64(process); }
    // 1 when `process` (null = the current process) is emulated on ARM64.
    static int IsX86OnArm64(HANDLE process = nullptr) { return OsVersion::IsX86OnArm64(process); }
    static int IsWine();
    static int IsReactOS();
    static int IsWindowsSandbox();

    // The DWORD "UBR" of the current version key, 0 when absent.
    static DWORD UpdateBuildRevision();
    // (major << 16) | minor of the comctl32.dll the process gets, 0 if unknown.
    static DWORD CommonControlsVersion();

    // Decisions on given data ---------------------------------------------------

    // The name of a code, for example "Windows XP [MediaCenter 2005]"; always
    // shorter than 246 characters. Returns 1, or 0 if `out` cannot hold it.
    static int Describe(OsVersionCode code, WideString& out);
    // Family, version and service-pack bits of a version record.
    static OsVersionCode FamilyCodeFrom(const OsVersionRecord& record) { return OsVersion::FamilyCodeFrom(record); }
    // The edition bits (already shifted into the high half) of an NT system.
    static OsVersionCode EditionBitsFrom(const OsEditionFacts& facts);
    // The "at least" walk of IsAtLeast on a version record.
    static int IsAtLeastFrom(const OsVersionRecord& record, unsigned int familyMask, unsigned int servicePackMask)
    {
        return OsVersion::IsAtLeastFrom(record, familyMask, servicePackMask);
    }
    // The account name that Windows Sandbox runs its user session under.
    static int IsSandboxAccountName(const wchar_t* userName);
};
