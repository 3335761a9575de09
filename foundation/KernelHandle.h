// KernelHandle: owner of one kernel handle (a process, a thread, an access
// token) that is closed with CloseHandle when the owner goes.
#pragma once

#include <windows.h>

class KernelHandle
{
public:
    KernelHandle() : handle(nullptr) {}
    explicit KernelHandle(HANDLE owned) : handle(owned) {}
    ~KernelHandle() { Close(); }

    KernelHandle(const KernelHandle&) = delete;
    KernelHandle& operator=(const KernelHandle&) = delete;

    // Closes what is held, then takes over `owned` (null or a handle).
    void Attach(HANDLE owned);
    // Gives up the handle without closing it and returns it.
    HANDLE Detach();
    // Closes the handle if one is held; the thread's last error is kept.
    void Close();
    // The place for a function to store a new handle in; what was held is closed first.
    HANDLE* Receive();

    HANDLE Get() const { return handle; }

private:
    HANDLE handle;   // null (never INVALID_HANDLE_VALUE) while empty
};
