#include <gtest/gtest.h>

#include <windows.h>

#include "foundation/StopWatch.h"

TEST(StopWatch, SourcesAndUnits)
{
    StopWatch watch;
    // Windows 7 and later: the performance counter.
    EXPECT_EQ(static_cast<unsigned int>(StopWatch::SourcePerformanceCounter), watch.Source());
    watch.Start();
    Sleep(30);
    watch.Stop();
    EXPECT_GT(watch.ElapsedUs(), 0ULL);
    EXPECT_EQ(watch.ElapsedUs() / 1000, watch.ElapsedMs());

    // Without the counter the clock counts milliseconds: microseconds come
    // in steps of 1000.
    EXPECT_EQ(1, watch.UseHighResolution(0));
    EXPECT_EQ(0u, watch.Source() & StopWatch::SourcePerformanceCounter);
    watch.Start();
    Sleep(30);
    DWORD low = watch.Stop();
    EXPECT_EQ(low, watch.ElapsedMs());
    EXPECT_EQ(watch.ElapsedMs() * 1000, watch.ElapsedUs());
    EXPECT_EQ(0ULL, watch.ElapsedUs() % 1000);

    EXPECT_EQ(1, watch.UseHighResolution(1));
    EXPECT_NE(0u, watch.Source() & StopWatch::SourcePerformanceCounter);
}
