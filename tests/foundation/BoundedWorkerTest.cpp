// A call waited for at most its limit; an overrun leaves the state to the
// thread, which ends it once the call returns.
#include <gtest/gtest.h>

#include "foundation/BoundedWorker.h"

namespace
{

struct State
{
    HANDLE release = nullptr;   // a call that must wait for it
    volatile LONG calls = 0;
    volatile LONG ends = 0;
    volatile DWORD endThread = 0;
    HANDLE ended = nullptr;   // set by the end routine
};

void Count(void* state)
{
    InterlockedIncrement(&static_cast<State*>(state)->calls);
}

void WaitForRelease(void* state)
{
    State* own = static_cast<State*>(state);
    WaitForSingleObject(own->release, 30000);
    InterlockedIncrement(&own->calls);
}

void End(void* state)
{
    State* own = static_cast<State*>(state);
    own->endThread = GetCurrentThreadId();
    InterlockedIncrement(&own->ends);
    SetEvent(own->ended);
}

}   // namespace

TEST(BoundedWorker, CallsInTimeAndTheStateEndsOnceOnTheCaller)
{
    State state;
    state.ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        BoundedWorker worker;
        ASSERT_EQ(1, worker.Start(&state, End));
        EXPECT_EQ(1, worker.Call(Count, 5000));
        EXPECT_EQ(1, worker.Call(Count, 5000));
        EXPECT_EQ(2, state.calls);
        EXPECT_EQ(0, state.ends);
        worker.Finish();
        EXPECT_EQ(0, worker.IsRunning());
        EXPECT_EQ(0, worker.WasAbandoned());
        EXPECT_EQ(0, worker.Call(Count, 5000));
    }
    EXPECT_EQ(1, state.ends);
    EXPECT_EQ(GetCurrentThreadId(), state.endThread);
    CloseHandle(state.ended);
}

TEST(BoundedWorker, OverrunLeavesTheStateToTheThread)
{
    State* state = new State;
    state->release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state->ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    {
        BoundedWorker worker;
        ASSERT_EQ(1, worker.Start(state, End));
        DWORD start = GetTickCount();
        EXPECT_EQ(0, worker.Call(WaitForRelease, 200));
        EXPECT_LT(GetTickCount() - start, 5000u) << "the caller waited past the limit";
        EXPECT_EQ(1, worker.WasAbandoned());
        EXPECT_EQ(0, worker.IsRunning());
        EXPECT_EQ(0, worker.Call(Count, 200)) << "an abandoned worker takes no further call";
    }
    // The worker is gone, the call still runs, and the state is not ended yet.
    EXPECT_EQ(0, state->ends);
    SetEvent(state->release);
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(state->ended, 10000));
    EXPECT_EQ(1, state->calls);
    EXPECT_EQ(1, state->ends);
    EXPECT_NE(GetCurrentThreadId(), state->endThread);
    Sleep(100);
    EXPECT_EQ(1, state->ends);
    CloseHandle(state->release);
    CloseHandle(state->ended);
    delete state;
}

namespace
{
struct OverrunRecord
{
    State* state;
    DWORD thread;
    LONG endsSeen;
};
OverrunRecord overrunRecord;

// Ends the late call, as closing what it waits on would.
void ReleaseLateCall(void* state)
{
    State* own = static_cast<State*>(state);
    overrunRecord.state = own;
    overrunRecord.thread = GetCurrentThreadId();
    overrunRecord.endsSeen = own->ends;
    SetEvent(own->release);
}
}   // namespace

TEST(BoundedWorker, AnOverrunCanEndTheLateCallBeforeTheCallerLetsGo)
{
    State state;
    state.release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    state.ended = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    overrunRecord = {};
    {
        BoundedWorker worker;
        ASSERT_EQ(1, worker.Start(&state, End));
        EXPECT_EQ(0, worker.Call(WaitForRelease, 100, ReleaseLateCall));
        EXPECT_EQ(1, worker.WasAbandoned());
    }
    EXPECT_EQ(&state, overrunRecord.state);
    EXPECT_EQ(GetCurrentThreadId(), overrunRecord.thread) << "on the caller's thread";
    EXPECT_EQ(0, overrunRecord.endsSeen) << "while the state was still there";
    // The late call returned at once, so the state ends now, not after the
    // call's own 30 s.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(state.ended, 5000));
    EXPECT_EQ(1, state.calls);
    CloseHandle(state.release);
    CloseHandle(state.ended);
}
