/*
 * Runs WorkerThread through a refused second start, repeated restarts and destruction in the
 * middle of a run. One routine reports through an event that it has begun and then blocks on
 * another, so a test can act while the thread is known to be inside it, without guessing at
 * sleeps. The other routine returns at once and serves for fast restarts. Counters raised by the
 * routines show afterwards which of them really ran.
 */
#include <gtest/gtest.h>

#include "foundation/WorkerThread.h"

namespace
{

struct Gate
{
    HANDLE release;   // the routine waits for it
    HANDLE entered;   // the routine sets it when it runs
    volatile LONG runs;
};

int GatedRoutine(void* context, unsigned int value)
{
    Gate* gate = static_cast<Gate*>(context);
    InterlockedIncrement(&gate->runs);
    SetEvent(gate->entered);
    // The limit lets the thread end by itself when nobody sets release.
    WaitForSingleObject(gate->release, 30000);
    return static_cast<int>(value);
}

int QuickRoutine(void* context, unsigned int value)
{
    InterlockedIncrement(static_cast<volatile LONG*>(context));
    return static_cast<int>(value) * 2;
}

}   // namespace

TEST(WorkerThread, StartWhileRunningIsRefusedAndLeavesTheRunAlone)
{
    Gate gate = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    WorkerThread worker;
    EXPECT_EQ(0, worker.Wait(100));   // nothing runs yet
    ASSERT_EQ(1, worker.Start(GatedRoutine, &gate, 41));
    ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gate.entered, 10000));
    EXPECT_EQ(1, worker.IsRunning());
    // The result reads 0 during the run and becomes 41 only once the routine has returned.
    EXPECT_EQ(0, worker.Result());
    HANDLE finished = worker.Finished();
    ASSERT_NE(nullptr, finished);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(finished, 0));

    LONG other = 0;
    EXPECT_EQ(0, worker.Start(QuickRoutine, &other, 5));
    EXPECT_EQ(finished, worker.Finished());   // the running thread's event stays
    EXPECT_EQ(0, worker.Wait(200));           // still running: the wait times out

    SetEvent(gate.release);
    EXPECT_EQ(1, worker.Wait(10000));
    EXPECT_EQ(41, worker.Result());
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.Finished(), 0));
    EXPECT_EQ(1, gate.runs);
    EXPECT_EQ(0, other);   // the refused routine never ran
    CloseHandle(gate.release);
    CloseHandle(gate.entered);
}

TEST(WorkerThread, ResultIsInPlaceWhenFinishedIsSignalled)
{
    LONG runs = 0;
    WorkerThread worker;
    for (unsigned int round = 1; round <= 20; ++round)
    {
        SCOPED_TRACE(round);
        // A new start right after the previous routine returned.
        ASSERT_EQ(1, worker.Start(QuickRoutine, &runs, round));
        // Waiting on the event instead of calling Wait means the result must already be stored
        // when the event is set; round 20 must read 40.
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(worker.Finished(), 10000));
        EXPECT_EQ(static_cast<int>(round) * 2, worker.Result());
    }
    EXPECT_EQ(1, worker.Wait(10000));
    EXPECT_EQ(20, runs);
}

TEST(WorkerThread, DestroyingARunningWorkerEndsItsThread)
{
    Gate gate = {CreateEventW(nullptr, TRUE, FALSE, nullptr), CreateEventW(nullptr, TRUE, FALSE, nullptr), 0};
    HANDLE thread = nullptr;
    {
        WorkerThread worker;
        ASSERT_EQ(1, worker.Start(GatedRoutine, &gate, 1));
        ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(gate.entered, 10000));
        // This separate handle outlives the worker, and it is opened while the routine is blocked,
        // so the id still belongs to that thread.
        thread = OpenThread(SYNCHRONIZE, FALSE, worker.ThreadId());
        ASSERT_NE(nullptr, thread);
    }
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(thread, 10000));
    CloseHandle(thread);
    CloseHandle(gate.release);
    CloseHandle(gate.entered);
}
