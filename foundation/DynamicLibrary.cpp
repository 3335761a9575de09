#include "foundation/DynamicLibrary.h"

DynamicLibrary::DynamicLibrary() : module(nullptr)
{
}

DynamicLibrary::~DynamicLibrary()
{
    Free();
}

int DynamicLibrary::Load(const wchar_t* name)
{
    Free();
    if (!name)
        return 0;
    // A missing library or an unready drive must not raise a system message box.
    UINT previousMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    module = LoadLibraryW(name);
    SetErrorMode(previousMode);
    return module != nullptr;
}

int DynamicLibrary::Free()
{
    if (module)
    {
        FreeLibrary(module);   // a failure leaves nothing to do
        module = nullptr;
    }
    return 1;
}

FARPROC DynamicLibrary::GetProc(const char* name) const
{
    if (!module || !name)
        return nullptr;
    return GetProcAddress(module, name);
}
