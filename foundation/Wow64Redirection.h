// Wow64Redirection: switches WOW64 file-system redirection off for the calling
// thread while the object lives, so that a 32-bit program reaches the native
// system folder, and puts the thread's previous state back when it goes.
#pragma once

#include <windows.h>

class Wow64Redirection
{
public:
    // Switches redirection off; nothing happens in a native process or where
    // the system lacks the switch (see IsOff).
    Wow64Redirection();
    // Restores the state found at construction, on the same thread.
    ~Wow64Redirection();

    Wow64Redirection(const Wow64Redirection&) = delete;
    Wow64Redirection& operator=(const Wow64Redirection&) = delete;

    // 1 when this object switched redirection off.
    int IsOff() const { return off; }

private:
    void* saved;
    int off;
};
