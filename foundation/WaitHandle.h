// WaitHandle: owner (or borrower) of one kernel handle (event, process,
// thread) with plain and message-pumping waits.
#pragma once

#include <windows.h>

class WaitHandle
{
public:
    WaitHandle();    // no handle, not owned
    ~WaitHandle();   // Close

    WaitHandle(const WaitHandle&) = delete;
    WaitHandle& operator=(const WaitHandle&) = delete;

    // Replaces the current handle by a new event that this object owns. A
    // `name` with `global` 1 lives in the global namespace ("Global\name") on
    // NT systems from Windows 2000 on. Returns 1 when an event came back.
    // (windows.h maps the name CreateEvent to CreateEventW; declarations and
    // calls are renamed alike.)
    int CreateEvent(int manualReset, int initialState, const wchar_t* name, int global);
    // Close, then take `handle`; `owned` 1 hands over its closing.
    void Attach(HANDLE handle, int owned);
    // Closes the handle if owned; in any case forgets it.
    void Close();
    // Gives up the handle without closing it and returns it.
    HANDLE Detach();

    HANDLE Handle() const { return handle; }
    int IsOwned() const { return owned; }

    // SetEvent / ResetEvent; 0 without a handle or when the call fails.
    int Signal();
    int Reset();

    // `extraHandle` points to a second handle, or is null; a pointer to a
    // null handle counts as none. INFINITE waits without limit.

    // Alertable wait for the handle (or the extra handle). 1 when either
    // became signalled; 0 on time-out (`timedOutOut` = 1) or failure or an
    // abandoned mutex (`timedOutOut` = 0).
    int Wait(DWORD timeoutMs, int* timedOutOut, const HANDLE* extraHandle);
    // Waits while dispatching the calling thread's window messages. 1 when
    // signalled; 0 on time-out, on a wait failure, or on WM_QUIT (which is
    // posted again, so the thread's own message loop still ends). Sleeps
    // between messages, never spins.
    int WaitPumping(DWORD timeoutMs, const HANDLE* extraHandle);
    // 1 when the handle (or the extra handle) is signalled, without waiting.
    int IsSignalled(const HANDLE* extraHandle);

private:
    int owned;
    unsigned long long osCode;
    HANDLE handle;
};
