// LockedList: intrusive, doubly linked list guarded by a lock and a gate event.
//
// Every listed item embeds one ListLink right after its first pointer-sized
// member, for example
//     struct Record { void* owner; ListLink link; ... };
// The list converts between an item and its link by that fixed offset.
#pragma once

#include <windows.h>

#include "foundation/CriticalSection.h"
#include "foundation/WaitHandle.h"

struct ListLink
{
    ListLink* next;       // towards `last`
    ListLink* previous;   // towards `first`
};

class LockedList
{
public:
    LockedList();    // both locks initialised, gate open (manual-reset, set), empty
    ~LockedList();   // locks deleted, gate closed

    LockedList(const LockedList&) = delete;
    LockedList& operator=(const LockedList&) = delete;

    // Appends `item` at the `last` end, under Lock.
    void Add(void* item);
    // Unlinks `item`, under Lock. 1 when it was in the list, else 0.
    int Remove(void* item);
    // The oldest item or null; does not lock.
    void* First() const;
    // The item after `item` towards the newest, or null; does not lock.
    void* Next(const void* item) const;

    // Enters the lock, then waits without limit for the gate: a reset gate
    // holds every locker until it is set again.
    void Lock();
    void Unlock();

    // For the owner's use: the gate, a second lock and a counter that the
    // list only creates and releases.
    WaitHandle& Gate() { return gate; }
    CriticalSection& OwnerLock() { return ownerLock; }
    volatile LONG& OwnerCounter() { return ownerCounter; }

    static ListLink* LinkOf(const void* item);
    static void* ItemOf(const ListLink* link);

private:
    CriticalSection lock;
    WaitHandle gate;
    CriticalSection ownerLock;
    volatile LONG ownerCounter;
    ListLink* first;
    ListLink* last;
};
