// StopWatch: elapsed time with the best clock available (performance counter,
// else the multimedia timer, else TickCount64).
#pragma once

#include <windows.h>
#include <mmsystem.h>

#include "foundation/DynamicLibrary.h"

class StopWatch
{
public:
    enum
    {
        SourcePerformanceCounter = 0x1,
        SourceMultimediaTimer = 0x4   // timeGetTime
    };

    // Uses the performance counter from Windows Vista on when it works, else
    // the multimedia timer.
    StopWatch();
    ~StopWatch();

    StopWatch(const StopWatch&) = delete;
    StopWatch& operator=(const StopWatch&) = delete;

    // 1: switch to the performance counter (result 0 when it is unavailable);
    // any other value: switch it off (result 1).
    int UseHighResolution(int on);
    // The current clock reading in the units of the active source.
    unsigned long long Now();
    unsigned long long Start();             // returns the start reading
    DWORD Stop();                           // returns the elapsed reading (low 32 bits)
    unsigned long long ElapsedMs() const;   // of the last Stop
    unsigned long long ElapsedUs() const;
    unsigned int Source() const { return source; }

private:
    typedef decltype(&::timeGetTime) TimeGetTimeFunction;

    unsigned long long frequency;
    unsigned long long startCount;
    unsigned long long elapsedCount;
    unsigned int source;
    DynamicLibrary winmm;
    TimeGetTimeFunction timeGetTime;
};
