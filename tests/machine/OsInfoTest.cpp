/*
 * Checks how OsInfo turns a version record and edition facts into one 64-bit code, how it names
 * that code, and what it says about the running system. The decision tests feed hand-written
 * tables through FamilyCodeFrom, EditionBitsFrom, Describe and IsAtLeastFrom, so their results do
 * not depend on the machine. The live tests compare the functions that query the system with what
 * Windows reports through RtlGetVersion, GetNativeSystemInfo and the registry. Two of them write
 * machine-wide registry values for a moment; ValueOverride saves the old value and puts it back
 * when the test body is left.
 */
#include <gtest/gtest.h>

#include <string.h>
#include <wchar.h>

#include <string>

#include "machine/OsInfo.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

using namespace OsVersionBits;

namespace
{
// Family and release bits sit in the low 32 bits of a code, service-pack and edition bits in the
// high 32. The cast has to come before the shift, because shifting a 32-bit value by 32 is
// undefined. Server, whose bit is 0x8000, becomes 0x800000000000.
OsVersionCode High(unsigned int bits)
{
    return static_cast<OsVersionCode>(bits) << 32;
}

// Makes wide text printable in gtest messages and comparable with plain literals. A character from
// 0x80 up becomes one '?', so the length in characters stays the same. Null gives an empty string.
std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; text && *text; ++text)
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    return result;
}

std::string Describe(OsVersionCode code)
{
    WideString text;
    // EXPECT and not ASSERT: the fatal macros return without a value, which does not compile in a
    // function that returns a string. After a failure the name is still returned and compared by
    // the caller.
    EXPECT_EQ(1, OsInfo::Describe(code, text));
    return Narrow(text.Str());
}

using support::RunningOnWine;

// The true version of the running system, whatever the manifest says.
bool TrueVersion(RTL_OSVERSIONINFOW& info)
{
    typedef LONG(WINAPI * RtlGetVersionFunction)(RTL_OSVERSIONINFOW*);
    // ntdll.dll is mapped into every Windows process, so its handle can be taken without loading
    // it and there is nothing to free.
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    // The step through void (*)() keeps GCC's -Wcast-function-type quiet, which accepts that type
    // as a generic function pointer.
    RtlGetVersionFunction getVersion =
        reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "RtlGetVersion")));
    ZeroMemory(&info, sizeof(info));
    // The size tells the system which layout the caller passes. It has to be set after the
    // clearing, which would wipe it.
    info.dwOSVersionInfoSize = sizeof(info);
    // 0 is STATUS_SUCCESS. If the function was not found, the result is false and info stays zero
    // apart from its size, so callers assert the result before they read it.
    return getVersion && getVersion(&info) == 0;
}

// Asks for the machine behind WOW64: on an x64 system GetSystemInfo would tell this 32-bit program
// that it runs on x86. Anything but INTEL counts as 64-bit here.
bool NativeMachineIs64Bit()
{
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture != PROCESSOR_ARCHITECTURE_INTEL;
}

bool NativeMachineIsArm64()
{
    SYSTEM_INFO info;
    GetNativeSystemInfo(&info);
    return info.wProcessorArchitecture == 12;   // PROCESSOR_ARCHITECTURE_ARM64
}

// The starting point of each row: all flags off and all texts null, so that a test sets only the
// facts it is about. haveExtendedInfo is 0 too, and until a test sets it, productType and
// suiteMask count for nothing.
OsEditionFacts NoFacts()
{
    OsEditionFacts facts;
    memset(&facts, 0, sizeof(facts));
    return facts;
}

// The code FullCode builds from a version record and the edition facts.
OsVersionCode CodeOf(const OsVersionRecord& record, const OsEditionFacts& facts)
{
    OsVersionCode code = OsInfo::FamilyCodeFrom(record);
    // Only NT codes get edition bits. Without this test the Windows 98 row with product type 3 and
    // suite 0x80 would come out tagged as a server.
    if (code & NtFamily)
        code |= OsInfo::EditionBitsFrom(facts);
    return code;
}

// Sets one value in the process's own view of a key and puts the old state
// back when it goes.
class ValueOverride
{
public:
    // Opens the key, creating it if needed, and saves the present value. Creation or write access
    // can be refused, for instance without administrator rights, so tests ask Usable() before
    // anything else. Only the pointer to the value name is kept: the name must outlive the object,
    // as a literal does.
    ValueOverride(HKEY root, const wchar_t* subkey, const wchar_t* valueName)
        : key(nullptr), name(valueName), hadValue(false), oldType(0), oldSize(0)
    {
        if (RegCreateKeyExW(root, subkey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key, nullptr)
            != ERROR_SUCCESS)
        {
            key = nullptr;
            return;
        }
        // Goes in as the capacity of oldData and comes back as the number of bytes stored, which
        // is the size the destructor writes back.
        oldSize = sizeof(oldData);
        hadValue = RegQueryValueExW(key, name, nullptr, &oldType, oldData, &oldSize) == ERROR_SUCCESS;
    }
    // Also runs when an ASSERT leaves the test early, since that is a plain return from the test
    // body. A value that existed is written back with its old type and bytes; one that did not
    // exist is deleted again.
    ~ValueOverride()
    {
        if (!key)
            return;
        if (hadValue)
            RegSetValueExW(key, name, 0, oldType, oldData, oldSize);
        else
            RegDeleteValueW(key, name);
        RegCloseKey(key);
    }
    bool Usable() const { return key != nullptr; }
    // The registry wants the size in bytes with the terminator included: L"ReactOS" has 7
    // characters, so (7 + 1) * 2 = 16 bytes are written.
    bool SetString(const wchar_t* text)
    {
        return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                              static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)))
            == ERROR_SUCCESS;
    }
    bool SetDword(DWORD value)
    {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value))
            == ERROR_SUCCESS;
    }
    // Deleting fails when there is no such value. That still counts as success if there was none
    // at the start, because the wanted state, no value, is reached.
    bool Remove() { return RegDeleteValueW(key, name) == ERROR_SUCCESS || !hadValue; }

