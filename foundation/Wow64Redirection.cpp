#include "foundation/Wow64Redirection.h"

#include "foundation/DynamicLibrary.h"

Wow64Redirection::Wow64Redirection() : saved(nullptr), off(0)
{
    DynamicLibrary kernel32;
    if (!kernel32.Load(L"kernel32.dll"))
        return;
    typedef decltype(&::Wow64DisableWow64FsRedirection) DisableFunction;
    DisableFunction disable = kernel32.GetFunction<DisableFunction>("Wow64DisableWow64FsRedirection");
    off = disable && disable(&saved) ? 1 : 0;
}

Wow64Redirection::~Wow64Redirection()
{
    if (!off)
        return;
    DynamicLibrary kernel32;
    if (!kernel32.Load(L"kernel32.dll"))
        return;
    typedef decltype(&::Wow64RevertWow64FsRedirection) RevertFunction;
    RevertFunction revert = kernel32.GetFunction<RevertFunction>("Wow64RevertWow64FsRedirection");
    if (revert)
        revert(saved);
}
