#include "update/TrustApi.h"

TrustApi::TrustApi() : wintrust(), crypt32(), ready(0)
{
    const int loaded = wintrust.Load(L"wintrust.dll") && crypt32.Load(L"crypt32.dll");
    ready = loaded;
#define FOLVANE_TRUST_LOOKUP(library, name)                                                                            \
    name = library.GetFunction<decltype(&::name)>(#name);                                                              \
    ready = ready && name;
#define FOLVANE_WINTRUST_LOOKUP(name) FOLVANE_TRUST_LOOKUP(wintrust, name)
#define FOLVANE_CRYPT32_LOOKUP(name) FOLVANE_TRUST_LOOKUP(crypt32, name)
    FOLVANE_WINTRUST_FUNCTIONS(FOLVANE_WINTRUST_LOOKUP)
    FOLVANE_CRYPT32_FUNCTIONS(FOLVANE_CRYPT32_LOOKUP)
#undef FOLVANE_CRYPT32_LOOKUP
#undef FOLVANE_WINTRUST_LOOKUP
#undef FOLVANE_TRUST_LOOKUP
}

// The pointers go with the libraries, which release themselves.
TrustApi::~TrustApi() = default;
