/*
 * Works out which Windows is running and turns the result into a 64-bit code and a readable name.
 * The low half of the code holds family and version bits, the high half edition bits. FullCode
 * gathers raw facts from the version call, the registry and the system metrics, EditionBitsFrom
 * turns them into bits without touching the system, and Describe turns a finished code into text.
 * The remaining queries stand alone and report 0 when a step fails, so for them failure and "no"
 * look the same.
 */
#include "machine/OsInfo.h"

#include <shlwapi.h>
#include <wchar.h>

#include "foundation/DecimalText.h"
#include "foundation/DynamicLibrary.h"
#include "foundation/File.h"
#include "foundation/OptionalApi.h"
#include "foundation/RegistryKey.h"
#include "foundation/WideString.h"

using namespace OsVersionBits;

namespace
{
// Edition bits are defined as 32-bit values and moved by this distance into the high half of a
// code.
const OsVersionCode HighShift = 32;

// Only the existence of the key under HKEY_LOCAL_MACHINE matters; none of its values is read. A
// key that may not be opened counts as absent.
int KeyOpens(const wchar_t* subkey)
{
    RegistryKey key;
    return key.Open(HKEY_LOCAL_MACHINE, subkey, 0);
}

const wchar_t* NtName(unsigned int low)
{
    static const struct
    {
        unsigned int bit;
        const wchar_t* name;
    } names[] = {
        {WindowsNt351, L"Windows NT3.51"},
        {WindowsNt4, L"Windows NT4"},
        {Windows2000, L"Windows 2000"},
        {WindowsXp, L"Windows XP"},
        {WindowsServer2003, L"Windows Server 2003"},
        {WindowsVista, L"Windows Vista"},
        {Windows7, L"Windows 7"},
        {Windows8, L"Windows 8"},
        {Windows81, L"Windows 8.1"},
        {Windows10, L"Windows 10"},
        {Windows11, L"Windows 11"},
    };
    // The first match wins, so a code with several version bits is named after the earliest table
    // entry. Null tells Describe that no known bit is set.
    for (unsigned int i = 0; i < sizeof(names) / sizeof(names[0]); ++i)
        if (low & names[i].bit)
            return names[i].name;
    return nullptr;
}

int AppendEditionTags(unsigned int high, WideString& out)
{
    // Each append is attempted even after a failure, and a single 0 makes the result 0. The
    // bitwise AND relies on Append returning exactly 0 or 1.
    int ok = 1;
    // Server hides AdvancedServer when both are set, which can happen because the version call and
    // the registry each contribute a bit.
    if (high & Server)
        ok &= out.Append(L" [Server]");
    else if (high & AdvancedServer)
        ok &= out.Append(L" [Advanced Server]");
    if (high & PeBuilder)
        ok &= out.Append(L" [PE Builder]");
    else if (high & MiniNt)
        ok &= out.Append(L" [MiniNT]");
    if (high & TabletPc)
        ok &= out.Append(L" [TabletPC]");
    // The general MediaCenter bit comes last because it is normally set along with a specific one.
    // With the metric set and an "Ident" of major 3, only " [MediaCenter 2005]" is added.
    if (high & MediaCenter2004)
        ok &= out.Append(L" [MediaCenter 2004]");
    else if (high & MediaCenter2005)
        ok &= out.Append(L" [MediaCenter 2005]");
    else if (high & MediaCenter2005Ex)
        ok &= out.Append(L" [MediaCenter 2005 Ex]");
    else if (high & MediaCenterVista)
        ok &= out.Append(L" [MediaCenter Vista]");
    else if (high & MediaCenter)
        ok &= out.Append(L" [MediaCenter]");

    static const struct
    {
        unsigned int bit;
        const wchar_t* tag;
    } tags[] = {
        {Datacenter, L" [Datacenter]"},
        {Enterprise, L" [Enterprise]"},
        {Embedded, L" [Embedded]"},
        {HomeEdition, L" [Home Edition]"},
        {StorageServer, L" [Storage Server]"},
        {TerminalServices, L" [Terminal Services]"},
        {HomeServer, L" [Home Server]"},
        {DomainController, L" [Domain Controller]"},
        {Fundamentals, L" [Fundamentals for Legacy PCs]"},
        {RemoteSession, L" [TerminalSession]"},
    };
    // These tags are independent of each other: each set bit adds its own, in table order. The
    // Starter and ServerR2 bits have no tag and do not show in the text.
    for (unsigned int i = 0; i < sizeof(tags) / sizeof(tags[0]); ++i)
        if (high & tags[i].bit)
            ok &= out.Append(tags[i].tag);
    return ok;
}
}

OsInfo::OsInfo() {}

OsInfo::~OsInfo() {}

// Decisions ------------------------------------------------------------------

