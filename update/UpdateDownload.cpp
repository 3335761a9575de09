#include "update/UpdateDownload.h"

#include "foundation/FileSystem.h"
#include "foundation/WideString.h"
#include "net/HttpClient.h"
#include "net/Url.h"
#include "update/UpdateAnswer.h"

namespace
{

struct DownloadWatch
{
    int refused;
};

int Watch(int event, void* data, void* userData)
{
    DownloadWatch* watch = static_cast<DownloadWatch*>(userData);
    switch (event)
    {
    case DownloadLength64:
        if (data && *static_cast<unsigned long long*>(data) > UpdateDownload::MaxDownloadBytes)
        {
            watch->refused = 1;
            return 0;
        }
        return 1;
    case DownloadProgress64:
        if (data && *static_cast<unsigned long long*>(data) > UpdateDownload::MaxDownloadBytes)
        {
            watch->refused = 1;
            return 0;
        }
        return 1;
    case DownloadResume:
        return 1;   // never continue a partial file
    case DownloadFailed:
        if (data)
            static_cast<DownloadFailure*>(data)->deleteFile = 1;
        return 1;
    case DownloadEnd:
        return !watch->refused;
    default:
        return 1;
    }
}

}   // namespace

int UpdateDownload::ToFile(HttpClient& client, const wchar_t* url, const wchar_t* destination, int timeoutMs)
{
    DownloadWatch watch;
    watch.refused = 0;
    if (!IsSecureUrl(url) || !destination)
        return 0;
    WideString address(url);
    WideString agent(L"AutoUpdate");
    WideString path(destination);
    int status = 0;
    DownloadRequest request;
    ZeroMemory(&request, sizeof(request));
    request.url = &address;
    request.agent = &agent;
    request.destination = &path;
    request.maxBytes = 0;
    request.callback = Watch;
    request.userData = &watch;
    request.headers = L"Accept: */*\r\n\r\n";
    request.headersLength = -1;
    request.statusOut = &status;
    request.timeoutMs = timeoutMs;
    request.rateLimit = 0;
    request.proxy = nullptr;
    // Redirects stay on the address's own host, over HTTPS; each download
    // ends within 15 minutes, besides the limit of each stalled step.
    request.redirects = RedirectsSameHost;
    request.deadlineMs = 15 * 60 * 1000;
    int ok = client.DownloadToFile(request) && !watch.refused && status >= 200 && status < 300;
    if (!ok)
        DeleteFileNow(destination);
    return ok;
}
