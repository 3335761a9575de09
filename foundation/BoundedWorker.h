// BoundedWorker: calls run on a thread of its own, and the caller waits for
// each at most a given time. A call that overruns is left to the thread: the
// caller goes on at once, and the thread, once the call returns, ends the
// state that the calls share and leaves. So whatever a late call may still
// touch belongs to the state, never to the caller.
#pragma once

#include <windows.h>

#include "foundation/KernelHandle.h"

class BoundedWorker
{
public:
    // One call on the worker's thread, over the shared state.
    typedef void (*Routine)(void* state);
    // The end of the shared state: runs exactly once, after the last call,
    // on whichever side lets go last.
    typedef void (*EndRoutine)(void* state);

    enum
    {
        MaxFinishWaitMs = 10000
    };

    BoundedWorker();
    // Finish.
    ~BoundedWorker();

    BoundedWorker(const BoundedWorker&) = delete;
    BoundedWorker& operator=(const BoundedWorker&) = delete;

    // Finishes an earlier run, then starts the thread. From here on `state`
    // belongs to the worker, which runs `end(state)` when it is done with it;
    // when Start fails that has already happened. 1 on success.
    int Start(void* state, EndRoutine end);

    // Runs `routine(state)` on the thread and waits at most `limitMs`
    // (INFINITE is taken as MaxCallMs). 1 when the call returned in time. 0
    // when none runs or the call overran: the worker is then abandoned (the
    // thread ends the state when the call returns) and every later Call
    // returns 0 until the next Start. On an overrun `overrun(state)` (when
    // given) first runs on the caller's thread, while the state is still
    // the caller's too: a way to make the late call return (closing what it
    // waits on) instead of leaving it to run on.
    int Call(Routine routine, DWORD limitMs, Routine overrun = nullptr);

    // Ends the thread (it is idle between calls) and then the state, on the
    // caller's thread. Nothing to do after an overrun.
    void Finish();

    int IsRunning() const { return shared != nullptr; }
    // 1 after a call of this run overran.
    int WasAbandoned() const { return abandoned; }

    enum
    {
        MaxCallMs = 3600000
    };

private:
    struct Shared;
    static DWORD WINAPI ThreadProc(void* parameter);
    static void Release(Shared* shared);

    Shared* shared;
    KernelHandle thread;
    int abandoned;
};
