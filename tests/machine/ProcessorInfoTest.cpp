/*
 * Checks ProcessorInfo against the values Windows keeps under the CentralProcessor registry keys,
 * and its clock arithmetic against fixed numbers. StoredText reads those values through the test
 * support, so the expected text does not come from the class under test. The CPUID test compares
 * the processor's own answer with the same registry data.
 */
#include <gtest/gtest.h>

#include <string>

#include "machine/ProcessorInfo.h"
#include "foundation/WideString.h"
#include "support/TestSupport.h"

namespace
{

std::wstring StoredText(const wchar_t* key, const wchar_t* name)
{
    support::StoredValue value = support::QueryStored(HKEY_LOCAL_MACHINE, key, name);
    if (!value.found)
        return std::wstring();
    // The size is in bytes, so it is divided by that of a character. Terminators stored with the
    // text are then stripped, or they would count in the comparison.
    std::wstring text(reinterpret_cast<const wchar_t*>(value.data.data()), value.data.size() / sizeof(wchar_t));
    while (!text.empty() && text.back() == 0)
        text.pop_back();
    return text;
}

// Applied to name and vendor only; Identifier is compared as stored.
std::wstring WithoutTrailingBlanks(std::wstring text)
{
    while (!text.empty()
           && (text.back() == L' ' || text.back() == L'\t' || text.back() == L'\r' || text.back() == L'\n'))
        text.pop_back();
    return text;
}

}   // namespace

TEST(ProcessorInfo, DescribesEveryProcessorKeyAndStopsAfterTheLast)
{
    ProcessorInfo info;
    EXPECT_EQ(1, info.isNt);
    unsigned int index = 0;
    for (;; ++index)
    {
        wchar_t key[96];
        wsprintfW(key, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%u", index);
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &opened) != ERROR_SUCCESS)
            break;
        RegCloseKey(opened);
        SCOPED_TRACE(index);
        WideString name, vendor, identifier;
        unsigned int mhz = 0;
        ASSERT_EQ(1, info.Describe(index, &name, &vendor, &identifier, &mhz));
        EXPECT_EQ(WithoutTrailingBlanks(StoredText(key, L"ProcessorNameString")), std::wstring(name.Str()));
        EXPECT_EQ(WithoutTrailingBlanks(StoredText(key, L"VendorIdentifier")), std::wstring(vendor.Str()));
        EXPECT_EQ(StoredText(key, L"Identifier"), std::wstring(identifier.Str()));
        EXPECT_GT(mhz, 0u);
        // Every output is optional.
        EXPECT_EQ(1, info.Describe(index, nullptr, nullptr, nullptr, nullptr));
    }
    // Without a single key the loop would have proved nothing. index is now the first missing
    // number, which Describe has to refuse.
    ASSERT_GT(index, 0u);
    WideString name(L"unchanged");
    EXPECT_EQ(0, info.Describe(index, &name, nullptr, nullptr, nullptr));
}

TEST(ProcessorInfo, ClockFromCounterAndInterval)
{
    unsigned int mhz = 77;
    EXPECT_EQ(0, ProcessorInfo::MhzFrom(123456, 0, &mhz)) << "an empty interval is no measurement";
    EXPECT_EQ(77u, mhz);
    // 2,600,000,000 ticks in 1,000,000 microseconds make 2600 per microsecond, which is 2600 MHz.
    // Below, 2999 / 1000 is cut to 2.
    EXPECT_EQ(1, ProcessorInfo::MhzFrom(2600000000ull, 1000000, &mhz));
    EXPECT_EQ(2600u, mhz);
    EXPECT_EQ(1, ProcessorInfo::MhzFrom(2999, 1000, &mhz));
    EXPECT_EQ(2u, mhz) << "whole MHz, rounded down";

    mhz = 0;
    ASSERT_EQ(1, ProcessorInfo::MeasureMhz(&mhz));
    EXPECT_GT(mhz, 50u);
    EXPECT_LT(mhz, 100000u);
}

TEST(ProcessorInfo, CpuidVendorMatchesTheRegistry)
{
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    ASSERT_EQ(1, ProcessorInfo::Cpuid(0, &eax, &ebx, &ecx, &edx));
    EXPECT_GE(eax, 1u);
    char vendor[13];
    // Leaf 0 spreads the vendor text over EBX, EDX and ECX in that order: "GenuineIntel" comes as
    // "Genu", "ineI", "ntel".
    memcpy(vendor, &ebx, 4);
    memcpy(vendor + 4, &edx, 4);
    memcpy(vendor + 8, &ecx, 4);
    vendor[12] = 0;
    std::wstring stored = StoredText(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", L"VendorIdentifier");
    EXPECT_EQ(stored, std::wstring(vendor, vendor + 12));
    // Leaf 1: the time-stamp counter flag (EDX bit 4) is there on any x86 that runs the tests.
    ASSERT_EQ(1, ProcessorInfo::Cpuid(1, nullptr, nullptr, nullptr, &edx));
    EXPECT_NE(0u, edx & 0x10);
}
