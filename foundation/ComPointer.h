// ComPointer: the owner of one reference to a COM object. It gives the
// reference up in its destructor, moves but never copies, and hands out its
// slot to the creation and query calls that fill one.
#pragma once

#include <windows.h>
#include <unknwn.h>

// Gives up one reference; null is fine. Every owner releases through here.
void ReleaseComReference(IUnknown* object);

template <typename T> class ComPointer
{
public:
    ComPointer() : object(nullptr) {}
    // Takes over the reference that `taken` (may be null) carries.
    explicit ComPointer(T* taken) : object(taken) {}
    ~ComPointer() { Reset(); }

    ComPointer(ComPointer&& other) : object(other.Detach()) {}
    ComPointer& operator=(ComPointer&& other)
    {
        if (this != &other)
            Attach(other.Detach());
        return *this;
    }
    ComPointer(const ComPointer&) = delete;
    ComPointer& operator=(const ComPointer&) = delete;

    T* Get() const { return object; }
    T* operator->() const { return object; }
    explicit operator bool() const { return object != nullptr; }

    // Gives up the reference held and takes over `taken`'s.
    void Attach(T* taken)
    {
        T* old = object;
        object = taken;
        ReleaseComReference(old);
    }
    // Holds a reference of its own to `shared` (may be null).
    void Share(T* shared)
    {
        if (shared)
            shared->AddRef();
        Attach(shared);
    }
    // The pointer, whose reference passes to the caller; the owner is empty.
    T* Detach()
    {
        T* taken = object;
        object = nullptr;
        return taken;
    }
    void Reset() { Attach(nullptr); }

    // The empty slot for a call that returns a new reference through it.
    T** Out()
    {
        Reset();
        return &object;
    }
    // The same slot typed for QueryInterface and object creation.
    void** OutVoid() { return reinterpret_cast<void**>(Out()); }
    // Holds the interface `iid` of `from` (may be null). 1 when it gave one;
    // a refused query hands out nothing to release, whatever it left in the
    // slot.
    int QueryFrom(IUnknown* from, REFIID iid)
    {
        if (from && SUCCEEDED(from->QueryInterface(iid, OutVoid())) && object)
            return 1;
        object = nullptr;
        return 0;
    }

private:
    T* object;
};
