// GoogleTest's thread start gate, built on a Win32 event: the win32 thread
// model of MinGW-w64 has no std::mutex for GoogleTest's own version of it.
#pragma once

#define GTEST_HAS_NOTIFICATION_ 1

#ifdef __cplusplus
#include <windows.h>

namespace testing
{
namespace internal
{

class Notification
{
public:
    Notification() : event(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~Notification() { CloseHandle(event); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;
    void Notify() { SetEvent(event); }
    void WaitForNotification() { WaitForSingleObject(event, INFINITE); }

private:
    HANDLE event;
};

}   // namespace internal
}   // namespace testing
#endif
