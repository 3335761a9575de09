// WinInet: the WinINet library, loaded at run time from the system folder,
// and the entry points the transport calls, looked up by name.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "foundation/DynamicLibrary.h"

class WinInet
{
public:
    WinInet();
    ~WinInet() = default;

    WinInet(const WinInet&) = delete;
    WinInet& operator=(const WinInet&) = delete;

    // Loads the library and looks every entry point up. All must be there
    // except the two cookie extensions; otherwise nothing stays loaded and
    // the result is 0.
    int Load();
    // Clears the entry points and frees the library.
    void Free();
    int IsLoaded() const { return library.IsLoaded(); }

    typedef decltype(&::HttpSendRequestW) HttpSendRequestWFunction;
    typedef decltype(&::HttpSendRequestExW) HttpSendRequestExWFunction;
    typedef decltype(&::HttpAddRequestHeadersW) HttpAddRequestHeadersWFunction;
    typedef decltype(&::HttpEndRequestW) HttpEndRequestWFunction;
    typedef decltype(&::InternetGetCookieW) InternetGetCookieWFunction;
    typedef decltype(&::InternetGetCookieExW) InternetGetCookieExWFunction;
    typedef decltype(&::InternetSetCookieW) InternetSetCookieWFunction;
    typedef decltype(&::InternetSetCookieExW) InternetSetCookieExWFunction;
    typedef decltype(&::InternetQueryOptionW) InternetQueryOptionWFunction;
    typedef decltype(&::InternetOpenW) InternetOpenWFunction;
    typedef decltype(&::HttpOpenRequestW) HttpOpenRequestWFunction;
    typedef decltype(&::FtpOpenFileW) FtpOpenFileWFunction;
    typedef decltype(&::InternetSetOptionW) InternetSetOptionWFunction;
    typedef decltype(&::InternetErrorDlg) InternetErrorDlgFunction;
    typedef decltype(&::HttpQueryInfoW) HttpQueryInfoWFunction;
    typedef decltype(&::InternetConnectW) InternetConnectWFunction;
    typedef decltype(&::InternetWriteFile) InternetWriteFileFunction;
    typedef decltype(&::InternetReadFile) InternetReadFileFunction;
    typedef decltype(&::InternetQueryDataAvailable) InternetQueryDataAvailableFunction;
    typedef decltype(&::InternetCloseHandle) InternetCloseHandleFunction;
    typedef decltype(&::InternetOpenUrlW) InternetOpenUrlWFunction;
    typedef decltype(&::InternetCrackUrlW) InternetCrackUrlWFunction;

    HttpSendRequestWFunction httpSendRequestW;
    HttpSendRequestExWFunction httpSendRequestExW;
    HttpAddRequestHeadersWFunction httpAddRequestHeadersW;
    HttpEndRequestWFunction httpEndRequestW;
    InternetGetCookieWFunction internetGetCookieW;
    InternetGetCookieExWFunction internetGetCookieExW;   // optional
    InternetSetCookieWFunction internetSetCookieW;
    InternetSetCookieExWFunction internetSetCookieExW;   // optional
    InternetQueryOptionWFunction internetQueryOptionW;
    InternetOpenWFunction internetOpenW;
    HttpOpenRequestWFunction httpOpenRequestW;
    FtpOpenFileWFunction ftpOpenFileW;
    InternetSetOptionWFunction internetSetOptionW;
    InternetErrorDlgFunction internetErrorDlg;
    HttpQueryInfoWFunction httpQueryInfoW;
    InternetConnectWFunction internetConnectW;
    InternetWriteFileFunction internetWriteFile;
    InternetReadFileFunction internetReadFile;
    InternetQueryDataAvailableFunction internetQueryDataAvailable;
    InternetCloseHandleFunction internetCloseHandle;
    InternetOpenUrlWFunction internetOpenUrlW;
    InternetCrackUrlWFunction internetCrackUrlW;

private:
    void ClearEntryPoints();

    DynamicLibrary library;
};
