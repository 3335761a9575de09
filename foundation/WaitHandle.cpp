/*
 * Holds one kernel handle together with a flag that says whether to close it, and waits on it
 * alone or with a second handle lent by the caller. CreateEvent and Attach release the previous
 * handle before storing a new one, and the destructor ends in the same Close. The waits gather the
 * non-null handles into a small array first, so an empty object can still wait on the extra
 * handle. A successful wait or query resets an auto-reset event, so each signal is reported once.
 */
#include "foundation/WaitHandle.h"

#include <stdlib.h>

#include "foundation/GuardedCall.h"
#include "foundation/OsVersion.h"
#include "foundation/SecurityApi.h"
#include "foundation/TimeFormat.h"
#include "foundation/WideString.h"

namespace
{
// Access for named global events: full control for the system and the
// administrators; waiting and setting for every authenticated user.
const wchar_t GlobalEventSddl[] = L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x00100002;;;AU)";

// Collects the object's handle and the optional extra handle; returns the count.
DWORD CollectHandles(HANDLE own, const HANDLE* extraHandle, HANDLE* handles)
{
    // The array must have room for two entries. Null handles are left out because a single invalid
    // entry would make the whole wait fail.
    DWORD count = 0;
    if (own)
        handles[count++] = own;
    if (extraHandle && *extraHandle)
        handles[count++] = *extraHandle;
    return count;
}

// Carries the message through the single void pointer that a CallGuarded callback receives.
struct DispatchRequest
{
    const MSG* message;
};

int DispatchOne(void* userData)
{
    const MSG* message = static_cast<DispatchRequest*>(userData)->message;
    TranslateMessage(message);
    DispatchMessageW(message);
    return 1;
}

}   // namespace

WaitHandle::WaitHandle() : owned(0), osCode(OsVersion::FamilyCode()), handle(nullptr) {}

WaitHandle::~WaitHandle()
{
    Close();
}

int WaitHandle::CreateEvent(int manualReset, int initialState, const wchar_t* name, int global)
{
    Close();
    SECURITY_ATTRIBUTES attributes;
    SECURITY_ATTRIBUTES* useAttributes = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    WideString globalName;
    // Starts as the plain name and stays so if the descriptor or the prefixed name cannot be made;
    // the event is then created with default security.
    const wchar_t* useName = name;
    // NT family, but not NT 4 (which has no global namespace).
    if (name && global == 1 && (osCode & 0x1) && !(osCode & 0x80))
    {
        SecurityApi security;
        descriptor = security.CreateSecurityDescriptor(GlobalEventSddl);
        if (descriptor && globalName.Format(L"Global\\%s", name))
        {
            attributes.nLength = sizeof(attributes);
            attributes.lpSecurityDescriptor = descriptor;
            attributes.bInheritHandle = FALSE;
            useAttributes = &attributes;
            useName = globalName.Str();
        }
    }
    // When an event of this name already exists, CreateEventW opens it and ignores both state
    // arguments; that also counts as success. The descriptor and `globalName` must last until this
    // call returns.
    handle = ::CreateEventW(useAttributes, manualReset ? TRUE : FALSE, initialState ? TRUE : FALSE, useName);
    owned = 1;
    if (descriptor)
        free(descriptor);
    return handle != nullptr;
}

void WaitHandle::Attach(HANDLE newHandle, int ownedFlag)
{
    // The old handle is closed first, so an owned handle must not be attached to the same object
    // again.
    Close();
    handle = newHandle;
    owned = ownedFlag == 1;
}

void WaitHandle::Close()
{
    if (handle && owned)
        CloseHandle(handle);
    handle = nullptr;
    owned = 0;
}

HANDLE WaitHandle::Detach()
{
    HANDLE result = handle;
    handle = nullptr;
    // Without ownership the later Close in the destructor leaves the returned handle open.
    owned = 0;
    return result;
}

int WaitHandle::Signal()
{
    return handle && SetEvent(handle);
}

int WaitHandle::Reset()
{
    return handle && ResetEvent(handle);
}

int WaitHandle::Wait(DWORD timeoutMs, int* timedOutOut, const HANDLE* extraHandle)
{
    HANDLE handles[2];
    DWORD count = CollectHandles(handle, extraHandle, handles);
    DWORD answer = WAIT_FAILED;
    if (count)
    {
        // An alertable wait also returns after a queued asynchronous procedure call has run. That
        // is no signal, so the wait starts again with the full `timeoutMs`.
        do
            answer = WaitForMultipleObjectsEx(count, handles, FALSE, timeoutMs, TRUE);
        while (answer == WAIT_IO_COMPLETION);
    }
    if (timedOutOut)
        *timedOutOut = answer == WAIT_TIMEOUT;
    // Abandoned, timed-out and failed waits all have codes above the handle range. With no handles
    // at all, the preset WAIT_FAILED gives 0.
    return answer < WAIT_OBJECT_0 + count;
}

int WaitHandle::IsSignalled(const HANDLE* extraHandle)
{
    HANDLE handles[2];
    DWORD count = CollectHandles(handle, extraHandle, handles);
    if (!count)
        return 0;
    // With time-out 0 and an empty wake mask the call only looks at the handles. An abandoned
    // mutex counts as signalled here, unlike in Wait.
    DWORD answer = MsgWaitForMultipleObjects(count, handles, FALSE, 0, 0);
    // A failed query (a closed handle, for example) is no signal.
    return answer != WAIT_TIMEOUT && answer != WAIT_FAILED;
}

int WaitHandle::WaitPumping(DWORD timeoutMs, const HANDLE* extraHandle)
{
    // One fixed deadline keeps the total time bounded however many messages arrive: with 500 ms
    // from tick 1000, a pass at tick 1400 sleeps at most 100 ms. For INFINITE the value is not
    // used.
    const unsigned long long deadline = TickCount64() + timeoutMs;
    for (;;)
    {
        HANDLE handles[2];
        DWORD count = CollectHandles(handle, extraHandle, handles);
        DWORD waitTime = INFINITE;
        if (timeoutMs != INFINITE)
        {
            unsigned long long now = TickCount64();
            if (now > deadline)
                return 0;
            waitTime = static_cast<DWORD>(deadline - now);
        }

        MSG message;
        // Messages are drained before sleeping, because the thread's windows would stop responding
        // if they stayed queued.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
        {
            if (message.message == WM_QUIT)
            {
                PostQuitMessage(static_cast<int>(message.wParam));
                return 0;
            }
            DispatchRequest request = {&message};
            CallGuarded(DispatchOne, &request, nullptr);
            // A message posted this very millisecond: look at the handles
            // before draining on, so a flood of messages cannot starve them.
            if (message.time == GetTickCount())
                break;
        }

        if (IsSignalled(extraHandle))
            return 1;

        // MWMO_INPUTAVAILABLE wakes the wait for messages that are already queued. The drain loop
        // can stop early and leave some, and without the flag these would not end the sleep.
        DWORD answer = MsgWaitForMultipleObjectsEx(count, handles, waitTime, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        if (answer < WAIT_OBJECT_0 + count)
            return 1;
        // The index just past the handles means that input arrived, so the loop runs again. Every
        // other value here is a time-out, a failure or an abandoned mutex.
        if (answer != WAIT_OBJECT_0 + count)
            return 0;
    }
}
