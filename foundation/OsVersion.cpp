/*
 * Turns the answer of GetVersionExW into a bit code or a yes/no result, and detects 32-bit and
 * emulated processes. FamilyCode and IsAtLeast query the system, wrap the answer in an
 * OsVersionRecord and pass it to their From counterparts, which decide from the record alone.
 * Those split by platform id: the DOS-based family is judged by minor version and a revision
 * letter, the NT family with the NtReleases table. The process checks go through OptionalApi
 * instead and use no version record.
 */
#include "foundation/OsVersion.h"

#include <wchar.h>

#include "foundation/OptionalApi.h"

using namespace OsVersionBits;

namespace
{
const OsVersionCode HighShift = 32;

// Version keys (major << 16 | minor) of the NT releases, newest first, with
// the bit each one stands for. Windows 11 shares 10.0 and is told apart by
// its build number.
struct NtRelease
{
    unsigned int bit;
    DWORD key;
};
// Order matters: IsAtLeastNt starts at the first key not above the running one and lets later rows
// overwrite earlier ones, so a new release must go in at its place by key.
const NtRelease NtReleases[] = {
    {Windows11, 0xA0000},   {Windows10, 0xA0000},    {Windows81, 0x60003},         {Windows8, 0x60002},
    {Windows7, 0x60001},    {WindowsVista, 0x60000}, {WindowsServer2003, 0x50002}, {WindowsXp, 0x50001},
    {Windows2000, 0x50000}, {WindowsNt4, 0x40000},   {WindowsNt351, 0x30033},
};
const DWORD Windows11FirstBuild = 22000;

// Packs both numbers so that plain integer comparison orders releases: 6.1 becomes 0x60001, which
// is above 5.2 at 0x50002 and below 10.0 at 0xA0000.
DWORD VersionKey(const OsVersionRecord& record)
{
    return (record.majorVersion << 16) | (record.minorVersion & 0xFFFF);
}

// The second character of the service-pack text: on the DOS-based family it
// tells 95 from OSR2 ('B', 'C') and 98 from 98 SE ('A').
wchar_t DosRevisionLetter(const OsVersionRecord& record)
{
    if (!record.csdVersion || !record.csdVersion[0])
        return 0;
    return record.csdVersion[1];
}

int CsdContains(const OsVersionRecord& record, const wchar_t* text)
{
    return record.csdVersion && wcsstr(record.csdVersion, text) != nullptr;
}

int QueryVersion(OSVERSIONINFOW& info)
{
    ZeroMemory(&info, sizeof(info));
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    return GetVersionExW(&info) ? 1 : 0;
}

// The record borrows the text inside `info`, so it must not outlive that structure.
OsVersionRecord RecordOf(const OSVERSIONINFOW& info)
{
    OsVersionRecord record;
    record.platformId = info.dwPlatformId;
    record.majorVersion = info.dwMajorVersion;
    record.minorVersion = info.dwMinorVersion;
    record.buildNumber = info.dwBuildNumber;
    record.csdVersion = info.szCSDVersion;
    return record;
}

// The service-pack side of the "at least" walk for one release `key`.
int ServicePackTest(const OsVersionRecord& record, DWORD key, unsigned int servicePackMask)
{
    // A newer release passes whatever its own service pack is: Vista satisfies a request for XP
    // with Service Pack 3.
    if (VersionKey(record) > key)
        return 1;
    if (!(servicePackMask & (ServicePack1 | ServicePack2 | ServicePack3)))
        return 1;
    // The accepted texts widen as the request gets lower: bit 0x2 takes packs 1, 2 and 3, bit 0x4
    // takes 2 and 3, bit 0x8 alone takes only 3.
    if ((servicePackMask & ServicePack1) && CsdContains(record, L"Service Pack 1"))
        return 1;
    if ((servicePackMask & (ServicePack1 | ServicePack2)) && CsdContains(record, L"Service Pack 2"))
        return 1;
    if (CsdContains(record, L"Service Pack 3"))
        return 1;
    return 0;
}

int IsAtLeastDos(const OsVersionRecord& record, unsigned int mask)
{
    // The family bit alone is enough for any member; the tests below can only raise this answer,
    // never take it back.
    int result = (mask & DosFamily) ? 1 : 0;
    if (record.majorVersion != 4)
        return result;
    const wchar_t letter = DosRevisionLetter(record);
    // Newest first: ME (and any other 4.x) is at least every DOS-based release.
    if (record.minorVersion != 0 && record.minorVersion != 10)
    {
        if (mask & (Windows95 | Windows98 | WindowsMe | Windows95Osr2 | Windows98Se))
            result = 1;
    }
    if (record.minorVersion != 0)
    {
        // 98 and 98 SE are also later than 95 OSR2.
        if (letter == L'A')
        {
            if (mask & (Windows98Se | Windows98 | Windows95Osr2))
                result = 1;
            return (mask & Windows95) ? 1 : result;
        }
        if (mask & (Windows98 | Windows95Osr2))
            result = 1;
    }
    // A 95 with letter B or C is OSR2 and also meets a request for plain 95; a plain 95 does not
    // meet one for OSR2.
    if (letter == L'C' || letter == L'B')
        return (mask & (Windows95Osr2 | Windows95)) ? 1 : result;
    return (mask & Windows95) ? 1 : result;
}

int IsAtLeastNt(const OsVersionRecord& record, unsigned int mask, unsigned int servicePackMask)
{
    int result = (mask & NtFamily) ? 1 : 0;
    const DWORD running = VersionKey(record);
    const int count = sizeof(NtReleases) / sizeof(NtReleases[0]);
    // The walk starts at the newest release not newer than the running one, so
    // a system is never taken for a release that came after it.
    int start = 0;
    while (start < count && NtReleases[start].key > running)
        ++start;
    // Windows 7 without a service pack, asked for Windows7 | WindowsXp with ServicePack1, gets 0
    // from its own row and then 1 from the XP row, so the answer is 1. The family bit's starting 1
    // can be overwritten by 0 in the same way.
    for (int i = start; i < count; ++i)
    {
        const NtRelease& release = NtReleases[i];
        // Both 10.0 rows pass the key test, so the build decides: build 19045 is below 22000 and
        // skips the Windows11 row, leaving the Windows10 row to match.
        if (release.bit == Windows11 && record.buildNumber < Windows11FirstBuild)
            continue;
        // Each older requested release overwrites the answer: the oldest decides.
        if (mask & release.bit)
            result = ServicePackTest(record, release.key, servicePackMask);
    }
    return result;
}
}

