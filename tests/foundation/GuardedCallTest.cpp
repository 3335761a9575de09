#include <gtest/gtest.h>

#include <windows.h>

#include "foundation/GuardedCall.h"

// CallGuarded ------------------------------------------------------------------------

namespace
{
int ReturnNine(void*)
{
    return 9;
}

int RaiseAccessViolation(void* userData)
{
    ++*static_cast<int*>(userData);
    volatile int* nowhere = nullptr;
    *nowhere = 1;
    return 5;
}

int GuardInsideGuard(void* userData)
{
    int inner = 77;
    int calls = 0;
    int completed = CallGuarded(RaiseAccessViolation, &calls, &inner);
    *static_cast<int*>(userData) = completed * 100 + inner;
    return 3;
}
}   // namespace

TEST(CallGuarded, ReturnsOrSwallowsTheException)
{
    int result = 0;
    EXPECT_EQ(1, CallGuarded(ReturnNine, nullptr, &result));
    EXPECT_EQ(9, result);
    EXPECT_EQ(1, CallGuarded(ReturnNine, nullptr, nullptr));

    int calls = 0;
    result = 42;
    EXPECT_EQ(0, CallGuarded(RaiseAccessViolation, &calls, &result));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(42, result);   // no result from an interrupted call

    // Nested guards: the inner one catches, the outer call completes.
    int innerReport = 0;
    EXPECT_EQ(1, CallGuarded(GuardInsideGuard, &innerReport, &result));
    EXPECT_EQ(3, result);
    EXPECT_EQ(77, innerReport);   // completed 0, inner result untouched

    // The thread's exception chain is intact: a second fault is caught too.
    EXPECT_EQ(0, CallGuarded(RaiseAccessViolation, &calls, nullptr));
    EXPECT_EQ(0, CallGuarded(nullptr, nullptr, nullptr));
}

// CallReporting ----------------------------------------------------------------------

namespace
{
volatile LONG filterCalls = 0;
volatile DWORD filterCode = 0;

LONG WINAPI RecordingFilter(EXCEPTION_POINTERS* pointers)
{
    InterlockedIncrement(&filterCalls);
    filterCode = pointers->ExceptionRecord->ExceptionCode;
    // Neither "handled" nor "search on": the guard then lets the exception
    // go on outward, to the swallowing guard of the test.
    return EXCEPTION_CONTINUE_EXECUTION;
}

int ReportAccessViolation(void* userData)
{
    return CallReporting(RaiseAccessViolation, userData);
}

LRESULT AddWords(HWND, UINT message, WPARAM wParam, LPARAM lParam)
{
    return static_cast<LRESULT>(message + wParam + lParam);
}
}   // namespace

TEST(CallReporting, HandsAFaultToTheFilterBeforeAnyOuterFrameSeesIt)
{
    LPTOP_LEVEL_EXCEPTION_FILTER previous = SetUnhandledExceptionFilter(RecordingFilter);
    filterCalls = 0;
    filterCode = 0;
    int calls = 0;
    // The outer guard would swallow the fault silently; the filter hears of
    // it first, on the faulting thread.
    EXPECT_EQ(0, CallGuarded(ReportAccessViolation, &calls, nullptr));
    SetUnhandledExceptionFilter(previous);
    EXPECT_EQ(1, calls);
    EXPECT_EQ(1, filterCalls);
    EXPECT_EQ(0xC0000005u, filterCode);

    // Without a fault the handler's result comes back and no filter is asked.
    EXPECT_EQ(9, CallReporting(ReturnNine, nullptr));
    EXPECT_EQ(static_cast<LRESULT>(0x10 + 2 + 3), CallHandlerReporting(AddWords, nullptr, 0x10, 2, 3));
    EXPECT_EQ(1, filterCalls);
}
