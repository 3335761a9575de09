// GuardedCall: a function run behind a structured-exception frame of its
// own, so that a fault inside it either ends in a known place or reaches the
// process's crash handler even where the system would swallow it (window
// procedures called from WM_PAINT or WM_CREATE, timer callbacks).
#pragma once

#include <windows.h>

typedef int (*GuardedFunction)(void* userData);

// Runs `function(userData)` behind a structured-exception guard: an exception
// raised inside it is swallowed. Returns 1 when the function returned, 0 when
// an exception ended it (its result is then not stored). `result` (if given)
// receives the function's result.
int CallGuarded(GuardedFunction function, void* userData, int* result);

// Runs `function(userData)` so that an exception raised inside it goes to
// the process's unhandled-exception filter at once, on the faulting thread,
// before any frame of the system can swallow it. When the filter takes the
// exception (EXCEPTION_EXECUTE_HANDLER) the process ends with the exception's
// code; otherwise the exception goes on outward as if no guard were there.
// Returns the function's result.
int CallReporting(GuardedFunction function, void* userData);

// A window procedure's body (or a dialog procedure's, or a timer callback's
// with its arguments carried in the four words) run through CallReporting.
typedef LRESULT (*MessageHandler)(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
LRESULT CallHandlerReporting(MessageHandler handler, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
