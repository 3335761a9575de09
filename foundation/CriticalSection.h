// CriticalSection: the program's one lock type.
#pragma once

#include <windows.h>

class CriticalSection
{
public:
    CriticalSection();    // Init
    ~CriticalSection();   // Delete

    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;

    void Init();     // initialises the section unless it already is
    void Delete();   // deletes the section if it is initialised
    // Both do nothing while the section is not initialised.
    void Enter();
    void Leave();
    int IsInitialized() const { return initialized; }

private:
    CRITICAL_SECTION section;
    int initialized;
};

// Holds `lock` for the lifetime of the guard.
class CriticalSectionGuard
{
public:
    explicit CriticalSectionGuard(CriticalSection& lock) : lock(lock) { lock.Enter(); }
    ~CriticalSectionGuard() { lock.Leave(); }

    CriticalSectionGuard(const CriticalSectionGuard&) = delete;
    CriticalSectionGuard& operator=(const CriticalSectionGuard&) = delete;

private:
    CriticalSection& lock;
};
