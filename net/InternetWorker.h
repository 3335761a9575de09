// InternetWorker: runs the blocking calls of one transfer on a thread of its
// own and waits for each with a limit, so that a peer that stalls cannot keep
// the caller past that limit (WinINet's own time-outs are not honoured
// everywhere, and closing a handle does not always abort a call).
//
// Everything a call may still touch after its caller gave up lives in a job
// that the BoundedWorker's thread owns once the caller gives up: the
// arguments, a scratch buffer, the kept copies of texts and the internet
// handles. When a call overruns its limit the caller closes the handles at
// once (which ends a blocking WinINet call on them, and so its connection);
// the thread finishes the call and frees the job on its own.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "foundation/BoundedWorker.h"

class InternetWorker
{
public:
    // The shape of a call: a plain function over an argument array.
    typedef ULONG_PTR (*Routine)(const ULONG_PTR* arguments);
    typedef decltype(&::InternetCloseHandle) CloseFunction;

    enum
    {
        MaxArguments = 8,
        MaxHandles = 4,
        DefaultLimitMs = 60000   // the bound when a caller names none
    };

    InternetWorker();
    // Finish.
    ~InternetWorker();

    InternetWorker(const InternetWorker&) = delete;
    InternetWorker& operator=(const InternetWorker&) = delete;

    // Creates the job and its thread. `pinAddress` is any address inside
    // the library whose functions the calls use: the job keeps its own
    // reference on that library, so it stays loaded while an abandoned call
    // runs. `close` closes the kept handles. 1 on success.
    int Start(const void* pinAddress, CloseFunction close);

    // Runs `routine` with `count` arguments on the thread and waits at most
    // `limitMs` (INFINITE becomes DefaultLimitMs). 1 when the call returned
    // in time: its result and last error are stored in `result` and
    // `lastError` (either may be null). 0 when it did not: the job is then
    // abandoned, and every later Call returns 0.
    int Call(Routine routine, const ULONG_PTR* arguments, int count, DWORD limitMs, ULONG_PTR* result,
             DWORD* lastError);

    // Memory that the job owns (freed with it): a copy of `size` bytes of
    // `data` or, when `data` is null, zeroed bytes. Null on failure or when
    // no job runs.
    void* Keep(const void* data, size_t size);
    // A kept copy of a NUL-terminated text (null stays null; `failed` is set
    // to 1 when a copy of a non-null text could not be made).
    const wchar_t* KeepText(const wchar_t* text, int* failed);
    // One scratch block of the job, at least `size` bytes; the same block is
    // returned again while it is large enough.
    void* Scratch(size_t size);

    // Adds a handle that the job closes at its end, innermost (last added)
    // first. 0 when there is no room or no job.
    int KeepHandle(void* handle);
    // Closes the handle kept last (to open a request again).
    void CloseLastHandle();

    // Closes the kept handles, frees the job and ends the thread.
    void Finish();

    int IsRunning() const { return job != nullptr; }
    // 1 after a call overran its limit.
    int WasAbandoned() const { return worker.WasAbandoned(); }

private:
    struct Job;
    static void RunCall(void* state);
    static void CloseHandles(void* state);
    static void EndJob(void* state);

    BoundedWorker worker;
    Job* job;
};
