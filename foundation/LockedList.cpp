/*
 * Chains caller-owned items through the ListLink embedded in each, so adding and removing allocate
 * nothing. Add and Remove lock for themselves; First and Next do not, so a walk that other threads
 * may disturb belongs between Lock and Unlock.
 */
#include "foundation/LockedList.h"

LockedList::LockedList() : ownerCounter(0), first(nullptr), last(nullptr)
{
    // The locks are initialised by their constructors.
    gate.CreateEvent(1, 1, nullptr, 0);
}

LockedList::~LockedList()
{
    ownerLock.Delete();
    lock.Delete();
    gate.Close();
}

ListLink* LockedList::LinkOf(const void* item)
{
    if (!item)
        return nullptr;
    return reinterpret_cast<ListLink*>(const_cast<char*>(static_cast<const char*>(item)) + sizeof(void*));
}

void* LockedList::ItemOf(const ListLink* link)
{
    if (!link)
        return nullptr;
    return const_cast<char*>(reinterpret_cast<const char*>(link)) - sizeof(void*);
}

void LockedList::Lock()
{
    // The lock is held during the wait: with the gate reset, one thread waits here and the others
    // queue on the lock, so whoever sets the gate must not need Lock first.
    lock.Enter();
    gate.Wait(INFINITE, nullptr, nullptr);
}

void LockedList::Unlock()
{
    lock.Leave();
}

void LockedList::Add(void* item)
{
    ListLink* link = LinkOf(item);
    if (!link)
        return;
    Lock();
    link->next = nullptr;
    link->previous = last;
    if (last)
        last->next = link;
    else
        first = link;
    last = link;
    Unlock();
}

int LockedList::Remove(void* item)
{
    ListLink* link = LinkOf(item);
    if (!link)
        return 0;
    Lock();
    int found = 0;
    // Only a link met on this walk is unhooked; an unlisted item stays untouched.
    for (ListLink* walk = first; walk; walk = walk->next)
    {
        if (walk != link)
            continue;
        if (link->previous)
            link->previous->next = link->next;
        else
            first = link->next;
        if (link->next)
            link->next->previous = link->previous;
        else
            last = link->previous;
        // Next now yields null for this item, so a removing walk must fetch the successor first.
        link->next = nullptr;
        link->previous = nullptr;
        found = 1;
        break;
    }
    Unlock();
    return found;
}

void* LockedList::First() const
{
    return ItemOf(first);
}

void* LockedList::Next(const void* item) const
{
    ListLink* link = LinkOf(item);
    return link ? ItemOf(link->next) : nullptr;
}
