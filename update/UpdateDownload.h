// UpdateDownload: fetching one file of an update. HTTPS only, also after
// redirects, which must stay on the host that was asked; at most
// MaxDownloadBytes; a download that fails or is cut short leaves no file.
#pragma once

#include <windows.h>

class HttpClient;

class UpdateDownload
{
public:
    enum { MaxDownloadBytes = 64 * 1024 * 1024 };

    // Downloads `url` into `destination` (replacing a file of that name).
    static int ToFile(HttpClient& client, const wchar_t* url, const wchar_t* destination, int timeoutMs);
};
