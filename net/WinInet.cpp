#include "net/WinInet.h"

WinInet::WinInet()
{
    ClearEntryPoints();
}

void WinInet::ClearEntryPoints()
{
    httpSendRequestW = nullptr;
    httpSendRequestExW = nullptr;
    httpAddRequestHeadersW = nullptr;
    httpEndRequestW = nullptr;
    internetGetCookieW = nullptr;
    internetGetCookieExW = nullptr;
    internetSetCookieW = nullptr;
    internetSetCookieExW = nullptr;
    internetQueryOptionW = nullptr;
    internetOpenW = nullptr;
    httpOpenRequestW = nullptr;
    ftpOpenFileW = nullptr;
    internetSetOptionW = nullptr;
    internetErrorDlg = nullptr;
    httpQueryInfoW = nullptr;
    internetConnectW = nullptr;
    internetWriteFile = nullptr;
    internetReadFile = nullptr;
    internetQueryDataAvailable = nullptr;
    internetCloseHandle = nullptr;
    internetOpenUrlW = nullptr;
    internetCrackUrlW = nullptr;
}

int WinInet::Load()
{
    if (!library.Load(L"wininet.dll"))
        return 0;
    httpSendRequestW = library.GetFunction<HttpSendRequestWFunction>("HttpSendRequestW");
    httpSendRequestExW = library.GetFunction<HttpSendRequestExWFunction>("HttpSendRequestExW");
    httpAddRequestHeadersW = library.GetFunction<HttpAddRequestHeadersWFunction>("HttpAddRequestHeadersW");
    httpEndRequestW = library.GetFunction<HttpEndRequestWFunction>("HttpEndRequestW");
    internetGetCookieW = library.GetFunction<InternetGetCookieWFunction>("InternetGetCookieW");
    internetGetCookieExW = library.GetFunction<InternetGetCookieExWFunction>("InternetGetCookieExW");
    internetSetCookieW = library.GetFunction<InternetSetCookieWFunction>("InternetSetCookieW");
    internetSetCookieExW = library.GetFunction<InternetSetCookieExWFunction>("InternetSetCookieExW");
    internetQueryOptionW = library.GetFunction<InternetQueryOptionWFunction>("InternetQueryOptionW");
    internetOpenW = library.GetFunction<InternetOpenWFunction>("InternetOpenW");
    httpOpenRequestW = library.GetFunction<HttpOpenRequestWFunction>("HttpOpenRequestW");
    ftpOpenFileW = library.GetFunction<FtpOpenFileWFunction>("FtpOpenFileW");
    internetSetOptionW = library.GetFunction<InternetSetOptionWFunction>("InternetSetOptionW");
    internetErrorDlg = library.GetFunction<InternetErrorDlgFunction>("InternetErrorDlg");
    httpQueryInfoW = library.GetFunction<HttpQueryInfoWFunction>("HttpQueryInfoW");
    internetConnectW = library.GetFunction<InternetConnectWFunction>("InternetConnectW");
    internetWriteFile = library.GetFunction<InternetWriteFileFunction>("InternetWriteFile");
    internetReadFile = library.GetFunction<InternetReadFileFunction>("InternetReadFile");
    internetQueryDataAvailable = library.GetFunction<InternetQueryDataAvailableFunction>("InternetQueryDataAvailable");
    internetCloseHandle = library.GetFunction<InternetCloseHandleFunction>("InternetCloseHandle");
    internetOpenUrlW = library.GetFunction<InternetOpenUrlWFunction>("InternetOpenUrlW");
    internetCrackUrlW = library.GetFunction<InternetCrackUrlWFunction>("InternetCrackUrlW");
    // Every entry point but the two cookie extensions must be there.
    if (!httpSendRequestW || !httpSendRequestExW || !httpAddRequestHeadersW || !httpEndRequestW || !internetGetCookieW
        || !internetSetCookieW || !internetQueryOptionW || !internetOpenW || !httpOpenRequestW || !ftpOpenFileW
        || !internetSetOptionW || !internetErrorDlg || !httpQueryInfoW || !internetConnectW || !internetWriteFile
        || !internetReadFile || !internetQueryDataAvailable || !internetCloseHandle || !internetOpenUrlW
        || !internetCrackUrlW)
    {
        Free();
        return 0;
    }
    return 1;
}

void WinInet::Free()
{
    ClearEntryPoints();
    library.Free();
}
