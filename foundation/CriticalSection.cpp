/*
 * Guards a Windows critical section with a flag that is itself read without a lock, so Init and
 * Delete must not overlap other threads' use of the section.
 */
#include "foundation/CriticalSection.h"

CriticalSection::CriticalSection() : initialized(0)
{
    Init();
}

CriticalSection::~CriticalSection()
{
    Delete();
}

void CriticalSection::Init()
{
    if (initialized)
        return;
    InitializeCriticalSection(&section);
    initialized = 1;
}

void CriticalSection::Delete()
{
    if (!initialized)
        return;
    DeleteCriticalSection(&section);
    initialized = 0;
}

void CriticalSection::Enter()
{
    if (initialized)
        EnterCriticalSection(&section);
}

void CriticalSection::Leave()
{
    if (initialized)
        LeaveCriticalSection(&section);
}
