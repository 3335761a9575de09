// ComScope: COM initialisation of the calling thread, and object creation.
#pragma once

#include <windows.h>
#include <objbase.h>

class ComScope
{
public:
    ComScope();
    ~ComScope();   // Uninitialize

    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

    // Initialises COM for the calling thread: multithreaded when
    // `multithreaded` is nonzero, else apartment-threaded. Returns 0 when this
    // object already holds an initialisation, or when the thread runs COM in
    // the other model (RPC_E_CHANGED_MODE) or COM cannot start; then nothing
    // is to be balanced. S_FALSE (already initialised in the same model)
    // counts as success and is balanced by Uninitialize.
    int Initialize(int multithreaded);
    // CoUninitialize if this object holds an initialisation.
    void Uninitialize();
    int IsInitialized() const { return initialized; }

    // Creates an object by ProgID (CLSIDFromProgID, then CreateObject). On a
    // failed lookup `hrOut` (if given) receives its HRESULT.
    void* CreateByProgId(const wchar_t* progId, REFIID iid, HRESULT* hrOut, int runFirst);
    // Creates an object of class `clsid` for interface `iid`; the caller owns
    // one reference. With `runFirst` 1 the object is put into the running
    // state (OleRun) before it is asked for `iid`. `hrOut` (if given)
    // receives the HRESULT of the failing step, or of the creation (OleRun
    // with `runFirst`) on success. Null on failure.
    void* CreateObject(REFCLSID clsid, REFIID iid, HRESULT* hrOut, int runFirst);

private:
    int initialized;
};
