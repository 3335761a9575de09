/*
 * Checks a wrapper around one Win32 waitable handle: who closes it, how events are created and
 * signalled, and how its blocking and message-pumping waits report signals, time-outs and
 * failures. Helpers supply raw events, a thread that sets an event after a delay, and a
 * message-only window whose procedure counts, raises or floods. The pumping tests post to that
 * window first, run the wait, then inspect the counter and the queue. They share the calling
 * thread's message queue, so a leftover WM_QUIT from one test could end the wait of another.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include "foundation/WaitHandle.h"

namespace
{
HANDLE NewEvent(BOOL manualReset, BOOL signalled)
{
    return CreateEventW(nullptr, manualReset, signalled, nullptr);
}

// Asks by handle value, so the answer is only meaningful right after a close: once the system
// reuses the value for a new object, it reads as open again.
int HandleIsOpen(HANDLE handle)
{
    DWORD flags = 0;
    return GetHandleInformation(handle, &flags) ? 1 : 0;
}

// Handed to the thread by pointer and read there after the start, so it must outlive the thread;
// the tests join before it leaves scope.
struct DelayedSignal
{
    HANDLE event;
    DWORD delayMs;
};

DWORD WINAPI SignalLater(void* parameter)
{
    DelayedSignal* request = static_cast<DelayedSignal*>(parameter);
    Sleep(request->delayMs);
    SetEvent(request->event);
    return 0;
}

// Removes everything from the calling thread's queue (leftovers of a test).
void DrainQueue()
{
    MSG message;
    // Peeking returns at once on an empty queue, where GetMessageW would block. Posted messages
    // are dropped undispatched, a pending WM_QUIT included.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE))
    {
    }
}

// A message-only window of the calling thread that counts what it receives.
class CountingWindow
{
public:
    enum Behaviour
    {
        Count,
        RaiseException,   // raises a structured exception for WM_APP
        Flood             // posts itself another WM_APP for every WM_APP
    };

    explicit CountingWindow(Behaviour behaviour) : behaviour(behaviour), received(0), window(nullptr)
    {
        WNDCLASSW windowClass = {};
        windowClass.lpfnWndProc = Procedure;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = L"FolvaneWaitHandleTestWindow";
        // Fails for the second and later windows because the class already exists; the result is
        // ignored, as CreateWindowExW finds the earlier registration with the same procedure.
        RegisterClassW(&windowClass);
        // Passing this lets Procedure find the object while the window is still being created,
        // before the member window is assigned. On failure the member stays null, which the
        // destructor tolerates.
        window = CreateWindowExW(0, windowClass.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 windowClass.hInstance, this);
    }
    ~CountingWindow()
    {
        if (window)
            DestroyWindow(window);
        DrainQueue();
    }

    HWND Handle() const { return window; }
    LONG Received() const { return received; }

    enum
    {
        FloodLimit = 100000
    };

private:
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        // WM_NCCREATE carries the creation parameter. A message arriving earlier finds zero in the
        // user data, hence the null test on self. The message still goes on to DefWindowProcW,
        // whose result lets the creation continue.
        if (message == WM_NCCREATE)
        {
            CREATESTRUCTW* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
            SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
        }
        CountingWindow* self = reinterpret_cast<CountingWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_APP)
        {
            // Counted before the exception is raised, so a message whose handling is cut short
            // still shows in Received().
            InterlockedIncrement(&self->received);
            // The leading :: selects the Win32 function; the plain name is the enumerator inside
            // this class.
            if (self->behaviour == RaiseException)
                ::RaiseException(0xE0F01234, 0, 0, nullptr);
            // Bounds the flood: the message counted as 99,999 posts one more, the one counted as
            // 100,000 does not. A wait that only drains therefore ends and fails its test instead
            // of hanging.
            if (self->behaviour == Flood && self->received < FloodLimit)
                PostMessageW(window, WM_APP, 0, 0);
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }

    Behaviour behaviour;
    volatile LONG received;
    HWND window;
};
}   // namespace

// Ownership ----------------------------------------------------------------------

TEST(WaitHandle, OwnedHandlesAreClosedBorrowedOnesNot)
{
    HANDLE borrowed = NewEvent(TRUE, FALSE);
    HANDLE handedOver = NewEvent(TRUE, FALSE);
    {
        WaitHandle waiter;
        waiter.Attach(borrowed, 0);
        EXPECT_EQ(borrowed, waiter.Handle());
        waiter.Attach(handedOver, 1);   // forgets the borrowed one without closing it
        EXPECT_EQ(1, HandleIsOpen(borrowed));
        EXPECT_EQ(1, waiter.IsOwned());
    }   // the destructor closes the owned handle
    EXPECT_EQ(1, HandleIsOpen(borrowed));
    EXPECT_EQ(0, HandleIsOpen(handedOver));
    CloseHandle(borrowed);

    WaitHandle created;
    ASSERT_EQ(1, created.CreateEvent(1, 0, nullptr, 0));
    // Saved beforehand because Close() makes Handle() return null, and the old value is needed to
    // see that it was really closed.
    HANDLE event = created.Handle();
    created.Close();
    EXPECT_EQ(nullptr, created.Handle());
    EXPECT_EQ(0, HandleIsOpen(event));
}

TEST(WaitHandle, SignalNeedsAHandle)
{
    WaitHandle empty;
    EXPECT_EQ(0, empty.Signal());
    EXPECT_EQ(0, empty.Reset());
    EXPECT_EQ(0, empty.IsSignalled(nullptr));

    WaitHandle event;
    ASSERT_EQ(1, event.CreateEvent(1, 0, nullptr, 0));
    EXPECT_EQ(0, event.IsSignalled(nullptr));
    EXPECT_EQ(1, event.Signal());
    EXPECT_EQ(1, event.IsSignalled(nullptr));
    EXPECT_EQ(1, event.Reset());
    EXPECT_EQ(0, event.IsSignalled(nullptr));
}

TEST(WaitHandle, NamedEvents)
{
    wchar_t name[64];
    // The process id keeps simultaneous runs apart, since creating an event under an existing name
    // opens the existing object.
    wsprintfW(name, L"FolvaneWaitHandleTest-%lu", GetCurrentProcessId());

    WaitHandle local;
    ASSERT_EQ(1, local.CreateEvent(1, 0, name, 0));
    // Setting the event through a second handle, opened by name, must show in the first one;
    // SetEvent needs EVENT_MODIFY_STATE.
    HANDLE opened = OpenEventW(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, name);
    ASSERT_NE(nullptr, opened);
    SetEvent(opened);
    EXPECT_EQ(1, local.IsSignalled(nullptr));
    CloseHandle(opened);

    wchar_t globalName[80];
    wsprintfW(name, L"FolvaneWaitHandleTestGlobal-%lu", GetCurrentProcessId());
    wsprintfW(globalName, L"Global\\%s", name);
    WaitHandle global;
    // The bare name goes in and the prefixed one is opened below, so the last argument must make
    // the class put the event in the global namespace.
    ASSERT_EQ(1, global.CreateEvent(0, 1, name, 1));
    opened = OpenEventW(SYNCHRONIZE, FALSE, globalName);
    EXPECT_NE(nullptr, opened) << "the event is not in the global namespace, error " << GetLastError();
    if (opened)
        CloseHandle(opened);
}

// Wait ---------------------------------------------------------------------------

TEST(WaitHandle, WaitResults)
{
    enum Own
    {
        NoHandle,
        Unsignalled,
        Signalled
    };
    // NoExtra passes a null pointer, NullExtra a pointer to a null handle; both must count as no
    // extra handle.
    enum Extra
    {
        NoExtra,
        NullExtra,
        ExtraUnsignalled,
        ExtraSignalled
    };
    struct Case
    {
        Own own;
        Extra extra;
        DWORD timeoutMs;
        int expected;
        int expectedTimedOut;
    };
    // INFINITE stands only in rows where a handle is already signalled, as nothing else would end
    // those waits. Time-out and failure both return 0, so the flag alone tells them apart.
    const Case cases[] = {
        {Unsignalled, NoExtra, 0, 0, 1},
        {Unsignalled, NoExtra, 50, 0, 1},
        {Signalled, NoExtra, 0, 1, 0},
        {Signalled, NoExtra, INFINITE, 1, 0},
        {Unsignalled, ExtraSignalled, INFINITE, 1, 0},   // the extra handle counts the same
        {Signalled, ExtraUnsignalled, INFINITE, 1, 0},
        {Unsignalled, ExtraUnsignalled, 0, 0, 1},
        {Unsignalled, NullExtra, 0, 0, 1},   // a null extra handle is none
        {Signalled, NullExtra, 0, 1, 0},
        {NoHandle, NoExtra, 0, 0, 0},   // a failure, not a time-out
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const Case& c = cases[i];
        WaitHandle waiter;
        if (c.own != NoHandle)
            ASSERT_EQ(1, waiter.CreateEvent(1, c.own == Signalled, nullptr, 0));
        HANDLE extra = nullptr;
        if (c.extra == ExtraUnsignalled || c.extra == ExtraSignalled)
            extra = NewEvent(TRUE, c.extra == ExtraSignalled);
        const HANDLE* extraPointer = c.extra == NoExtra ? nullptr : &extra;

        // A value that is neither 0 nor 1 proves that Wait writes the flag, even when it fails.
        int timedOut = 12345;
        EXPECT_EQ(c.expected, waiter.Wait(c.timeoutMs, &timedOut, extraPointer));
        EXPECT_EQ(c.expectedTimedOut, timedOut);
        // Repeating the wait relies on manual-reset events: an auto-reset one would be consumed by
        // the first call, and the INFINITE rows would hang here.
        EXPECT_EQ(c.expected, waiter.Wait(c.timeoutMs, nullptr, extraPointer));   // no out value
        if (extra)
            CloseHandle(extra);
    }
}

TEST(WaitHandle, WaitWithoutLimitEndsWhenTheExtraHandleIsSetLater)
{
    WaitHandle waiter;
    ASSERT_EQ(1, waiter.CreateEvent(1, 0, nullptr, 0));
    HANDLE extra = NewEvent(TRUE, FALSE);
    DelayedSignal request = {extra, 100};
    HANDLE thread = CreateThread(nullptr, 0, SignalLater, &request, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    int timedOut = 12345;
    EXPECT_EQ(1, waiter.Wait(INFINITE, &timedOut, &extra));
    EXPECT_EQ(0, timedOut);
    // Should Wait return too early, this join still keeps extra and request alive until the thread
    // has used them.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(extra);
}

namespace
{
void CALLBACK SetEventFromApc(ULONG_PTR parameter)
{
    SetEvent(reinterpret_cast<HANDLE>(parameter));
}
}   // namespace

TEST(WaitHandle, WaitIsAlertableAndWaitsOnAfterACompletionRoutine)
{
    // The queued routine runs inside the wait (WAIT_IO_COMPLETION); the wait
    // then goes on and sees the event the routine has set.
    WaitHandle waiter;
    ASSERT_EQ(1, waiter.CreateEvent(1, 0, nullptr, 0));
    // A routine queued to the current thread runs only during an alertable wait. Without one the
    // event stays unset, and the 5000 ms limit turns that into a failed check instead of a hang.
    ASSERT_NE(0u, QueueUserAPC(SetEventFromApc, GetCurrentThread(), reinterpret_cast<ULONG_PTR>(waiter.Handle())));
    int timedOut = 12345;
    EXPECT_EQ(1, waiter.Wait(5000, &timedOut, nullptr));
    EXPECT_EQ(0, timedOut);
}

namespace
{
DWORD WINAPI TakeMutexAndExit(void* parameter)
{
    WaitForSingleObject(static_cast<HANDLE>(parameter), INFINITE);
    return 0;   // ends while owning the mutex
}
}   // namespace

TEST(WaitHandle, AbandonedMutexIsNeitherSignalNorTimeOut)
{
    HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
    ASSERT_NE(nullptr, mutex);
    HANDLE thread = CreateThread(nullptr, 0, TakeMutexAndExit, mutex, 0, nullptr);
    ASSERT_NE(nullptr, thread);
    // The mutex counts as abandoned once its owner has ended, so the thread must be gone before
    // the wait starts.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);

    WaitHandle waiter;
    // Ownership passes to the waiter, whose destructor closes the mutex; a CloseHandle here would
    // be a second close.
    waiter.Attach(mutex, 1);
    int timedOut = 12345;
    EXPECT_EQ(0, waiter.Wait(1000, &timedOut, nullptr));
    EXPECT_EQ(0, timedOut);
    ReleaseMutex(mutex);   // the abandoned wait made this thread the owner
}

// WaitPumping -----------------------------------------------------------------------

TEST(WaitHandle, WaitPumpingReportsSignals)
{
    struct Case
    {
        bool ownSignalled;
        bool extraSignalled;
        DWORD laterMs;   // 0: nothing is set later; else the own event is set then
        DWORD timeoutMs;
        int expected;
    };
    const Case cases[] = {
        {true, false, 0, INFINITE, 1},    {true, false, 0, 0, 1},  {false, true, 0, 5000, 1},
        {false, false, 100, INFINITE, 1}, {false, false, 0, 0, 0}, {false, false, 0, 200, 0},
    };
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "case " << i);
        const Case& c = cases[i];
        WaitHandle waiter;
        ASSERT_EQ(1, waiter.CreateEvent(1, c.ownSignalled, nullptr, 0));
        HANDLE extra = NewEvent(TRUE, c.extraSignalled);
        DelayedSignal request = {waiter.Handle(), c.laterMs};
        // The thread uses the waiter's own handle, so it is joined below before the waiter is
        // destroyed at the end of the round.
        HANDLE thread = c.laterMs ? CreateThread(nullptr, 0, SignalLater, &request, 0, nullptr) : nullptr;
        EXPECT_EQ(c.expected, waiter.WaitPumping(c.timeoutMs, &extra));
        if (thread)
        {
            WaitForSingleObject(thread, INFINITE);
            CloseHandle(thread);
        }
        CloseHandle(extra);
    }
}

TEST(WaitHandle, WaitPumpingDispatchesUntilTheTimeOut)
{
    CountingWindow window(CountingWindow::Count);
    ASSERT_NE(nullptr, window.Handle());
    WaitHandle waiter;
    ASSERT_EQ(1, waiter.CreateEvent(1, 0, nullptr, 0));
    ASSERT_TRUE(PostMessageW(window.Handle(), WM_APP, 0, 0));
    ASSERT_TRUE(PostMessageW(window.Handle(), WM_APP, 0, 0));
    // Dispatching messages does not count as success: with no handle signalled the result is still
    // 0.
    EXPECT_EQ(0, waiter.WaitPumping(300, nullptr));
    EXPECT_EQ(2, window.Received());
    MSG message;
    EXPECT_FALSE(PeekMessageW(&message, window.Handle(), WM_APP, WM_APP, PM_NOREMOVE));
}

TEST(WaitHandle, WaitPumpingRepostsQuitAndStops)
{
    DrainQueue();
    CountingWindow window(CountingWindow::Count);
    ASSERT_TRUE(PostMessageW(window.Handle(), WM_APP, 0, 0));
    // WM_QUIT is delivered only after the posted messages, so the WM_APP above is dispatched
    // first.
    PostQuitMessage(7);
    WaitHandle waiter;
    ASSERT_EQ(1, waiter.CreateEvent(1, 0, nullptr, 0));
    EXPECT_EQ(0, waiter.WaitPumping(5000, nullptr));
    EXPECT_EQ(1, window.Received());   // what came before the quit was dispatched
    MSG message;
    // Taking the quit out matters for the second half, which would otherwise stop on code 7
    // instead of 8.
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE)) << "WM_QUIT is no longer in the queue";
    EXPECT_EQ(7u, message.wParam);

    // Even a signalled handle does not hide a pending quit.
    PostQuitMessage(8);
    ASSERT_EQ(1, waiter.Signal());
    // Returns 0 although the event is set, so a caller cannot read 0 as a time-out without looking
    // for WM_QUIT.
    EXPECT_EQ(0, waiter.WaitPumping(INFINITE, nullptr));
    ASSERT_TRUE(PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(8u, message.wParam);
}

TEST(WaitHandle, WaitPumpingLooksAtItsHandlesDuringAMessageFlood)
{
    // Every dispatched message posts the next one; the wait must still see
    // its signalled event instead of draining the endless stream.
    DrainQueue();
    CountingWindow window(CountingWindow::Flood);
    WaitHandle waiter;
    ASSERT_EQ(1, waiter.CreateEvent(1, 1, nullptr, 0));
    ASSERT_TRUE(PostMessageW(window.Handle(), WM_APP, 0, 0));
    EXPECT_EQ(1, waiter.WaitPumping(INFINITE, nullptr));
    // Some dispatching before the handle check is allowed. A loop that first emptied the queue
    // would reach 100,000, twice the bound of 50,000.
    EXPECT_LT(window.Received(), CountingWindow::FloodLimit / 2);
}

TEST(WaitHandle, WaitPumpingSwallowsExceptionsOfWindowProcedures)
{
    DrainQueue();
    CountingWindow window(CountingWindow::RaiseException);
    WaitHandle waiter;
    ASSERT_EQ(1, waiter.CreateEvent(1, 0, nullptr, 0));
    ASSERT_TRUE(PostMessageW(window.Handle(), WM_APP, 0, 0));
    ASSERT_TRUE(PostMessageW(window.Handle(), WM_APP, 0, 0));
    EXPECT_EQ(0, waiter.WaitPumping(200, nullptr));
    EXPECT_EQ(2, window.Received());   // the first exception did not end the draining
    // The wait still works afterwards.
    ASSERT_EQ(1, waiter.Signal());
    // INFINITE is usable here because the event is set and the queue holds no quit.
    EXPECT_EQ(1, waiter.WaitPumping(INFINITE, nullptr));
}