private:
    HKEY key;
    const wchar_t* name;
    // Decides between restoring and deleting at the end, so it must keep telling the state before
    // the first change. The setters leave it alone.
    bool hadValue;
    DWORD oldType;
    // Raw bytes of the saved value, of whatever type it has. The value has to fit here to be
    // saved.
    BYTE oldData[4096];
    DWORD oldSize;
};

}

// Version records, from Windows 3.1 to Windows 11 ------------------------------------

TEST(OsInfoDecisions, VersionRecordsGiveCodeAndName)
{
    // One version record with its suite facts, the code expected from it and the name expected
    // from that code.
    struct Row
    {
        // The four numbers as the version query reports them. The platform picks the family: 0 is
        // Win32s, 1 the DOS-based line, 2 NT and 3 Windows CE.
        DWORD platform, major, minor, build;
        // Service-pack text on NT. On the DOS-based systems it holds a letter after a blank, which
        // tells the later releases of the same version number apart.
        const wchar_t* csd;
        // 3 gives Server, 2 gives DomainController without Server, and 1 gives no bit. Like
        // suiteMask, it has no effect outside the NT family.
        BYTE productType;
        WORD suiteMask;
        OsVersionCode code;
        const char* name;
    };
    // In the DOS-based rows the letter decides, not the build: 4.10.2222 with " A" is Windows 98
    // SE, but the same build with a service-pack text is plain Windows 98. On NT the build matters
    // for 10.0, where 21999 is still Windows 10 and 22000 is Windows 11. Suite bits add up: 0x12
    // on Server 2003 gives Enterprise and Terminal Services, while 0x110 on XP gives neither tag.
    // A version without a known release keeps its family, service-pack and edition bits, and the
    // name then shows them all in hexadecimal.
    const Row rows[] = {
        {0, 3, 10, 0, L"", 0, 0, Win32sFamily, "Windows 3.1"},
        {1, 4, 0, 950, L"", 0, 0, DosFamily | Windows95, "Windows 95"},
        {1, 4, 0, 950, L" A", 0, 0, DosFamily | Windows95, "Windows 95"},
        {1, 4, 0, 1111, L" B", 0, 0, DosFamily | Windows95Osr2, "Windows 95 OSR2"},
        {1, 4, 0, 1212, L" C", 0, 0, DosFamily | Windows95Osr2, "Windows 95 OSR2"},
        {1, 4, 10, 1998, L" ", 0, 0, DosFamily | Windows98, "Windows 98"},
        {1, 4, 10, 2222, L" A", 0, 0, DosFamily | Windows98Se, "Windows 98 SE"},
        {1, 4, 90, 3000, L" ", 0, 0, DosFamily | WindowsMe, "Windows ME"},
        {1, 4, 3, 0, L"", 0, 0, DosFamily, "Unknown DOS Kernel 0x2"},
        {1, 5, 0, 0, L" B", 0, 0, DosFamily, "Unknown DOS Kernel 0x2"},
        // Service-pack and edition bits belong to the NT family only.
        {1, 4, 10, 2222, L"Service Pack 1", 3, 0x80, DosFamily | Windows98, "Windows 98"},
        {2, 3, 51, 1057, L"Service Pack 5", 1, 0, NtFamily | WindowsNt351, "Windows NT3.51"},
        {2, 4, 0, 1381, L"Service Pack 6", 3, 0, NtFamily | WindowsNt4 | High(Server), "Windows NT4 [Server]"},
        {2, 5, 0, 2195, L"Service Pack 4", 1, 0, NtFamily | Windows2000, "Windows 2000"},
        {2, 5, 0, 2195, L"Service Pack 1", 3, 0x80, NtFamily | Windows2000 | High(ServicePack1 | Server | Datacenter),
         "Windows 2000 [Server] [Datacenter]"},
        {2, 5, 1, 2600, L"Service Pack 2", 1, 0x300, NtFamily | WindowsXp | High(ServicePack2 | HomeEdition),
         "Windows XP [Home Edition]"},
        // Terminal suite with the single-user bit: no Terminal Services.
        {2, 5, 1, 2600, L"Service Pack 3", 1, 0x110, NtFamily | WindowsXp | High(ServicePack3), "Windows XP"},
        {2, 5, 2, 3790, L"Service Pack 1", 3, 0x12,
         NtFamily | WindowsServer2003 | High(ServicePack1 | Server | Enterprise | TerminalServices),
         "Windows Server 2003 [Server] [Enterprise] [Terminal Services]"},
        {2, 6, 0, 6002, L"Service Pack 2", 1, 0x100, NtFamily | WindowsVista | High(ServicePack2), "Windows Vista"},
        {2, 6, 1, 7601, L"Service Pack 1", 1, 0x100, NtFamily | Windows7 | High(ServicePack1), "Windows 7"},
        {2, 6, 1, 7601, L"Service Pack 1", 2, 0x90,
         NtFamily | Windows7 | High(ServicePack1 | Datacenter | TerminalServices | DomainController),
         "Windows 7 [Datacenter] [Terminal Services] [Domain Controller]"},
        {2, 6, 1, 7601, L"", 3, 0x2040, NtFamily | Windows7 | High(Server | Embedded | StorageServer),
         "Windows 7 [Server] [Embedded] [Storage Server]"},
        {2, 6, 1, 7601, L"", 3, 0x8000, NtFamily | Windows7 | High(Server | HomeServer),
         "Windows 7 [Server] [Home Server]"},
        {2, 6, 2, 9200, L"", 1, 0x100, NtFamily | Windows8, "Windows 8"},
        {2, 6, 3, 9600, L"", 1, 0x300, NtFamily | Windows81 | High(HomeEdition), "Windows 8.1 [Home Edition]"},
        {2, 10, 0, 19045, L"", 1, 0x100, NtFamily | Windows10, "Windows 10"},
        {2, 10, 0, 21999, L"", 1, 0x100, NtFamily | Windows10, "Windows 10"},
        {2, 10, 0, 22000, L"", 1, 0x100, NtFamily | Windows11, "Windows 11"},
        {2, 10, 0, 26100, L"", 3, 0x110, NtFamily | Windows11 | High(Server), "Windows 11 [Server]"},
        // NT versions that no table row knows: the whole code in hexadecimal, no tags.
        {2, 6, 4, 9841, L"", 1, 0, NtFamily, "Unknown NT Kernel 0x1"},
        {2, 10, 1, 30000, L"Service Pack 1", 1, 0x200, NtFamily | High(ServicePack1 | HomeEdition),
         "Unknown NT Kernel 0x40000200000001"},
        {2, 3, 10, 528, L"Service Pack 3", 3, 0, NtFamily | High(ServicePack3 | Server),
         "Unknown NT Kernel 0x800800000001"},
        // Windows CE and unknown platforms give code 0.
        {3, 5, 0, 0, L"", 0, 0, 0, "Unknown 0x0"},
        {7, 10, 0, 0, L"", 0, 0, 0, "Unknown 0x0"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        // Adds the row number to each failure below. The same checks serve all rows, so the source
        // position alone would not tell which one failed.
        SCOPED_TRACE(testing::Message() << "row " << i);
        const Row& row = rows[i];
        OsVersionRecord record = {row.platform, row.major, row.minor, row.build, row.csd};
        OsEditionFacts facts = NoFacts();
        // Stands for a successful extended version query. Without it the two fields below would be
        // ignored and each server row would lose its tags.
        facts.haveExtendedInfo = 1;
        facts.productType = row.productType;
        facts.suiteMask = row.suiteMask;
        const OsVersionCode code = CodeOf(record, facts);
        // Streams the code in hexadecimal as well, since gtest prints the two integers in decimal,
        // where single bits can't be read.
        EXPECT_EQ(row.code, code) << std::hex << "0x" << code;
        // Names the computed code and not the expected one, so a wrong code normally fails here
        // too; read the code failure first.
        EXPECT_EQ(row.name, Describe(code));
    }
}

// The service pack is found by a case-sensitive search inside the text, so trailing matter such as
// ", v.2096" does no harm. Null and empty texts mean no service pack, and a number above 3 gives
// no bit unless it begins like a known one, as 12 does.
TEST(OsInfoDecisions, ServicePackBitsComeFromTheCsdText)
{
    struct Row
    {
        const wchar_t* csd;
        // Expected bits of the high half, before High() moves them up.
        unsigned int high;
    };
    const Row rows[] = {
        {nullptr, 0},
        {L"", 0},
        {L"Service Pack 1", ServicePack1},
        {L"Service Pack 2, v.2096", ServicePack2},
        {L"Service Pack 3", ServicePack3},
        {L"service pack 2", 0},   // case-sensitive
        {L"Service Pack 4", 0},
        // Substrings: "Service Pack 12" contains "Service Pack 1".
        {L"Service Pack 12", ServicePack1},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        // Version and platform stay those of Windows XP, so that any difference between rows can
        // only come from the text.
        OsVersionRecord record = {2, 5, 1, 2600, rows[i].csd};
        EXPECT_EQ(NtFamily | WindowsXp | High(rows[i].high), OsInfo::FamilyCodeFrom(record));
    }
}

// Each fact sets its own bits in the high half, and the name is built from these bits alone. Some
// bits have no tag, and some tags replace others, so each row gives both the expected bits and the
// expected name.
TEST(OsInfoDecisions, EditionFactsGiveTags)
{
    struct Row
    {
        BYTE productType;
        // Product type as the registry spells it. Case does not matter, and what it yields is
        // added to the bits from productType: 1 with "servernt" is still a server.
        const wchar_t* registryProductType;
        // Yes-or-no facts in the order in which the columns of the table are filled.
        int miniNt, peBuilder, fundamentals, tablet, mediaCenter, remote, starter, serverR2;
        // Version text of the Media Center. Its first digit picks the release: 2 is 2004, 3 is
        // 2005, 4 is 2005 Ex and 5 is Vista. Another start, as in "6.0" or "x3.0", adds no release
        // bit.
        const wchar_t* ident;
        unsigned int high;
        const char* name;
    };
    // Where two tags would say much the same, one is left out. With PeBuilder set, MiniNt gets no
    // tag of its own, and a Media Center release replaces the plain "[MediaCenter]". The bits are
    // kept in both cases, so code that tests them sees more than the name shows.
    const Row rows[] = {
        // Server from both the product type and the registry: one tag.
        {3, L"ServerNT", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, Server, "Windows XP [Server]"},
        {1, L"servernt", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, Server, "Windows XP [Server]"},
        {2, L"LanmanNT", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, AdvancedServer | DomainController,
         "Windows XP [Advanced Server] [Domain Controller]"},
        // Server and Advanced Server together: only " [Server]".
        {3, L"LANMANNT", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, Server | AdvancedServer, "Windows XP [Server]"},
        {1, L"WinNT", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, "Windows XP"},
        {1, L"Workstation", 0, 0, 0, 0, 0, 0, 0, 0, nullptr, 0, "Windows XP"},
        {1, nullptr, 1, 0, 0, 0, 0, 0, 0, 0, nullptr, MiniNt, "Windows XP [MiniNT]"},
        {1, nullptr, 1, 1, 0, 0, 0, 0, 0, 0, nullptr, MiniNt | PeBuilder, "Windows XP [PE Builder]"},
        {1, nullptr, 0, 0, 1, 0, 0, 0, 0, 0, nullptr, Fundamentals, "Windows XP [Fundamentals for Legacy PCs]"},
        {1, nullptr, 0, 0, 0, 1, 0, 1, 0, 0, nullptr, TabletPc | RemoteSession,
         "Windows XP [TabletPC] [TerminalSession]"},
        // Starter and R2 have no tag.
        {1, nullptr, 0, 0, 0, 0, 0, 0, 1, 1, nullptr, Starter | ServerR2, "Windows XP"},
        {1, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, nullptr, MediaCenter, "Windows XP [MediaCenter]"},
        {1, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, L"2.7", MediaCenter | MediaCenter2004, "Windows XP [MediaCenter 2004]"},
        {1, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, L"3.0", MediaCenter | MediaCenter2005, "Windows XP [MediaCenter 2005]"},
        {1, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, L"4", MediaCenter | MediaCenter2005Ex, "Windows XP [MediaCenter 2005 Ex]"},
        {1, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, L"5.1", MediaCenter | MediaCenterVista, "Windows XP [MediaCenter Vista]"},
        {1, nullptr, 0, 0, 0, 0, 1, 0, 0, 0, L"6.0", MediaCenter, "Windows XP [MediaCenter]"},
        {1, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, L"x3.0", 0, "Windows XP"},
        {1, nullptr, 0, 0, 0, 0, 0, 0, 0, 0, L"", 0, "Windows XP"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        const Row& row = rows[i];
        // Fresh facts for each row, so nothing set by the row before can leak into this one.
        OsEditionFacts facts = NoFacts();
        facts.haveExtendedInfo = 1;
        facts.productType = row.productType;
        facts.registryProductType = row.registryProductType;
        facts.miniNt = row.miniNt;
        facts.peBuilder = row.peBuilder;
        facts.fundamentalsInstalled = row.fundamentals;
        facts.tabletPc = row.tablet;
        facts.mediaCenter = row.mediaCenter;
        facts.remoteSession = row.remote;
        facts.starter = row.starter;
        facts.serverR2 = row.serverR2;
        facts.mediaCenterIdent = row.ident;
        const OsVersionCode edition = OsInfo::EditionBitsFrom(facts);
        EXPECT_EQ(High(row.high), edition) << std::hex << "0x" << edition;
        // The Windows XP release bit is added by hand, because EditionBitsFrom returns only high
        // bits and Describe needs a family and a release to give a name with tags.
        EXPECT_EQ(row.name, Describe(NtFamily | WindowsXp | edition));
    }
}

// haveExtendedInfo stays 0, as after a failed query. A full suite mask and a server product type
// must then yield nothing at all, since the two fields hold no answer from the system.
TEST(OsInfoDecisions, FailedExtendedQueryIgnoresSuiteAndProductType)
{
    OsEditionFacts facts = NoFacts();
    facts.suiteMask = 0xFFFF;
    facts.productType = 3;
    EXPECT_EQ(0u, OsInfo::EditionBitsFrom(facts));
}

TEST(OsInfoDecisions, DescribeTagOrderAndLength)
{
    // Every bit of the high half set: one tag of each group, in order.
    const OsVersionCode everything = NtFamily | WindowsServer2003 | High(0xFFFFFFFFu);
    // With all bits set, the choice inside each group shows: Server wins over Advanced Server, PE
    // Builder over MiniNT, and 2004 over the other Media Center releases. Service-pack, Starter
    // and R2 bits leave no trace in the name.
    const std::string all = Describe(everything);
    EXPECT_EQ("Windows Server 2003 [Server] [PE Builder] [TabletPC] [MediaCenter 2004] [Datacenter]"
              " [Enterprise] [Embedded] [Home Edition] [Storage Server] [Terminal Services]"
              " [Home Server] [Domain Controller] [Fundamentals for Legacy PCs] [TerminalSession]",
              all);
    // The name above has 242 characters. The longest one, checked below, is 12 longer.
    EXPECT_LT(all.size(), 246u);

    // The longest alternative of each group makes the longest name.
    const OsVersionCode longest =
        NtFamily | WindowsServer2003 | High(0xFFFFFFFFu & ~(Server | MiniNt | MediaCenter2004 | MediaCenter2005));
    // Clearing Server lets the longer "[Advanced Server]" through, which is 9 characters more.
    // Clearing the 2004 and 2005 bits lets "[MediaCenter 2005 Ex]" through, which is 3 more and
    // still comes before Vista.
    const std::string text = Describe(longest);
    EXPECT_EQ("Windows Server 2003 [Advanced Server] [PE Builder] [TabletPC] [MediaCenter 2005 Ex]"
              " [Datacenter] [Enterprise] [Embedded] [Home Edition] [Storage Server]"
              " [Terminal Services] [Home Server] [Domain Controller]"
              " [Fundamentals for Legacy PCs] [TerminalSession]",
              text);
    // 242 + 9 + 3 = 254 characters, or 255 with a terminator. A new tag or a longer text changes
    // this number, and a caller with a fixed buffer has to allow for it.
    EXPECT_EQ(254u, text.size());
}

// Covers codes that no version record produces, such as Windows CE releases, several release bits
// at once or no family at all. Describe has to give a name for any value it is handed.
TEST(OsInfoDecisions, DescribeOfOtherFamilies)
{
    struct Row
    {
        OsVersionCode code;
        const char* name;
    };
    // The fallback has two forms. Without a family bit the name is "Unknown" and the code; with a
    // family but no release of that family, the kernel is named too. The number is always the
    // whole code: the DOS family bit 0x2 with the XP bit 0x200 gives 0x202. Win32s is the
    // exception, as it has one name whatever release bits come with it. The last row shows that
    // bits without a tag do not disturb a known name.
    const Row rows[] = {
        {0, "Unknown 0x0"},
        {0x10, "Unknown 0x10"},
        {High(0x8), "Unknown 0x800000000"},
        {CeFamily | WindowsCe50, "Windows CE 5.0"},
        {CeFamily | WindowsCe52, "Windows CE 5.2"},
        {CeFamily, "Unknown CE Kernel 0x8"},
        {CeFamily | High(Server), "Unknown CE Kernel 0x800000000008"},
        {Win32sFamily | Windows95, "Windows 3.1"},
        {DosFamily | Windows95 | Windows98, "Windows 95"},
        {DosFamily | WindowsXp, "Unknown DOS Kernel 0x202"},
        // The first NT name that matches wins; DOS names do not count on NT.
        {NtFamily | WindowsNt4 | Windows11, "Windows NT4"},
        {NtFamily | Windows95, "Unknown NT Kernel 0x11"},
        {NtFamily | High(TerminalServices | RemoteSession), "Unknown NT Kernel 0x100100000000001"},
        {NtFamily | Windows10 | High(0x80000000u | Starter), "Windows 10"},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        EXPECT_EQ(rows[i].name, Describe(rows[i].code));
    }
}

// Asks whether a system is at least a given release. The tables check the order of releases within
// a family, the point where service packs start to matter, and what happens to versions that fit
// no known release.
TEST(OsInfoDecisions, IsAtLeastWalk)
{
    struct Row
    {
        DWORD platform, major, minor, build;
        const wchar_t* csd;
        // familyMask may hold several release and family bits. servicePackMask counts only when
        // the running release is the very one that decides; a newer release passes without it.
        unsigned int familyMask, servicePackMask;
        int expected;
    };
    // Trace for two requested releases: XP SP1 asked for Vista or XP with SP3 is measured against
    // XP, the older one. It is XP itself, so the service pack counts, and 1 is less than 3: the
    // answer is 0. Windows 7 asked for Windows 8 or XP with SP3 is newer than XP, so the answer is
    // 1 without a service pack. An unknown version differs by family: NT 10.1 passes for Windows
    // 11, but DOS-based 5.0 passes only for the bare family bit.
    const Row rows[] = {
        // NT: Vista asked on 7 and XP.
        {2, 6, 1, 7601, L"Service Pack 1", WindowsVista, 0, 1},
        {2, 5, 1, 2600, L"Service Pack 3", WindowsVista, 0, 0},
        // Service-pack requirements on the release itself.
        {2, 5, 1, 2600, L"Service Pack 3", WindowsXp, ServicePack2, 1},
        {2, 5, 1, 2600, L"Service Pack 2", WindowsXp, ServicePack2, 1},
        {2, 5, 1, 2600, L"Service Pack 1", WindowsXp, ServicePack2, 0},
        {2, 5, 1, 2600, L"", WindowsXp, ServicePack1, 0},
        {2, 5, 1, 2600, L"Service Pack 1", WindowsXp, ServicePack1, 1},
        {2, 5, 1, 2600, L"Service Pack 2", WindowsXp, ServicePack3, 0},
        {2, 5, 1, 2600, L"Service Pack 3", WindowsXp, ServicePack3, 1},
        {2, 5, 1, 2600, L"", WindowsXp, 0, 1},
        // A newer release meets any service-pack requirement of an older one.
        {2, 6, 0, 6000, L"", WindowsXp, ServicePack3, 1},
        {2, 5, 2, 3790, L"", Windows2000, ServicePack3, 1},
        // Windows 11 only from build 22000.
        {2, 10, 0, 19045, L"", Windows11, 0, 0},
        {2, 10, 0, 21999, L"", Windows11, 0, 0},
        {2, 10, 0, 22000, L"", Windows11, 0, 1},
        {2, 10, 0, 22631, L"", Windows10, 0, 1},
        {2, 10, 0, 19045, L"", Windows10, 0, 1},
        {2, 6, 3, 9600, L"", Windows10, 0, 0},
        {2, 6, 3, 9600, L"", Windows81, 0, 1},
        {2, 6, 2, 9200, L"", Windows81, 0, 0},
        {2, 6, 0, 6002, L"", Windows7, 0, 0},
        {2, 4, 0, 1381, L"Service Pack 6", Windows2000, 0, 0},
        {2, 4, 0, 1381, L"", WindowsNt351, 0, 1},
        {2, 3, 51, 1057, L"", WindowsNt4, 0, 0},
        {2, 3, 51, 1057, L"", WindowsNt351, 0, 1},
        // The family bit alone.
        {2, 10, 0, 19045, L"", NtFamily, 0, 1},
        {2, 10, 0, 19045, L"", DosFamily, 0, 0},
        // Several releases: the oldest requested one decides.
        {2, 5, 1, 2600, L"Service Pack 1", WindowsVista | WindowsXp, ServicePack3, 0},
        {2, 6, 1, 7601, L"", Windows8 | WindowsXp, ServicePack3, 1},
        {2, 6, 1, 7601, L"", Windows8 | NtFamily, 0, 1},
        {2, 6, 1, 7601, L"", Windows8 | Windows10, 0, 0},
        // Unknown NT versions: a later one counts as newer than every release,
        // an earlier one only as at least the releases before it.
        {2, 10, 1, 30000, L"", Windows10, 0, 1},
        {2, 10, 1, 30000, L"", Windows11, 0, 1},
        {2, 6, 4, 9841, L"", Windows81, 0, 1},
        {2, 6, 4, 9841, L"", Windows10, 0, 0},
        {2, 3, 10, 528, L"", WindowsVista, 0, 0},
        {2, 3, 10, 528, L"", WindowsNt351, 0, 0},
        {2, 3, 10, 528, L"", NtFamily, 0, 1},
        // Win32s and the DOS-based family.
        {0, 3, 10, 0, L"", Win32sFamily, 0, 1},
        {0, 3, 10, 0, L"", NtFamily, 0, 0},
        {1, 4, 0, 950, L"", Windows95, 0, 1},
        {1, 4, 0, 950, L"", Windows95Osr2, 0, 0},
        {1, 4, 0, 950, L"", DosFamily, 0, 1},
        {1, 4, 0, 1111, L" B", Windows95Osr2, 0, 1},
        {1, 4, 0, 1212, L" C", Windows95, 0, 1},
        {1, 4, 0, 1111, L" B", Windows98, 0, 0},
        {1, 4, 10, 1998, L" ", Windows98, 0, 1},
        {1, 4, 10, 1998, L" ", Windows95, 0, 1},
        {1, 4, 10, 1998, L" ", Windows95Osr2, 0, 1},
        {1, 4, 10, 1998, L" ", Windows98Se, 0, 0},
        {1, 4, 10, 2222, L" A", Windows98Se, 0, 1},
        {1, 4, 10, 2222, L" A", Windows95Osr2, 0, 1},
        {1, 4, 10, 2222, L" A", Windows95, 0, 1},
        {1, 4, 10, 2222, L" A", WindowsMe, 0, 0},
        {1, 4, 90, 3000, L" ", WindowsMe, 0, 1},
        {1, 4, 90, 3000, L" ", Windows98Se | Windows95Osr2, 0, 1},
        {1, 4, 90, 3000, L" ", NtFamily | Windows2000, 0, 0},
        {1, 5, 0, 0, L"", Windows95, 0, 0},
        {1, 5, 0, 0, L"", DosFamily, 0, 1},
        // Windows CE (never reported by the version query) and unknown platforms.
        {3, 5, 0, 0, L"", CeFamily | WindowsCe50, 0, 0},
        {9, 10, 0, 0, L"", 0xFFFFFFFFu, 0, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        const Row& row = rows[i];
        OsVersionRecord record = {row.platform, row.major, row.minor, row.build, row.csd};
        // Compared with exactly 0 or 1, so a result that is merely non-zero would fail.
        EXPECT_EQ(row.expected, OsInfo::IsAtLeastFrom(record, row.familyMask, row.servicePackMask));
    }
}

// The whole name has to match with its case. A longer name that starts the same way is another
// account, and null is answered with 0.
TEST(OsInfoDecisions, SandboxAccountNameIsExact)
{
    EXPECT_EQ(1, OsInfo::IsSandboxAccountName(L"WDAGUtilityAccount"));
    EXPECT_EQ(0, OsInfo::IsSandboxAccountName(L"wdagutilityaccount"));
    EXPECT_EQ(0, OsInfo::IsSandboxAccountName(L"WDAGUtilityAccount2"));
    EXPECT_EQ(0, OsInfo::IsSandboxAccountName(nullptr));
}

// The running system ------------------------------------------------------------------

TEST(OsInfoLive, ManifestedProgramIsToldTheTrueVersion)
{
    RTL_OSVERSIONINFOW trueVersion;
    // Fatal, because all comparisons below would otherwise run against a cleared structure.
    ASSERT_TRUE(TrueVersion(trueVersion));
    OSVERSIONINFOW told;
    ZeroMemory(&told, sizeof(told));
    told.dwOSVersionInfoSize = sizeof(told);
    // Since Windows 8.1 GetVersionExW tells a program the version its manifest claims to support,
    // not the real one. Agreement with RtlGetVersion therefore shows that the manifest is embedded
    // and lists this system.
    ASSERT_TRUE(GetVersionExW(&told));
    EXPECT_EQ(trueVersion.dwMajorVersion, told.dwMajorVersion);
    EXPECT_EQ(trueVersion.dwMinorVersion, told.dwMinorVersion);
    EXPECT_EQ(trueVersion.dwBuildNumber, told.dwBuildNumber);

    OsVersionRecord record = {trueVersion.dwPlatformId, trueVersion.dwMajorVersion, trueVersion.dwMinorVersion,
                              trueVersion.dwBuildNumber, trueVersion.szCSDVersion};
    // The same decision code runs on both sides; what is tested is that FamilyCode feeds it the
    // true version of the system.
    EXPECT_EQ(OsInfo::FamilyCodeFrom(record), OsInfo::FamilyCode());
    if (RunningOnWine())
    {
        // The test prefix is set to report Windows 10.
        EXPECT_EQ(NtFamily | Windows10, OsInfo::FamilyCode() & 0xFFFFFFFFu)
            << "told " << told.dwMajorVersion << "." << told.dwMinorVersion << "." << told.dwBuildNumber;
    }
}

// FullCode may add edition bits to FamilyCode but must not drop or change one, so that code
// testing for a release can use either.
TEST(OsInfoLive, FullCodeExtendsFamilyCode)
{
    const OsVersionCode family = OsInfo::FamilyCode();
    const OsVersionCode full = OsInfo::FullCode();
    ASSERT_NE(0u, family & NtFamily);
    // Masking with family leaves just its own bits: equality means that each of them is still set.
    EXPECT_EQ(family, full & family);
    // The low halves must be the same in both directions, which means that edition facts touch
    // only the high half.
    EXPECT_EQ(family & 0xFFFFFFFFu, full & 0xFFFFFFFFu);

    WideString name;
    ASSERT_EQ(1, OsInfo::Describe(full, name));
    // Compares the first 8 characters, the length of "Windows " with its blank. What follows
    // depends on the machine.
    EXPECT_EQ(0, wcsncmp(name.Str(), L"Windows ", 8)) << Narrow(name.Str());
    EXPECT_EQ(nullptr, wcsstr(name.Str(), L"Unknown")) << Narrow(name.Str());
}

TEST(OsInfoLive, IsAtLeastFollowsTheTrueVersion)
{
    RTL_OSVERSIONINFOW trueVersion;
    ASSERT_TRUE(TrueVersion(trueVersion));
    // Vista is version 6.0, and later releases have a major version of 6 or more.
    const bool vistaOrLater = trueVersion.dwMajorVersion >= 6;
    EXPECT_EQ(vistaOrLater ? 1 : 0, OsInfo::IsAtLeast(WindowsVista));
    EXPECT_EQ(1, OsInfo::IsAtLeast(Windows2000));
    EXPECT_EQ(1, OsInfo::IsAtLeast(NtFamily));
    EXPECT_EQ(0, OsInfo::IsAtLeast(DosFamily | Windows98));
    // Windows 11 still calls itself 10.0, so only the build number separates it from Windows 10.
    const bool eleven = trueVersion.dwMajorVersion == 10 && trueVersion.dwBuildNumber >= 22000;
    EXPECT_EQ(eleven ? 1 : 0, OsInfo::IsAtLeast(Windows11));
}

// Null stands for the calling process. The expected answers come from the native machine type,
// since a 32-bit program runs under WOW64 exactly when the system is 64-bit.
TEST(OsInfoLive, Wow64AndEmulation)
{
    // This test program is a 32-bit program.
    EXPECT_EQ(NativeMachineIs64Bit() ? 1 : 0, OsInfo::IsWow64(nullptr));
    EXPECT_EQ(OsInfo::IsWow64(nullptr), OsInfo::IsWow64(GetCurrentProcess()));
    EXPECT_EQ(NativeMachineIsArm64() ? 1 : 0, OsInfo::IsX86OnArm64(nullptr));
    // A handle that is no process: the system call fails, the answer is 0.
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    // The event has to be real: with a null handle the calls below would ask about this process
    // and not about a wrong handle.
    ASSERT_NE(nullptr, event);
    EXPECT_EQ(0, OsInfo::IsWow64(event));
    EXPECT_EQ(0, OsInfo::IsX86OnArm64(event));
    CloseHandle(event);
}

// The counterpart to the test above: asks about a 64-bit process from this 32-bit one, which shows
// that the handle and not the caller is examined.
TEST(OsInfoLive, NativeProcessIsNotWow64)
{
    if (!OsInfo::IsWow64(nullptr))
        GTEST_SKIP() << "32-bit system";
    wchar_t windows[MAX_PATH];
    ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
    // Sysnative is an alias that only 32-bit programs under WOW64 can see. Through System32 they
    // would be redirected to the 32-bit cmd.exe, and the test would look at the wrong kind of
    // process.
    std::wstring command = std::wstring(L"\"") + windows + L"\\Sysnative\\cmd.exe\" /c exit";
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process;
    // CreateProcessW may write into its command line, so it gets a buffer of its own that can be
    // changed.
    std::wstring buffer = command;
    if (!CreateProcessW(nullptr, &buffer[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup,
                        &process))
        GTEST_SKIP() << "no 64-bit cmd.exe to start, error " << GetLastError();
    EXPECT_EQ(0, OsInfo::IsWow64(process.hProcess));
    EXPECT_EQ(0, OsInfo::IsX86OnArm64(process.hProcess));
    // The command only exits, so ten seconds are plenty. Waiting keeps the child from outliving
    // the test.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 10000));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// The Wine answer is checked against the test support's own detection. The other two are expected
// to be 0, so the tests are not meant to run inside Windows Sandbox or on ReactOS.
TEST(OsInfoLive, WineReactOSAndSandbox)
{
    EXPECT_EQ(RunningOnWine() ? 1 : 0, OsInfo::IsWine());
    EXPECT_EQ(0, OsInfo::IsWindowsSandbox());
    EXPECT_EQ(0, OsInfo::IsReactOS());
}

TEST(OsInfoLive, ReactOSProductNameInAnyCase)
{
    // Declared before the first check, so that the real product name comes back on each way out of
    // the test, a failed ASSERT included.
    ValueOverride productName(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductName");
    if (!productName.Usable())
        GTEST_SKIP() << "no write access to the current version key";
    struct Row
    {
        const wchar_t* name;
        int expected;
    };
    // The name is compared whole but without regard to case: "rEACTos" counts, "ReactOS 0.4" does
    // not.
    const Row rows[] = {
        {L"ReactOS", 1},
        {L"rEACTos", 1},
        {L"ReactOS 0.4", 0},
        {L"Windows 10 Pro", 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        ASSERT_TRUE(productName.SetString(rows[i].name));
        EXPECT_EQ(rows[i].expected, OsInfo::IsReactOS());
    }
    // A missing value must read as "not ReactOS" and not as an error.
    ASSERT_TRUE(productName.Remove());
    EXPECT_EQ(0, OsInfo::IsReactOS());
}

TEST(OsInfoLive, UpdateBuildRevisionReadsUbr)
{
    ValueOverride ubr(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"UBR");
    if (!ubr.Usable())
        GTEST_SKIP() << "no write access to the current version key";
    // The number only has to differ from 0, the answer for a missing value, to prove that the
    // registry was read.
    ASSERT_TRUE(ubr.SetDword(3803));
    EXPECT_EQ(3803u, OsInfo::UpdateBuildRevision());
    ASSERT_TRUE(ubr.Remove());
    EXPECT_EQ(0u, OsInfo::UpdateBuildRevision());
}

TEST(OsInfoLive, CommonControlsVersionSix)
{
    // The test program carries the program's manifest with its dependency on
    // the version 6 common controls.
    const DWORD version = OsInfo::CommonControlsVersion();
    if (RunningOnWine())
    {
        // Wine loads its side-by-side version 6 copy, but that copy's
        // DllGetVersion answers 5.81; Windows answers 6.x.
        HMODULE comctl32 = LoadLibraryW(L"comctl32.dll");
        ASSERT_NE(nullptr, comctl32);
        // The path tells which copy was loaded, and the side-by-side copy has its version in the
        // folder name. It is read before FreeLibrary, while the handle still counts.
        wchar_t path[MAX_PATH];
        ASSERT_GT(GetModuleFileNameW(comctl32, path, MAX_PATH), 0u);
        FreeLibrary(comctl32);
        EXPECT_NE(nullptr, wcsstr(path, L"_6.0.")) << Narrow(path);
        // The major version is in the high 16 bits and the minor in the low: 0x50051 is 5 and
        // 0x51, which is 81 in decimal, so 5.81.
        EXPECT_EQ(0x50051u, version) << std::hex << "0x" << version;
        return;
    }
    EXPECT_EQ(6u, version >> 16) << std::hex << "0x" << version;
}
