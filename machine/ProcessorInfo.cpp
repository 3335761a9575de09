/*
 * Reads the description of a processor from its registry key and finds its clock from up to three
 * sources. Describe starts with the registry clock, replaces it with a nonzero figure from the
 * system, and calls MeasureMhz only if the value is still 0. MeasureMhz checks through Cpuid that
 * a time-stamp counter exists, counts ticks across a short sleep and leaves the division to
 * MhzFrom.
 */
#include "machine/ProcessorInfo.h"

#include <intrin.h>

#include "machine/OsInfo.h"
#include "foundation/RegistryKey.h"
#include "foundation/StopWatch.h"
#include "foundation/WideString.h"

// The family is determined once here; Describe uses it to choose the registry value names.
ProcessorInfo::ProcessorInfo() : isNt((OsInfo::FamilyCode() & 1) ? 1 : 0), api() {}

ProcessorInfo::~ProcessorInfo() = default;

int ProcessorInfo::Describe(unsigned int index, WideString* name, WideString* vendor, WideString* identifier,
                            unsigned int* mhz)
{
    wchar_t keyName[96];
    // The fixed part has 45 characters and an index at most 10 digits, so 96 leaves ample room.
    wsprintfW(keyName, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\%u", index);
    RegistryKey key;
    if (!key.Open(HKEY_LOCAL_MACHINE, keyName))
        return 0;
    if (name)
    {
        // Outside the NT family the "Identifier" value serves as the name, and the separate
        // identifier output below is left untouched.
        if (!key.ReadString(isNt ? L"ProcessorNameString" : L"Identifier", *name))
            name->Assign(L"");
        name->TrimRight();
    }
    if (vendor)
    {
        if (!key.ReadString(L"VendorIdentifier", *vendor))
            vendor->Assign(L"");
        vendor->TrimRight();
    }
    if (identifier && isNt)
    {
        if (!key.ReadString(L"Identifier", *identifier))
            identifier->Assign(L"");
    }
    if (mhz)
    {
        DWORD clock = 0;
        if (!key.ReadDword(L"~MHz", clock))
            clock = 0;
        // Processor power information: the second 32-bit word is the
        // current frequency in Hz.
        unsigned char buffer[15] = {};
        if (api.NtQuerySystemInformation(static_cast<SYSTEM_INFORMATION_CLASS>(0x2B), buffer, sizeof buffer, nullptr)
            == 0)
        {
            DWORD hertz = *reinterpret_cast<const DWORD*>(buffer + 4);
            // Zero keeps the registry clock. Otherwise 2400000000 becomes 2400.
            if (hertz)
                clock = hertz / 1000 / 1000;
        }
        unsigned int value = clock;
        // The measurement costs a sleep, so it is the last resort. If it fails, value stays 0 and
        // the caller receives 0 for an unknown clock.
        if (value == 0)
            MeasureMhz(&value);
        *mhz = value;
    }
    key.Close();
    return 1;
}

int ProcessorInfo::MhzFrom(unsigned long long counterTicks, unsigned long long elapsedUs, unsigned int* mhz)
{
    // Guards the division. Ticks per microsecond are MHz: 37440000 ticks in 15600 microseconds
    // give 2400.
    if (elapsedUs == 0)
        return 0;
    if (mhz)
        *mhz = static_cast<unsigned int>(counterTicks / elapsedUs);
    return 1;
}

int ProcessorInfo::MeasureMhz(unsigned int* mhz)
{
    unsigned int features = 0;
    // Bit 4 of EDX for leaf 1 reports the time-stamp counter; reading it on a processor without
    // one would fault.
    if (!Cpuid(1, nullptr, nullptr, nullptr, &features) || !(features & 0x10))
        return 0;
    StopWatch watch;
    unsigned long long first = __rdtsc();
    watch.Start();
    Sleep(1);
    unsigned long long second = __rdtsc();
    watch.Stop();
    return MhzFrom(second - first, watch.ElapsedUs(), mhz);
}

int ProcessorInfo::Cpuid(unsigned int leaf, unsigned int* eax, unsigned int* ebx, unsigned int* ecx, unsigned int* edx)
{
    // A processor has CPUID exactly when bit 21 (ID) of EFLAGS can be
    // toggled; testing that needs no exception guard.
    unsigned int before = 0, after = 0;
    // Flips the ID flag, reads the flags back and then restores the original ones. Pushes and pops
    // balance, so the stack pointer ends where it began.
    __asm__ __volatile__("pushfl\n\t"
                         "popl %0\n\t"
                         "movl %0, %1\n\t"
                         "xorl $0x200000, %1\n\t"
                         "pushl %1\n\t"
                         "popfl\n\t"
                         "pushfl\n\t"
                         "popl %1\n\t"
                         "pushl %0\n\t"
                         "popfl\n\t"
                         : "=&r"(before), "=&r"(after)
                         :
                         : "cc");
    if (((before ^ after) & 0x200000) == 0)
        return 0;
    unsigned int a = 0, b = 0, c = 0, d = 0;
    // Results go to locals first so that each output pointer may be null.
    __asm__ __volatile__("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(leaf), "c"(0));
    if (eax)
        *eax = a;
    if (ebx)
        *ebx = b;
    if (ecx)
        *ecx = c;
    if (edx)
        *edx = d;
    return 1;
}
