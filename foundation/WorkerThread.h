// WorkerThread: one routine run on a thread of its own, with its result and
// a manual-reset event that tells when it has returned.
#pragma once

#include <windows.h>

#include "foundation/KernelHandle.h"
#include "foundation/WaitHandle.h"

class WorkerThread
{
public:
    typedef int (*Routine)(void* context, unsigned int value);

    WorkerThread();
    // A thread still running is ended with TerminateThread (exit code 0);
    // one whose routine has returned is only waited for.
    ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // 1 when the thread was created; 0 while the routine of an earlier Start
    // still runs, or when CreateThread fails.
    int Start(Routine routine, void* context, unsigned int value);
    // 0 when nothing runs; otherwise WaitPumping on `finished` (1 = the
    // routine returned); 0 waits without limit.
    int Wait(DWORD timeoutMs);
    int IsRunning() const { return (flags & RunningFlag) != 0; }
    // The routine's return value; 0 until it has returned.
    int Result() const { return result; }
    // The event signalled when the routine has returned.
    HANDLE Finished() const { return finished.Handle(); }
    DWORD ThreadId() const { return threadId; }

private:
    enum
    {
        RunningFlag = 1
    };
    static DWORD WINAPI ThreadProc(void* parameter);
    // Waits for the ended thread of an earlier run and closes its handle.
    void ReapFinished();

    void* context;
    unsigned int value;
    Routine routine;
    volatile int result;
    volatile LONG flags;
    WaitHandle finished;
    KernelHandle thread;
    DWORD threadId;
};
