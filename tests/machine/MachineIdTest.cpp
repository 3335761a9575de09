/*
 * Checks the machine id and the WMI query class against the live system. NewId formats an id for a
 * product byte, ParseId turns the text back into eight bytes, and the tests compare single bytes
 * with values they work out themselves from the volume serial, registry texts or the adapter
 * address. Several tests write below HKEY_LOCAL_MACHINE, so they need the rights for that and must
 * not run at the same time as others that use the same keys.
 */
#include <gtest/gtest.h>

#include <stdio.h>
#include <wchar.h>

#include <string>

#include "machine/MachineId.h"
#include "machine/WmiQuery.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

namespace
{

const wchar_t GenuineAdvantageKey[] = L"SOFTWARE\\Microsoft\\Windows Genuine Advantage";

// The id's eight bytes read back from its text; false when the text is not
// four groups of four upper-case hexadecimal digits.
bool ParseId(const wchar_t* text, BYTE bytes[8])
{
    // Four groups of four digits and three dashes make 19 characters; the dashes stand at
    // positions 4, 9 and 14.
    if (!text || wcslen(text) != 19)
        return false;
    for (int i = 0; i < 19; ++i)
    {
        wchar_t c = text[i];
        if (i % 5 == 4)
        {
            if (c != L'-')
                return false;
        }
        else if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F')))
            return false;
    }
    for (int group = 0; group < 4; ++group)
    {
        // Each group is a 16-bit word whose low byte comes first in the id. "A310" gives bytes
        // 0x10 and 0xA3, which is why the tests find byte 0 at characters 2 and 3 and byte 6 at
        // characters 17 and 18.
        unsigned int word = static_cast<unsigned int>(wcstoul(std::wstring(text + group * 5, 4).c_str(), nullptr, 16));
        bytes[group * 2] = static_cast<BYTE>(word & 0xFF);
        bytes[group * 2 + 1] = static_cast<BYTE>(word >> 8);
    }
    return true;
}

// For failure messages only: characters outside ASCII become '?', and a null text gives an empty
// string.
std::string Narrow(const wchar_t* text)
{
    std::string result;
    for (; text && *text; ++text)
        result += *text < 0x80 ? static_cast<char>(*text) : '?';
    return result;
}

// A failed Format is recorded but does not end the test here. A null text comes back as an empty
// string, which ParseId then refuses.
std::wstring NewId(BYTE product)
{
    MachineId id;
    WideString text;
    EXPECT_EQ(id.Format(product, text), 1);
    return text.Str() ? std::wstring(text.Str()) : std::wstring();
}

// Sets or removes the Genuine Advantage "MAC" text for one test.
class GenuineAdvantageMac
{
public:
    explicit GenuineAdvantageMac(const wchar_t* mac)
    {
        HKEY key = nullptr;
        created = RegCreateKeyExW(HKEY_LOCAL_MACHINE, GenuineAdvantageKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                  nullptr)
            == ERROR_SUCCESS;
        if (created)
        {
            // The size is in bytes and includes the terminator: an address of 17 characters is
            // stored as 36 bytes.
            created = RegSetValueExW(key, L"MAC", 0, REG_SZ, reinterpret_cast<const BYTE*>(mac),
                                     static_cast<DWORD>((wcslen(mac) + 1) * sizeof(wchar_t)))
                == ERROR_SUCCESS;
            RegCloseKey(key);
        }
    }
    ~GenuineAdvantageMac() { RegDeleteKeyW(HKEY_LOCAL_MACHINE, GenuineAdvantageKey); }
    bool created;
};

// XORs the low bytes of the characters, separators included. An even number of equal characters
// cancels out, but five dashes leave 0x2D: "001A2B3C4D5E" folds to 0x70 and "00-1A-2B-3C-4D-5E" to
// 0x5D.
BYTE FoldCharacters(const wchar_t* text)
{
    BYTE fold = 0;
    for (; *text; ++text)
        fold = static_cast<BYTE>(fold ^ (*text & 0xFF));
    return fold;
}

}   // namespace

TEST(MachineId, TextHasFourGroupsVersionAndCheckByte)
{
    const BYTE products[] = {MachineId::ProblemReportProduct, MachineId::UpdateQueryProduct, 0, 0xFF};
    for (BYTE product : products)
    {
        SCOPED_TRACE(testing::Message() << "product byte " << static_cast<int>(product));
        std::wstring text = NewId(product);
        BYTE bytes[8] = {};
        ASSERT_TRUE(ParseId(text.c_str(), bytes)) << Narrow(text.c_str());
        EXPECT_EQ(text.substr(2, 2), L"10") << Narrow(text.c_str());
        EXPECT_EQ(bytes[6], product) << Narrow(text.c_str());
        // Byte 7 is the XOR of the complements of the first seven bytes. As seven is odd, this
        // equals the complement of their plain XOR; seven zero bytes would give 0xFF.
        BYTE check = 0;
        for (int i = 0; i < 7; ++i)
            check = static_cast<BYTE>(check ^ static_cast<BYTE>(~bytes[i]));
        EXPECT_EQ(bytes[7], check) << Narrow(text.c_str());
    }
}

