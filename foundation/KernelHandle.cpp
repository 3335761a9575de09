/*
 * Keeps null as the one empty state, so Close can run repeatedly, and both Attach and Receive
 * close the old handle before a new one arrives.
 */
#include "foundation/KernelHandle.h"

void KernelHandle::Attach(HANDLE owned)
{
    Close();
    handle = owned == INVALID_HANDLE_VALUE ? nullptr : owned;
}

HANDLE KernelHandle::Detach()
{
    HANDLE released = handle;
    handle = nullptr;
    return released;
}

void KernelHandle::Close()
{
    if (!handle)
        return;
    const DWORD error = GetLastError();
    CloseHandle(handle);
    handle = nullptr;
    SetLastError(error);
}

HANDLE* KernelHandle::Receive()
{
    Close();
    return &handle;
}