OsVersionCode OsInfo::EditionBitsFrom(const OsEditionFacts& facts)
{
    unsigned int high = 0;
    // Without a successful extended query the suite mask and product type carry no information, so
    // neither is looked at.
    if (facts.haveExtendedInfo)
    {
        const WORD suite = facts.suiteMask;
        if (suite & VER_SUITE_DATACENTER)
            high |= Datacenter;
        if (suite & VER_SUITE_ENTERPRISE)
            high |= Enterprise;
        if (suite & VER_SUITE_EMBEDDEDNT)
            high |= Embedded;
        if (suite & VER_SUITE_PERSONAL)
            high |= HomeEdition;
        if (suite & VER_SUITE_STORAGE_SERVER)
            high |= StorageServer;
        // The terminal suite bit is also set on systems that allow just one remote session. Those
        // have the single-user bit as well and are left out here.
        if ((suite & VER_SUITE_TERMINAL) && !(suite & VER_SUITE_SINGLEUSERTS))
            high |= TerminalServices;
        if (suite & VER_SUITE_WH_SERVER)
            high |= HomeServer;
        if (facts.productType == VER_NT_DOMAIN_CONTROLLER)
            high |= DomainController;
        else if (facts.productType == VER_NT_SERVER)
            high |= Server;
    }
    const wchar_t* productType = facts.registryProductType;
    // "WinNT" marks a workstation and adds nothing, as does an unknown text. The bits are added to
    // those from the product type: a domain controller with "LanmanNT" ends up with
    // DomainController and AdvancedServer.
    if (productType && CompareTextNoCase(productType, L"WinNT") != 0)
    {
        if (CompareTextNoCase(productType, L"ServerNT") == 0)
            high |= Server;
        else if (CompareTextNoCase(productType, L"LanmanNT") == 0)
            high |= AdvancedServer;
    }
    if (facts.miniNt)
        high |= MiniNt;
    if (facts.peBuilder)
        high |= PeBuilder;
    if (facts.fundamentalsInstalled)
        high |= Fundamentals;
    if (facts.tabletPc)
        high |= TabletPc;
    if (facts.mediaCenter)
        high |= MediaCenter;
    if (facts.remoteSession)
        high |= RemoteSession;
    if (facts.starter)
        high |= Starter;
    if (facts.serverR2)
        high |= ServerR2;
    if (facts.mediaCenterIdent)
    {
        unsigned int major = 0;
        // Only the leading number counts: "3.1" selects MediaCenter2005. If nothing can be read,
        // major stays 0 and no bit is added.
        ReadDecimals(facts.mediaCenterIdent, L'.', &major, 1);
        switch (major)
        {
        case 2:
            high |= MediaCenter2004;
            break;
        case 3:
            high |= MediaCenter2005;
            break;
        case 4:
            high |= MediaCenter2005Ex;
            break;
        case 5:
            high |= MediaCenterVista;
            break;
        default:
            break;
        }
    }
    // The cast has to come before the shift, since shifting a 32-bit value by 32 is undefined. A
    // bit 0x1 becomes 0x100000000.
    return static_cast<OsVersionCode>(high) << HighShift;
}

int OsInfo::Describe(OsVersionCode code, WideString& out)
{
    // The cast drops the high half, so edition bits cannot be mistaken for version bits.
    const unsigned int low = static_cast<unsigned int>(code);
    const unsigned int high = static_cast<unsigned int>(code >> HighShift);
    if (low & NtFamily)
    {
        const wchar_t* name = NtName(low);
        // A newer or unknown NT version is printed as its complete code, edition bits included,
        // and gets no tags.
        if (!name)
            return out.Format(L"Unknown NT Kernel 0x%I64X", code);
        if (!out.Assign(name))
            return 0;
        return AppendEditionTags(high, out);
    }
    if (low & DosFamily)
    {
        // As in the NT table, the first set bit decides the name.
        if (low & Windows95)
            return out.Assign(L"Windows 95");
        if (low & Windows95Osr2)
            return out.Assign(L"Windows 95 OSR2");
        if (low & Windows98)
            return out.Assign(L"Windows 98");
        if (low & Windows98Se)
            return out.Assign(L"Windows 98 SE");
        if (low & WindowsMe)
            return out.Assign(L"Windows ME");
        return out.Format(L"Unknown DOS Kernel 0x%I64X", code);
    }
    if (low & Win32sFamily)
        return out.Assign(L"Windows 3.1");
    if (low & CeFamily)
    {
        if (low & WindowsCe50)
            return out.Assign(L"Windows CE 5.0");
        if (low & WindowsCe52)
            return out.Assign(L"Windows CE 5.2");
        return out.Format(L"Unknown CE Kernel 0x%I64X", code);
    }
    // No family bit is set, as when the version query failed: code 0 gives "Unknown 0x0".
    return out.Format(L"Unknown 0x%I64X", code);
}

int OsInfo::IsSandboxAccountName(const wchar_t* userName)
{
    // The comparison is exact and case-sensitive; a null name gives 0.
    return userName && wcscmp(userName, L"WDAGUtilityAccount") == 0;
}

// Live queries -----------------------------------------------------------------

