// A GoogleTest program that misbehaves on request, so the harness can show
// that it sees what the program's own output hides. FOLVANE_PROBE chooses:
//   pass   every test passes or skips
//   fail   Probe.Fails fails
//   quiet  Probe.Quiet closes the standard output, then Probe.Fails fails
//   exit   Probe.Ends ends the process before the report is written
//   short  the run leaves out tests that the listing shows
#include <gtest/gtest.h>

#include <windows.h>

#include <stdlib.h>
#include <string.h>

namespace
{
bool Mode(const char* name)
{
    const char* mode = getenv("FOLVANE_PROBE");
    return mode && strcmp(mode, name) == 0;
}
}   // namespace

TEST(Probe, Passes)
{
    SUCCEED();
}

TEST(Probe, Quiet)
{
    if (Mode("quiet"))
        CloseHandle(GetStdHandle(STD_OUTPUT_HANDLE));
}

TEST(Probe, Skips)
{
    GTEST_SKIP() << "probe skip";
}

TEST(Probe, Ends)
{
    if (Mode("exit"))
        exit(0);
}

TEST(Probe, Fails)
{
    if (Mode("fail") || Mode("quiet"))
        ADD_FAILURE() << "probe failure message\nsecond line";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (Mode("short") && !GTEST_FLAG_GET(list_tests))
        GTEST_FLAG_SET(filter, "Probe.Passes");
    return RUN_ALL_TESTS();
}
