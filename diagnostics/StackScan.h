// StackScan: the crashed thread's stack read without the debug-help library,
// a lock or the heap, for a report whose walk through that library cannot
// run (its set-up waits for a lock that a crashed thread holds) or brings
// nothing. The frame-pointer chain from the crash's registers is followed
// while it holds; above its end the stack is scanned for values that point
// just after a call in a loaded module's code. Each line names the module
// and the offset in it; a line found by scanning says so.
#pragma once

#include <windows.h>

class ProcessSnapshot;

class StackScan
{
public:
    enum
    {
        MaxLines = 64
    };

    // One line per frame of the thread whose registers `context` holds and
    // whose stack lies between `stackLimit` (lowest address) and `stackTop`,
    // at most MaxLines, each put together in `line` (`room` bytes) and
    // written to `file`; the modules are those of `modules`. The number of
    // lines written.
    static unsigned int Write(const CONTEXT& context, UINT_PTR stackLimit, UINT_PTR stackTop,
                              const ProcessSnapshot& modules, char* line, unsigned int room, HANDLE file);
};
