// ProcessorInfo: each processor of the machine by name, vendor, identifier
// and clock, from the registry and the system, measured with the time-stamp
// counter when neither knows the clock.
#pragma once

#include <windows.h>

#include "foundation/OptionalApi.h"

class WideString;

class ProcessorInfo
{
public:
    ProcessorInfo();
    ~ProcessorInfo();

    ProcessorInfo(const ProcessorInfo&) = delete;
    ProcessorInfo& operator=(const ProcessorInfo&) = delete;

    // 1 when processor `index` exists (its key under
    // HKLM\HARDWARE\DESCRIPTION\System\CentralProcessor opens), else 0.
    // Every output is optional; texts lose their trailing white space.
    int Describe(unsigned int index, WideString* name, WideString* vendor, WideString* identifier, unsigned int* mhz);
    // The clock in whole MHz measured with the time-stamp counter over about
    // one scheduler tick. 0 (and `mhz` unchanged) without a counter or when
    // no time passed.
    static int MeasureMhz(unsigned int* mhz);
    // Clock from a counter difference over an interval in microseconds; 0
    // for an empty interval.
    static int MhzFrom(unsigned long long counterTicks, unsigned long long elapsedUs, unsigned int* mhz);
    // Executes CPUID with `leaf` in EAX and 0 in ECX. 0 when the processor
    // has no CPUID instruction (its ID flag cannot be changed).
    static int Cpuid(unsigned int leaf, unsigned int* eax, unsigned int* ebx, unsigned int* ecx, unsigned int* edx);

    int isNt;

private:
    OptionalApi api;
};
