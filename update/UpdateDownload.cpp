#include "update/UpdateDownload.h"

#include "foundation/EntryHandle.h"
#include "foundation/PathName.h"
#include "foundation/FileSystem.h"
#include "foundation/VersionInfo.h"
#include "foundation/WideString.h"
#include "net/HttpClient.h"
#include "net/Url.h"
#include "update/UpdateAnswer.h"

namespace
{

struct DownloadWatch
{
    // Set once the size limit is passed, so ToFile fails whatever the client makes of the
    // callback's result.
    int refused;
};

int Watch(int event, void* data, void* userData)
{
    DownloadWatch* watch = static_cast<DownloadWatch*>(userData);
    switch (event)
    {
    case DownloadLength64:
        // The announced length is judged before the data; exactly 67,108,864 bytes still pass.
        if (data && *static_cast<unsigned long long*>(data) > UpdateDownload::MaxDownloadBytes)
        {
            watch->refused = 1;
            return 0;
        }
        return 1;
    case DownloadProgress64:
        // The bytes received are checked as well, since a server may announce no length or a wrong
        // one.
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

struct StaleNewFiles
{
    const wchar_t* folder;
};

int RemoveStaleNewFile(const WIN32_FIND_DATAW* entry, void* userData)
{
    StaleNewFiles* stale = static_cast<StaleNewFiles*>(userData);
    if (entry->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        return 1;
    WideString path;
    if (JoinPath(path, stale->folder, entry->cFileName) && path.Length() < MAX_PATH)
        EntryHandle::RemoveEntry(path.Str(), 1);
    return 1;
}

}   // namespace

void UpdateDownload::RemoveStale(const wchar_t* programFolder)
{
    wchar_t own[MAX_PATH];
    if (!programFolder || !GetModuleFilePath(nullptr, own))
        return;
    wchar_t* name = FileNamePart(own);
    CutExtension(name, 3);
    WideString pattern;
    // With the name cut to "app", the folder "C:\P\" gives "C:\P\app_new*". An empty name is
    // refused, as "_new*" would match files of other programs.
    if (!*name || !pattern.Format(L"%s%s_new*", programFolder, name) || pattern.Length() >= MAX_PATH)
        return;
    StaleNewFiles stale = {programFolder};
    ListFolder(pattern.Str(), RemoveStaleNewFile, &stale);
}

DownloadedFiles::DownloadedFiles() : count(0) {}

DownloadedFiles::~DownloadedFiles()
{
    DeleteAll();
}

int DownloadedFiles::Add(const wchar_t* path)
{
    // A refused path is not remembered, so deleting that file stays with the caller.
    if (!path || count >= Max || lstrlenW(path) >= MAX_PATH)
        return 0;
    lstrcpyW(paths[count++], path);
    return 1;
}

void DownloadedFiles::DeleteAll()
{
    for (int i = 0; i < count; ++i)
        EntryHandle::RemoveEntry(paths[i], 1);
    count = 0;
}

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
    // A file is trusted for its signature, not for its host: redirects may
    // lead to any host (a maker's download network), but only over HTTPS.
    // Each download ends within 15 minutes, besides the limit of each
    // stalled step, and its size limit holds across every hop.
    request.redirects = RedirectsSecure;
    request.deadlineMs = 15 * 60 * 1000;
    int ok = client.DownloadToFile(request) && !watch.refused && status >= 200 && status < 300;
    if (!ok)
        EntryHandle::RemoveEntry(destination, 1);
    return ok;
}