OsVersionCode OsVersion::FamilyCodeFrom(const OsVersionRecord& record)
{
    switch (record.platformId)
    {
    case VER_PLATFORM_WIN32s:
        return Win32sFamily;
    case VER_PLATFORM_WIN32_WINDOWS:
    {
        if (record.majorVersion != 4)
            return DosFamily;
        const wchar_t letter = DosRevisionLetter(record);
        switch (record.minorVersion)
        {
        case 0:
            return DosFamily | ((letter == L'C' || letter == L'B') ? Windows95Osr2 : Windows95);
        case 10:
            return DosFamily | (letter == L'A' ? Windows98Se : Windows98);
        case 90:
            return DosFamily | WindowsMe;
        default:
            return DosFamily;
        }
    }
    case VER_PLATFORM_WIN32_NT:
    {
        OsVersionCode code = NtFamily;
        const DWORD key = VersionKey(record);
        // The two 10.0 rows share this key and the search below would stop at the first, so the
        // build number chooses here.
        if (key == 0xA0000)
            code |= record.buildNumber >= Windows11FirstBuild ? Windows11 : Windows10;
        else
        {
            for (unsigned int i = 0; i < sizeof(NtReleases) / sizeof(NtReleases[0]); ++i)
                if (NtReleases[i].key == key)
                {
                    code |= NtReleases[i].bit;
                    break;
                }
        }
        // Collected apart because the values overlap the low half: ServicePack1 and DosFamily are
        // both 0x2.
        unsigned int high = 0;
        if (CsdContains(record, L"Service Pack 1"))
            high |= ServicePack1;
        if (CsdContains(record, L"Service Pack 2"))
            high |= ServicePack2;
        if (CsdContains(record, L"Service Pack 3"))
            high |= ServicePack3;
        // Widening before the shift keeps the bits: XP with Service Pack 2 has 0x201 in the low
        // half and 0x4 in the high half, so 0x400000201.
        return code | (static_cast<OsVersionCode>(high) << HighShift);
    }
    default:
        return 0;
    }
}

int OsVersion::IsAtLeastFrom(const OsVersionRecord& record, unsigned int familyMask, unsigned int servicePackMask)
{
    switch (record.platformId)
    {
    case VER_PLATFORM_WIN32s:
        return (familyMask & Win32sFamily) ? 1 : 0;
    case VER_PLATFORM_WIN32_WINDOWS:
        return IsAtLeastDos(record, familyMask);
    case VER_PLATFORM_WIN32_NT:
        return IsAtLeastNt(record, familyMask, servicePackMask);
    default:
        return 0;
    }
}

OsVersionCode OsVersion::FamilyCode()
{
    OSVERSIONINFOW info;
    if (!QueryVersion(info))
        return 0;
    return FamilyCodeFrom(RecordOf(info));
}

int OsVersion::IsAtLeast(unsigned int familyMask, unsigned int servicePackMask)
{
    OSVERSIONINFOW info;
    if (!QueryVersion(info))
        return 0;
    return IsAtLeastFrom(RecordOf(info), familyMask, servicePackMask);
}

int OsVersion::IsWow64(HANDLE process)
{
    if (!process)
        process = GetCurrentProcess();
    OptionalApi api;
    BOOL wow64 = FALSE;
    if (!api.IsWow64Process(process, &wow64))
        return 0;
    if (wow64)
        return 1;
    return IsX86OnArm64(process);
}

int OsVersion::IsX86OnArm64(HANDLE process)
{
    if (!process)
        process = GetCurrentProcess();
    OptionalApi api;
    USHORT processMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    USHORT nativeMachine = IMAGE_FILE_MACHINE_UNKNOWN;
    if (!api.IsWow64Process2(process, &processMachine, &nativeMachine))
        return 0;
    // IsWow64Process2 reports the process machine as UNKNOWN for a process that is not under
    // WOW64, so a native ARM64 process gives 0 although the native machine matches.
    return processMachine != IMAGE_FILE_MACHINE_UNKNOWN && nativeMachine == IMAGE_FILE_MACHINE_ARM64;
}
