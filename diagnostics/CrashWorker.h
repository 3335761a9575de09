// CrashWorker: the thread that a crash hands its heavy work to. Made before
// any crash, it first runs its set-up (the debug-help library's), at once or,
// for a program that wants its window up first, once it is told to or a
// crash needs it; then it waits for one task at a time: the minidump, the debug-help stack walk, or, after
// a stack overflow, the whole report, each on a stack of its own. The
// handing thread waits a bounded time; a task that does not come back in it
// is given up, and with it the worker.
//
// After the fault only what was prepared runs: the thread and its events are
// made at Start; handing a task over and waiting for it are direct system
// calls.
#pragma once

#include <windows.h>

#include "foundation/KernelHandle.h"
#include "foundation/WaitHandle.h"

class CrashWorker
{
public:
    // A task or the set-up: its result, with the context it was handed.
    typedef int (*Task)(void* context);

    // The name of the thread, by which debuggers, dumps and tools tell it
    // from the program's other threads.
    static constexpr const wchar_t* ThreadName = L"Folvane crash report writer";

    // What Run reports.
    enum
    {
        NotHanded = 0,   // there is no worker, or it was given up before
        Done = 1,        // the task ran; its result is in `result`
        GivenUp = -1     // the task did not come back in time; the worker is given up
    };

    CrashWorker();
    ~CrashWorker();

    CrashWorker(const CrashWorker&) = delete;
    CrashWorker& operator=(const CrashWorker&) = delete;

    enum
    {
        StartWaitMs = 5000   // longest wait for the new thread to leave its start
    };

    // Makes the events, starts the thread, which runs `setUp(context)` and
    // then waits for tasks, and waits (StartWaitMs) for it to leave its
    // start: until then it holds the loader's lock. A thread that does not
    // (most likely waiting for the heap's lock, which the caller holds) is
    // given up. With `deferred` 1 the set-up waits for BeginSetUp, a wait for
    // it, a task or Quit. 1 when the thread runs.
    int Start(Task setUp, void* context, int deferred);
    // Lets a deferred set-up run now; nothing when it runs or ran already.
    void BeginSetUp();
    int IsStarted() const { return thread.Get() != nullptr; }
    // 1 when the thread exists but never left its start, where it holds the
    // loader's lock.
    int IsStuckInStart() const
    {
        return thread.Get() != nullptr && WaitForSingleObject(started.Handle(), 0) != WAIT_OBJECT_0;
    }
    // 1 when called on the worker itself.
    int IsCurrent() const { return id != 0 && GetCurrentThreadId() == id; }
    DWORD Id() const { return id; }

    // Waits at most `timeoutMs` for the set-up. 1 when it is done.
    int WaitUntilReady(DWORD timeoutMs);
    // As WaitUntilReady, but begins a deferred set-up first, and a set-up
    // that is not done in time (most likely
    // waiting for a lock that a crashed thread holds) gives the worker up.
    // On the worker itself the set-up is done, or it is what faulted: no wait.
    int WaitForSetUp(DWORD timeoutMs);

    // Runs `task(context)` on the worker and waits at most `timeoutMs` for
    // it; on the worker itself it runs here. `result` receives the task's
    // result (0 unless Done). `givenUpResult` is the result a task gets when
    // the worker stops in a later fault in the middle of it.
    int Run(Task task, void* context, DWORD timeoutMs, int givenUpResult, int& result);

    // For the worker stopped in a later fault: it does no task again, and
    // the one it was in the middle of comes back with its given-up result,
    // so that the report does not wait for it.
    void GiveUpFromItself();
    // 1 once the worker was given up: it may hold the loader's or the heap's
    // lock, and its task's handle and memory stay as they are.
    int IsGivenUp() const { return givenUp != 0; }

    // Tells the worker to end and waits at most `timeoutMs`. 1 when it has
    // ended (also when it never ran).
    int Quit(DWORD timeoutMs);

private:
    static DWORD WINAPI ThreadProc(void* parameter);

    KernelHandle thread;
    DWORD id;
    Task setUp;
    void* setUpContext;
    WaitHandle setUpBegins;
    WaitHandle setUpDone;
    WaitHandle go;
    WaitHandle done;
    WaitHandle started;   // the thread has left its start
    Task task;            // the task handed over, null while there is none
    void* taskContext;
    int taskResult;
    int taskGivenUpResult;
    volatile LONG busy;   // the worker is in the middle of a task
    volatile LONG quit;
    volatile LONG givenUp;
};
