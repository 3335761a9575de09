#include "foundation/WorkerThread.h"

WorkerThread::WorkerThread() : context(nullptr), value(0), routine(nullptr), result(0), flags(0), threadId(0) {}

WorkerThread::~WorkerThread()
{
    if (thread.Get())
    {
        if (IsRunning() && !finished.IsSignalled(nullptr))
            TerminateThread(thread.Get(), 0);
        WaitForSingleObject(thread.Get(), INFINITE);
        thread.Close();
    }
    finished.Close();
}

void WorkerThread::ReapFinished()
{
    if (!thread.Get())
        return;
    // The routine has returned; the thread only has to leave its procedure.
    WaitForSingleObject(thread.Get(), INFINITE);
    thread.Close();
    InterlockedExchange(&flags, 0);
}

int WorkerThread::Start(Routine newRoutine, void* newContext, unsigned int newValue)
{
    if (IsRunning() && !finished.IsSignalled(nullptr))
        return 0;
    ReapFinished();
    if (!newRoutine)
        return 0;
    InterlockedExchange(&flags, RunningFlag);
    routine = newRoutine;
    context = newContext;
    value = newValue;
    result = 0;
    if (!finished.CreateEvent(1, 0, nullptr, 0))
    {
        InterlockedExchange(&flags, 0);
        return 0;
    }
    thread.Attach(CreateThread(nullptr, 0, ThreadProc, this, 0, &threadId));
    if (!thread.Get())
    {
        InterlockedExchange(&flags, 0);
        return 0;
    }
    return 1;
}

DWORD WINAPI WorkerThread::ThreadProc(void* parameter)
{
    WorkerThread* self = static_cast<WorkerThread*>(parameter);
    int returned = self->routine(self->context, self->value);
    // The result is in place before anyone learns that the routine ended,
    // and clearing the running flag is the thread's last touch of the object:
    // the owner closes the thread handle when it reaps or destroys it.
    self->result = returned;
    self->finished.Signal();
    InterlockedAnd(&self->flags, ~static_cast<LONG>(RunningFlag));
    return 0;
}

int WorkerThread::Wait(DWORD timeoutMs)
{
    if (!IsRunning() && !thread.Get())
        return 0;
    if (!IsRunning())
        return finished.IsSignalled(nullptr);
    return finished.WaitPumping(timeoutMs == 0 ? INFINITE : timeoutMs, nullptr);
}
