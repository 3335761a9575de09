// UpdateDownload: fetching one file of an update. HTTPS only, also after
// redirects, which may lead to any host over HTTPS; at most
// MaxDownloadBytes; a download that fails or is cut short leaves no file.
#pragma once

#include <windows.h>

class HttpClient;

class UpdateDownload
{
public:
    enum
    {
        MaxDownloadBytes = 64 * 1024 * 1024
    };

    // Removes what a check that was cut short left in the program's folder:
    // the running program's "_new" files, each as itself (a link goes as a
    // link, never its target).
    static void RemoveStale(const wchar_t* programFolder);

    // Downloads `url` into `destination`, a name the caller has cleared; a
    // failed download's file is removed as itself.
    static int ToFile(HttpClient& client, const wchar_t* url, const wchar_t* destination, int timeoutMs);
};

// The files one check downloaded, in the order of the answer's files; each
// is deleted as itself when the object goes, unless Forget said they are in
// place.
class DownloadedFiles
{
public:
    enum
    {
        Max = 32
    };

    DownloadedFiles();
    ~DownloadedFiles();   // DeleteAll

    DownloadedFiles(const DownloadedFiles&) = delete;
    DownloadedFiles& operator=(const DownloadedFiles&) = delete;

    int Add(const wchar_t* path);
    int Count() const { return count; }
    const wchar_t* Path(int index) const { return index >= 0 && index < count ? paths[index] : L""; }
    void DeleteAll();
    // Installed files are no longer downloads.
    void Forget() { count = 0; }

private:
    wchar_t paths[Max][MAX_PATH];
    int count;
};
