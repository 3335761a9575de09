#include "foundation/GuardedCall.h"

namespace
{
#if defined(__i386__)
// One frame of the thread's structured-exception chain, with the place to
// resume at when the guarded call raises an exception.
struct GuardFrame
{
    EXCEPTION_REGISTRATION_RECORD record;
    void* resumePoint[5];
};

// The head of the calling thread's exception chain (fs:[0] on x86).
EXCEPTION_REGISTRATION_RECORD* ChainHead()
{
    EXCEPTION_REGISTRATION_RECORD* head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void SetChainHead(EXCEPTION_REGISTRATION_RECORD* head)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

EXCEPTION_DISPOSITION NTAPI GuardHandler(struct _EXCEPTION_RECORD* exception, PVOID establisherFrame, struct _CONTEXT*,
                                         PVOID)
{
    if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    GuardFrame* frame = static_cast<GuardFrame*>(establisherFrame);
    // Let every frame above ours clean up and leave the chain, then resume
    // after the guarded call.
    RtlUnwind(establisherFrame, nullptr, exception, nullptr);
    __builtin_longjmp(frame->resumePoint, 1);
}

EXCEPTION_DISPOSITION NTAPI ReportingHandler(struct _EXCEPTION_RECORD* exception, PVOID, struct _CONTEXT* context,
                                             PVOID)
{
    if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    // What the system's last frame does for an exception nobody handles,
    // done here, before a frame of the system between us and that last one
    // can swallow it.
    EXCEPTION_POINTERS pointers = {exception, context};
    if (UnhandledExceptionFilter(&pointers) == EXCEPTION_EXECUTE_HANDLER)
        TerminateProcess(GetCurrentProcess(), exception->ExceptionCode);
    return ExceptionContinueSearch;
}
#endif
}   // namespace

int CallGuarded(GuardedFunction function, void* userData, int* result)
{
    if (!function)
        return 0;
#if defined(__i386__)
    GuardFrame frame;
    frame.record.Next = ChainHead();
    frame.record.Handler = GuardHandler;
    volatile int completed = 0;
    if (__builtin_setjmp(frame.resumePoint) == 0)
    {
        SetChainHead(&frame.record);
        int value = function(userData);
        completed = 1;
        if (result)
            *result = value;
    }
    SetChainHead(frame.record.Next);
    return completed;
#else
    int value = function(userData);
    if (result)
        *result = value;
    return 1;
#endif
}

int CallReporting(GuardedFunction function, void* userData)
{
    if (!function)
        return 0;
#if defined(__i386__)
    EXCEPTION_REGISTRATION_RECORD record;
    record.Next = ChainHead();
    record.Handler = ReportingHandler;
    SetChainHead(&record);
    int value = function(userData);
    SetChainHead(record.Next);
    return value;
#else
    return function(userData);
#endif
}

namespace
{
struct HandlerCall
{
    MessageHandler handler;
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
};

int RunHandler(void* userData)
{
    HandlerCall* call = static_cast<HandlerCall*>(userData);
    call->result = call->handler(call->window, call->message, call->wParam, call->lParam);
    return 1;
}
}   // namespace

LRESULT CallHandlerReporting(MessageHandler handler, HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    HandlerCall call = {handler, window, message, wParam, lParam, 0};
    CallReporting(RunHandler, &call);
    return call.result;
}
