/*
 * Times an interval as the difference between two clock readings and converts it to milliseconds
 * or microseconds on request. The bits in `source` choose the clock, and they must not change from
 * Start through Stop to the Elapsed calls, because the units differ: performance counts are
 * divided by `frequency`, while readings of the other clocks are taken as milliseconds.
 */
#include "foundation/StopWatch.h"

#include "foundation/OsVersion.h"
#include "foundation/TimeFormat.h"

namespace
{
const unsigned int VistaBit = 0x2000;
}

StopWatch::StopWatch() : frequency(0), startCount(0), elapsedCount(0), source(0), timeGetTime(nullptr)
{
    LARGE_INTEGER counterFrequency;
    if (OsVersion::IsAtLeast(VistaBit, 0) && QueryPerformanceFrequency(&counterFrequency)
        && counterFrequency.QuadPart > 0)
    {
        frequency = static_cast<unsigned long long>(counterFrequency.QuadPart);
        source = SourcePerformanceCounter;
        return;
    }
    // The multimedia timer is the fallback clock; winmm is loaded only for it.
    if (winmm.Load(L"winmm.dll"))
        timeGetTime = winmm.GetFunction<TimeGetTimeFunction>("timeGetTime");
    if (timeGetTime)
        source = SourceMultimediaTimer;
}

StopWatch::~StopWatch() {}

int StopWatch::UseHighResolution(int on)
{
    if (on == 1)
    {
        LARGE_INTEGER counterFrequency;
        if (QueryPerformanceFrequency(&counterFrequency) && counterFrequency.QuadPart > 0)
        {
            frequency = static_cast<unsigned long long>(counterFrequency.QuadPart);
            source |= SourcePerformanceCounter;
            return 1;
        }
        source &= ~static_cast<unsigned int>(SourcePerformanceCounter);
        return 0;
    }
    // The multimedia timer takes over only if the constructor had set it up. If the constructor
    // chose the performance counter, winmm was not loaded and Now uses TickCount64.
    source &= ~static_cast<unsigned int>(SourcePerformanceCounter);
    return 1;
}

unsigned long long StopWatch::Now()
{
    if (source & SourcePerformanceCounter)
    {
        LARGE_INTEGER counter;
        if (QueryPerformanceCounter(&counter))
            return static_cast<unsigned long long>(counter.QuadPart);
        return 0;
    }
    if ((source & SourceMultimediaTimer) && timeGetTime)
        return timeGetTime();
    return TickCount64();
}

unsigned long long StopWatch::Start()
{
    startCount = Now();
    return startCount;
}

DWORD StopWatch::Stop()
{
    elapsedCount = Now() - startCount;
    return static_cast<DWORD>(elapsedCount);
}

unsigned long long StopWatch::ElapsedMs() const
{
    // The division drops the fraction: at 10,000,000 counts per second, 25,000 counts give 2 ms
    // here and 2,500 in ElapsedUs.
    if ((source & SourcePerformanceCounter) && frequency)
        return elapsedCount * 1000ULL / frequency;
    return elapsedCount;
}

unsigned long long StopWatch::ElapsedUs() const
{
    if ((source & SourcePerformanceCounter) && frequency)
        return elapsedCount * 1000000ULL / frequency;
    return elapsedCount * 1000ULL;
}
