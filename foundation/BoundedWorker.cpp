#include "foundation/BoundedWorker.h"

#include <new>

// What the caller and the thread share; the last of the two to let go ends
// the state and frees the rest.
struct BoundedWorker::Shared
{
    volatile LONG references = 2;
    KernelHandle wake;   // auto-reset: a call waits, or the run ends
    KernelHandle done;   // auto-reset: the call returned
    volatile LONG stop = 0;
    volatile LONG abandoned = 0;
    Routine routine = nullptr;
    void* state = nullptr;
    EndRoutine end = nullptr;
};

BoundedWorker::BoundedWorker() : shared(nullptr), abandoned(0) {}

BoundedWorker::~BoundedWorker()
{
    Finish();
}

void BoundedWorker::Release(Shared* left)
{
    if (InterlockedDecrement(&left->references) != 0)
        return;
    if (left->end)
        left->end(left->state);
    delete left;
}

int BoundedWorker::Start(void* state, EndRoutine end)
{
    Finish();
    abandoned = 0;
    Shared* created = new (std::nothrow) Shared;
    if (!created)
    {
        if (end)
            end(state);
        return 0;
    }
    created->state = state;
    created->end = end;
    created->wake.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    created->done.Attach(CreateEventW(nullptr, FALSE, FALSE, nullptr));
    if (created->wake.Get() && created->done.Get())
        thread.Attach(CreateThread(nullptr, 0, ThreadProc, created, 0, nullptr));
    if (!thread.Get())
    {
        created->references = 1;
        Release(created);
        return 0;
    }
    shared = created;
    return 1;
}

DWORD WINAPI BoundedWorker::ThreadProc(void* parameter)
{
    Shared* own = static_cast<Shared*>(parameter);
    for (;;)
    {
        WaitForSingleObject(own->wake.Get(), INFINITE);
        if (own->stop)
            break;
        own->routine(own->state);
        SetEvent(own->done.Get());
    }
    Release(own);
    return 0;
}

int BoundedWorker::Call(Routine routine, DWORD limitMs, Routine overrun)
{
    if (!shared || !routine)
        return 0;
    if (limitMs > MaxCallMs)
        limitMs = MaxCallMs;
    shared->routine = routine;
    SetEvent(shared->wake.Get());
    if (WaitForSingleObject(shared->done.Get(), limitMs) == WAIT_OBJECT_0)
        return 1;
    // Overran: the thread ends the state once the call returns; nothing of
    // the caller's is touched after this point. The state cannot end before
    // the caller lets go, so `overrun` may still use it.
    if (overrun)
        overrun(shared->state);
    InterlockedExchange(&shared->abandoned, 1);
    InterlockedExchange(&shared->stop, 1);
    SetEvent(shared->wake.Get());
    Shared* left = shared;
    shared = nullptr;
    thread.Close();
    abandoned = 1;
    Release(left);
    return 0;
}

void BoundedWorker::Finish()
{
    if (!shared)
        return;
    InterlockedExchange(&shared->stop, 1);
    SetEvent(shared->wake.Get());
    // The thread is idle between calls, so it leaves at once; waiting for it
    // means the state ends here, on the caller's thread.
    if (WaitForSingleObject(thread.Get(), MaxFinishWaitMs) != WAIT_OBJECT_0)
        abandoned = 1;
    thread.Close();
    Shared* left = shared;
    shared = nullptr;
    Release(left);
}
