#include "foundation/ComScope.h"

#include <ole2.h>

#include "foundation/ComPointer.h"
#include "foundation/DynamicLibrary.h"

namespace
{
const DWORD AnyContext = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

void StoreResult(HRESULT* hrOut, HRESULT hr)
{
    if (hrOut)
        *hrOut = hr;
}
}   // namespace

ComScope::ComScope() : initialized(0) {}

ComScope::~ComScope()
{
    Uninitialize();
}

int ComScope::Initialize(int multithreaded)
{
    if (initialized == 1)
        return 0;

    typedef decltype(&::CoInitializeEx) CoInitializeExFunction;
    DynamicLibrary ole32;
    CoInitializeExFunction coInitializeEx = nullptr;
    if (ole32.Load(L"ole32.dll"))
        coInitializeEx = ole32.GetFunction<CoInitializeExFunction>("CoInitializeEx");

    HRESULT hr = E_FAIL;
    if (coInitializeEx)
    {
        DWORD model = multithreaded ? COINIT_MULTITHREADED : COINIT_APARTMENTTHREADED;
        hr = coInitializeEx(nullptr, model | COINIT_DISABLE_OLE1DDE);
    }
    // CoInitialize, which is apartment-threaded, is the fallback even when multithreaded was asked
    // for. RPC_E_CHANGED_MODE is kept out of it: on an apartment thread CoInitialize would succeed
    // and hide that the wanted model was refused.
    if (!coInitializeEx || (FAILED(hr) && hr != RPC_E_CHANGED_MODE))
        hr = CoInitialize(nullptr);
    if (FAILED(hr))
        return 0;
    initialized = 1;
    return 1;
}

void ComScope::Uninitialize()
{
    if (initialized == 1)
        CoUninitialize();
    initialized = 0;
}

void* ComScope::CreateByProgId(const wchar_t* progId, REFIID iid, HRESULT* hrOut, int runFirst)
{
    CLSID clsid;
    HRESULT hr = progId ? CLSIDFromProgID(progId, &clsid) : E_INVALIDARG;
    if (FAILED(hr))
    {
        StoreResult(hrOut, hr);
        return nullptr;
    }
    return CreateObject(clsid, iid, hrOut, runFirst);
}

void* ComScope::CreateObject(REFCLSID clsid, REFIID iid, HRESULT* hrOut, int runFirst)
{
    void* object = nullptr;
    if (runFirst != 1)
    {
        HRESULT hr = CoCreateInstance(clsid, nullptr, AnyContext, iid, &object);
        StoreResult(hrOut, hr);
        return SUCCEEDED(hr) ? object : nullptr;
    }

    ComPointer<IUnknown> unknown;
    HRESULT hr = CoCreateInstance(clsid, nullptr, AnyContext, IID_IUnknown, unknown.OutVoid());
    if (FAILED(hr) || !unknown)
    {
        StoreResult(hrOut, FAILED(hr) ? hr : E_NOINTERFACE);
        return nullptr;
    }
    hr = OleRun(unknown.Get());
    if (SUCCEEDED(hr))
    {
        HRESULT query = unknown->QueryInterface(iid, &object);
        if (FAILED(query))
        {
            hr = query;
            object = nullptr;
        }
    }
    StoreResult(hrOut, hr);
    return SUCCEEDED(hr) ? object : nullptr;
}
