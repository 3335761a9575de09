#include "net/WinInet.h"

WinInet::WinInet() = default;

int WinInet::Load()
{
    if (!library.Load(L"wininet.dll"))
        return 0;
    int found = 1;
#define FOLVANE_WININET_LOOKUP(name) name = library.GetFunction<decltype(&::name)>(#name);
#define FOLVANE_WININET_REQUIRE(name)                                                                                  \
    FOLVANE_WININET_LOOKUP(name)                                                                                       \
    found = found && name;
    FOLVANE_WININET_FUNCTIONS(FOLVANE_WININET_REQUIRE)
    FOLVANE_WININET_OPTIONAL_FUNCTIONS(FOLVANE_WININET_LOOKUP)
#undef FOLVANE_WININET_REQUIRE
#undef FOLVANE_WININET_LOOKUP
    if (!found)
    {
        Free();
        return 0;
    }
    return 1;
}

void WinInet::Free()
{
#define FOLVANE_WININET_CLEAR(name) name = nullptr;
    FOLVANE_WININET_FUNCTIONS(FOLVANE_WININET_CLEAR)
    FOLVANE_WININET_OPTIONAL_FUNCTIONS(FOLVANE_WININET_CLEAR)
#undef FOLVANE_WININET_CLEAR
    library.Free();
}