OsVersionCode OsInfo::FullCode()
{
    const OsVersionCode code = FamilyCode();
    // Edition facts are collected for the NT family only; other systems return with an empty high
    // half.
    if (!(code & NtFamily))
        return code;

    OsEditionFacts facts;
    // Zeroing makes each fact that is not filled in below read as absent, including the two text
    // pointers.
    ZeroMemory(&facts, sizeof(facts));
    OSVERSIONINFOEXW extended;
    ZeroMemory(&extended, sizeof(extended));
    // This size asks GetVersionExW for the extended record, which adds the suite mask and the
    // product type.
    extended.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    if (GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&extended)))
    {
        facts.haveExtendedInfo = 1;
        facts.suiteMask = extended.wSuiteMask;
        facts.productType = extended.wProductType;
    }

    // Declared outside the block that fills it because facts keeps a pointer into its buffer until
    // EditionBitsFrom has run. The same holds for ident below.
    WideString productType(260);
    {
        RegistryKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0)
            && key.ReadString(L"ProductType", productType))
            facts.registryProductType = productType.Str();
    }

    facts.miniNt = KeyOpens(L"SYSTEM\\CurrentControlSet\\Control\\MiniNT");
    facts.peBuilder = KeyOpens(L"SYSTEM\\CurrentControlSet\\Control\\PE Builder");
    {
        RegistryKey key;
        DWORD installed = 0;
        // The key alone is not enough: the value must be readable and exactly 1.
        facts.fundamentalsInstalled = key.Open(HKEY_LOCAL_MACHINE, L"SYSTEM\\WPA\\Fundamentals", 0)
            && key.ReadDword(L"Installed", installed) && installed == 1;
    }

    facts.tabletPc = GetSystemMetrics(SM_TABLETPC) != 0;
    facts.mediaCenter = GetSystemMetrics(SM_MEDIACENTER) != 0;
    facts.remoteSession = GetSystemMetrics(SM_REMOTESESSION) != 0;
    facts.starter = GetSystemMetrics(SM_STARTER) != 0;
    facts.serverR2 = GetSystemMetrics(89 /* SM_SERVERR2 */) != 0;

    WideString ident(260);
    {
        RegistryKey key;
        if (key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Media Center", 0)
            && key.ReadString(L"Ident", ident))
            facts.mediaCenterIdent = ident.Str();
    }
    return code | EditionBitsFrom(facts);
}

int OsInfo::IsWine()
{
    OptionalApi api;
    // Wine provides a function of this name and Windows does not, so a null result means that this
    // is not Wine.
    return api.wine_get_version() != nullptr;
}

int OsInfo::IsReactOS()
{
    WideString name(260);
    RegistryKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0)
        || !key.ReadString(L"ProductName", name))
        return 0;
    // The whole product name must match, ignoring case; a name that merely contains the word does
    // not count.
    return name.Str() && CompareTextNoCase(name.Str(), L"ReactOS") == 0;
}

int OsInfo::IsWindowsSandbox()
{
    // All three signs must be present: the folder, the device and the account name. The first one
    // missing ends the test with 0.
    if (!IsFolder(L"C:\\WcSandboxState"))
        return 0;
    {
        File device;
        // The open itself is the test; nothing is read from the device.
        if (!device.Open(L"\\\\.\\GLOBALROOT\\device\\vmsmb", ReadExisting, 0, FILE_SHARE_READ | FILE_SHARE_WRITE))
            return 0;
        device.Close();
    }
    // Room for the longest account name, 256 characters, and its terminator. The length passed to
    // the call counts characters, not bytes.
    wchar_t userName[257];
    DWORD length = sizeof(userName) / sizeof(userName[0]);
    if (!GetUserNameW(userName, &length))
        return 0;
    return IsSandboxAccountName(userName);
}

DWORD OsInfo::UpdateBuildRevision()
{
    RegistryKey key;
    DWORD revision = 0;
    if (!key.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0)
        || !key.ReadDword(L"UBR", revision))
        return 0;
    return revision;
}

// Asks the library itself through its DllGetVersion export. Which comctl32.dll gets loaded can
// depend on the manifest of the program, so the answer holds for this process and not for the
// whole system.
DWORD OsInfo::CommonControlsVersion()
{
    DynamicLibrary comctl32;
    if (!comctl32.Load(L"comctl32.dll"))
        return 0;
    DLLGETVERSIONPROC getVersion = comctl32.GetFunction<DLLGETVERSIONPROC>("DllGetVersion");
    if (!getVersion)
        return 0;
    DLLVERSIONINFO info;
    ZeroMemory(&info, sizeof(info));
    info.cbSize = sizeof(info);   // 20 bytes
    if (FAILED(getVersion(&info)))
        return 0;
    // Packed so that versions compare as plain numbers: 5.82 gives 0x50052 and 6.10 gives 0x6000A,
    // which is larger.
    return (info.dwMajorVersion << 16) | (info.dwMinorVersion & 0xFFFF);
}
