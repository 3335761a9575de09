// WinInet: the WinINet library, loaded at run time from the system folder,
// and the entry points the transport calls, looked up by name.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "foundation/DynamicLibrary.h"

// The entry points: one name a function. Each becomes a member pointer of the
// same name, typed from the function's own declaration. Load fails without
// any of the first list; the second (the cookie extensions) may be missing.
#define FOLVANE_WININET_FUNCTIONS(F)                                                                                   \
    F(HttpSendRequestW)                                                                                                \
    F(HttpSendRequestExW)                                                                                              \
    F(HttpAddRequestHeadersW)                                                                                          \
    F(HttpEndRequestW)                                                                                                 \
    F(InternetGetCookieW)                                                                                              \
    F(InternetSetCookieW)                                                                                              \
    F(InternetQueryOptionW)                                                                                            \
    F(InternetOpenW)                                                                                                   \
    F(HttpOpenRequestW)                                                                                                \
    F(FtpOpenFileW)                                                                                                    \
    F(InternetSetOptionW)                                                                                              \
    F(InternetErrorDlg)                                                                                                \
    F(HttpQueryInfoW)                                                                                                  \
    F(InternetConnectW)                                                                                                \
    F(InternetWriteFile)                                                                                               \
    F(InternetReadFile)                                                                                                \
    F(InternetQueryDataAvailable)                                                                                      \
    F(InternetCloseHandle)                                                                                             \
    F(InternetOpenUrlW)                                                                                                \
    F(InternetCrackUrlW)
#define FOLVANE_WININET_OPTIONAL_FUNCTIONS(F)                                                                          \
    F(InternetGetCookieExW)                                                                                            \
    F(InternetSetCookieExW)

class WinInet
{
public:
    WinInet();
    ~WinInet() = default;

    WinInet(const WinInet&) = delete;
    WinInet& operator=(const WinInet&) = delete;

    // Loads the library and looks every entry point up. All must be there
    // except the optional ones; otherwise nothing stays loaded and the
    // result is 0.
    int Load();
    // Clears the entry points and frees the library.
    void Free();
    int IsLoaded() const { return library.IsLoaded(); }

#define FOLVANE_WININET_POINTER(name) decltype(&::name) name = nullptr;
    FOLVANE_WININET_FUNCTIONS(FOLVANE_WININET_POINTER)
    FOLVANE_WININET_OPTIONAL_FUNCTIONS(FOLVANE_WININET_POINTER)
#undef FOLVANE_WININET_POINTER

private:
    DynamicLibrary library;
};