TEST(MachineId, ProductBytesTwoAndFourDifferOnlyInTheLastGroup)
{
    std::wstring report = NewId(2);
    std::wstring update = NewId(4);
    // The lengths are asserted first because substr throws when its start lies beyond the end of
    // the text.
    ASSERT_EQ(report.size(), 19u);
    ASSERT_EQ(update.size(), 19u);
    EXPECT_EQ(report.substr(0, 15), update.substr(0, 15)) << Narrow(report.c_str()) << " / " << Narrow(update.c_str());
    EXPECT_EQ(report.substr(17, 2), L"02");
    EXPECT_EQ(update.substr(17, 2), L"04");
    // The product byte also enters the check byte. 2 and 4 differ by 6 under XOR, so the check
    // bytes differ by 6 too, and the whole difference stays within the last group.
    EXPECT_NE(report.substr(15), update.substr(15));
}

TEST(MachineId, SystemBytesComeFromTheirSources)
{
    BYTE bytes[8] = {};
    std::wstring text = NewId(4);
    ASSERT_TRUE(ParseId(text.c_str(), bytes)) << Narrow(text.c_str());

    if (support::RunningOnWine())
        EXPECT_EQ(bytes[2], 1) << "Wine is marked as 1 whatever version it reports";

    DWORD serial = 0;
    ASSERT_TRUE(GetVolumeInformationW(L"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    // The four bytes of the serial are folded by XOR: 0x12345678 gives 0x08.
    EXPECT_EQ(bytes[3], static_cast<BYTE>(serial ^ (serial >> 8) ^ (serial >> 16) ^ (serial >> 24)));

    support::StoredValue productId = support::QueryStored(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", L"ProductId", KEY_WOW64_64KEY);
    // This byte is a sum modulo 256, not an XOR. It adds the low byte of each character up to the
    // first zero, and a missing ProductId leaves it at 0.
    BYTE sum = 0;
    if (productId.found)
        for (size_t i = 0; i + 1 < productId.data.size(); i += 2)
        {
            wchar_t c = static_cast<wchar_t>(productId.data[i] | (productId.data[i + 1] << 8));
            if (!c)
                break;
            sum = static_cast<BYTE>(sum + (c & 0xFF));
        }
    EXPECT_EQ(bytes[1], sum);
}

TEST(MachineId, GenuineAdvantageMacIsFoldedWithItsSeparators)
{
    // Two separators and none: the folds are 0x5D, 0x49 and 0x70, so an id that dropped or unified
    // the separators would fail.
    const wchar_t* macs[] = {L"00-1A-2B-3C-4D-5E", L"00:1A:2B:3C:4D:5F", L"001A2B3C4D5E"};
    for (const wchar_t* mac : macs)
    {
        SCOPED_TRACE(Narrow(mac));
        // Has to stay alive until NewId has run, as its destructor removes the key at the end of
        // each round.
        GenuineAdvantageMac preset(mac);
        ASSERT_TRUE(preset.created);
        BYTE bytes[8] = {};
        std::wstring text = NewId(4);
        ASSERT_TRUE(ParseId(text.c_str(), bytes)) << Narrow(text.c_str());
        EXPECT_EQ(bytes[4], FoldCharacters(mac)) << Narrow(text.c_str());
    }
}

TEST(MachineId, WithoutRegistryAddressTheAdapterAddressOfWmiIsFolded)
{
    support::StoredValue genuine = support::QueryStored(HKEY_LOCAL_MACHINE, GenuineAdvantageKey, L"MAC");
    support::StoredValue rpc = support::QueryStored(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\Description\\Microsoft\\Rpc\\UuidTemporaryData", L"NetworkAddress");
    // With either registry value present the id may not take its address from the adapter, and the
    // comparison below would prove nothing.
    if (genuine.found || rpc.found)
        GTEST_SKIP() << "this system has a registry address source";
    WideString mac;
    ASSERT_EQ(MachineId::AdapterAddress(mac, 30000), 1);
    EXPECT_EQ(mac.Length(), 17) << Narrow(mac.Str());
    BYTE bytes[8] = {};
    std::wstring text = NewId(4);
    ASSERT_TRUE(ParseId(text.c_str(), bytes)) << Narrow(text.c_str());
    EXPECT_EQ(bytes[4], FoldCharacters(mac.Str())) << Narrow(mac.Str());
}

TEST(WmiQuery, ReadsTextsAndBooleansOfTheAdapterRows)
{
    WmiQuery query;
    ASSERT_EQ(query.Connect(L"ROOT\\CIMV2"), 1);
    ASSERT_EQ(query.Execute(L"SELECT * FROM Win32_NetworkAdapterConfiguration WHERE IPEnabled=true"), 1);
    WmiRow* row = query.FirstRow();
    ASSERT_NE(row, nullptr);

    WideString text;
    // A start value the query is not expected to return, so that the -1 checked below must have
    // been written by Get.
    long number = 12345;
    ASSERT_EQ(row->Get(L"MACAddress", &text, nullptr, 0), 1);
    EXPECT_EQ(text.Length(), 17) << Narrow(text.Str());

    ASSERT_EQ(row->Get(L"IPEnabled", &text, &number, 0), 1);
    EXPECT_STREQ(text.Str(), L"TRUE");
    EXPECT_EQ(number, -1) << "VARIANT_TRUE";

    EXPECT_EQ(row->Get(L"NoSuchProperty", &text, &number, 0), 0);
    query.Close();
    EXPECT_EQ(query.FirstRow(), nullptr);
}

TEST(WmiQuery, AThreadInTheOtherApartmentCannotConnect)
{
    // A local struct, because its static member function can be handed to CreateThread while
    // staying inside the test.
    struct Probe
    {
        static DWORD WINAPI Run(void* result)
        {
            // Puts the thread into a single-threaded apartment before the query exists, so that
            // Connect meets an apartment already chosen.
            HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            {
                // The inner block destroys the query before CoUninitialize, so nothing it holds
                // outlives COM on this thread.
                WmiQuery query;
                *static_cast<int*>(result) = query.Connect(L"ROOT\\CIMV2");
            }
            if (SUCCEEDED(hr))
                CoUninitialize();
            return 0;
        }
    };
    // Differs from both 0 and 1, so a thread that never stored a result cannot pass for a refused
    // connection.
    int result = -1;
    HANDLE thread = CreateThread(nullptr, 0, Probe::Run, &result, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
    EXPECT_EQ(result, 0);
}

TEST(MachineId, TheDiskByteReadsAtMostSixtyFourEntriesWhateverTheCountSays)
{
    if (!support::RunningOnWine())
        GTEST_SKIP() << "the test changes the machine's disk list; only in a test prefix";
    const wchar_t keyName[] = L"SYSTEM\\CurrentControlSet\\Services\\Disk\\Enum";
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                              &key, nullptr));
    // What is there now, to be put back.
    DWORD oldCount = 0, size = sizeof oldCount, type = 0;
    bool hadCount =
        RegQueryValueExW(key, L"Count", nullptr, &type, reinterpret_cast<BYTE*>(&oldCount), &size) == ERROR_SUCCESS;
    std::wstring oldValues[80];
    bool hadValue[80] = {};
    for (int i = 0; i < 80; ++i)
    {
        wchar_t name[16], text[512];
        swprintf(name, 16, L"%d", i);
        DWORD bytes = sizeof text;
        if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &bytes) == ERROR_SUCCESS)
        {
            hadValue[i] = true;
            // The length is the one the registry reported, with the terminator when it was stored,
            // so the write back adds none.
            oldValues[i].assign(text, bytes / sizeof(wchar_t));
        }
    }

    // Eighty entries and a count of two million: only the first 64 count.
    BYTE expected = 0;
    // Writes 80 distinct texts but sums only the first 64; reading further would change the sum.
    // Entry 30, for example, is IDE\DiskEc\1110.
    for (int i = 0; i < 80; ++i)
    {
        wchar_t name[16], text[64];
        swprintf(name, 16, L"%d", i);
        swprintf(text, 64, L"IDE\\Disk%c%c\\%d", L'A' + i % 26, L'a' + i % 7, i * 37);
        RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                       static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
        if (i < 64)
            for (const wchar_t* c = text; *c; ++c)
                expected = static_cast<BYTE>(expected + (*c & 0xFF));
    }
    DWORD count = 2000000;
    RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&count), sizeof count);

    // The disk byte is byte 5 of the whole id, as the program makes it.
    DWORD started = GetTickCount();
    std::wstring text = NewId(4);
    // The unsigned difference stays right even if the tick count wraps between the two readings.
    DWORD took = GetTickCount() - started;
    BYTE bytes[8] = {};
    bool parsed = ParseId(text.c_str(), bytes);
    BYTE disk = bytes[5];

    // The old values go back before anything is asserted, because a failing ASSERT leaves the test
    // at once and would keep the made-up disk list in the registry.
    for (int i = 0; i < 80; ++i)
    {
        wchar_t name[16];
        swprintf(name, 16, L"%d", i);
        if (hadValue[i])
            RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(oldValues[i].c_str()),
                           static_cast<DWORD>(oldValues[i].size() * sizeof(wchar_t)));
        else
            RegDeleteValueW(key, name);
    }
    if (hadCount)
        RegSetValueExW(key, L"Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&oldCount), sizeof oldCount);
    else
        RegDeleteValueW(key, L"Count");
    RegCloseKey(key);

    ASSERT_TRUE(parsed) << Narrow(text.c_str());
    EXPECT_EQ(expected, disk);
    // Measured, not judged.
    printf("disk byte with a count of 2,000,000: %lu ms\n", took);
}
