#include "net/HttpClient.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "foundation/File.h"
#include "foundation/StopWatch.h"
#include "foundation/VersionInfo.h"
#include "net/InternetWorker.h"

namespace
{
const DWORD TextFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES |
                        INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
// Redirects from HTTPS to HTTP are not waved through: a secure download that
// ends anywhere but on HTTPS fails.
const DWORD DownloadFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE |
                            INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS |
                            INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
const DWORD RequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
const DWORD ErrorDialogFlags = FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS |
                               FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;
const DWORD SendExFlags = 0x2C;

const DWORD TextBufferBytes = 65538;
const DWORD TextReadBytes = 65537;
// Downloads read 64 KiB at a time: under Wine each read costs about as much
// as 1 KiB of data, so 1 KiB reads made a 50 MiB download 200 times slower
// than curl.
const DWORD DownloadChunkBytes = 65536;
const DWORD UploadChunkBytes = 65536;
const DWORD QueryBufferBytes = 1024;
const DWORD CookieBufferBytes = 10000;

// Error codes handed to the DownloadFailed event for failures that WinINet
// does not report itself.
const DWORD CutOffError = ERROR_INTERNET_CONNECTION_ABORTED;
const DWORD LeftHttpsError = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;

typedef decltype(&::InternetOpenUrlW) OpenUrlFunction;
typedef decltype(&::InternetReadFile) ReadFunction;
typedef decltype(&::InternetWriteFile) WriteFunction;
typedef decltype(&::HttpSendRequestW) SendFunction;
typedef decltype(&::HttpSendRequestExW) SendExFunction;
typedef decltype(&::HttpEndRequestW) EndFunction;
typedef decltype(&::InternetConnectW) ConnectFunction;
typedef decltype(&::FtpOpenFileW) FtpOpenFunction;

template <typename Function>
ULONG_PTR FromFunction(Function function)
{
    return reinterpret_cast<ULONG_PTR>(reinterpret_cast<void (*)()>(function));
}

template <typename Function>
Function ToFunction(ULONG_PTR value)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(value));
}

template <typename Pointer>
Pointer ToPointer(ULONG_PTR value)
{
    return reinterpret_cast<Pointer>(value);
}

// The blocking calls, in the shape the worker runs them.
ULONG_PTR CallOpenUrl(const ULONG_PTR* a)
{
    return reinterpret_cast<ULONG_PTR>(ToFunction<OpenUrlFunction>(a[0])(
        ToPointer<HINTERNET>(a[1]), ToPointer<LPCWSTR>(a[2]), ToPointer<LPCWSTR>(a[3]), static_cast<DWORD>(a[4]),
        static_cast<DWORD>(a[5]), static_cast<DWORD_PTR>(a[6])));
}

ULONG_PTR CallRead(const ULONG_PTR* a)
{
    return static_cast<ULONG_PTR>(ToFunction<ReadFunction>(a[0])(
        ToPointer<HINTERNET>(a[1]), ToPointer<void*>(a[2]), static_cast<DWORD>(a[3]), ToPointer<DWORD*>(a[4])));
}

ULONG_PTR CallWrite(const ULONG_PTR* a)
{
    return static_cast<ULONG_PTR>(ToFunction<WriteFunction>(a[0])(ToPointer<HINTERNET>(a[1]),
                                                                  ToPointer<const void*>(a[2]),
                                                                  static_cast<DWORD>(a[3]), ToPointer<DWORD*>(a[4])));
}

ULONG_PTR CallSend(const ULONG_PTR* a)
{
    return static_cast<ULONG_PTR>(ToFunction<SendFunction>(a[0])(
        ToPointer<HINTERNET>(a[1]), ToPointer<LPCWSTR>(a[2]), static_cast<DWORD>(a[3]), ToPointer<void*>(a[4]),
        static_cast<DWORD>(a[5])));
}

ULONG_PTR CallSendEx(const ULONG_PTR* a)
{
    return static_cast<ULONG_PTR>(ToFunction<SendExFunction>(a[0])(
        ToPointer<HINTERNET>(a[1]), ToPointer<LPINTERNET_BUFFERSW>(a[2]), ToPointer<LPINTERNET_BUFFERSW>(a[3]),
        static_cast<DWORD>(a[4]), static_cast<DWORD_PTR>(a[5])));
}

ULONG_PTR CallEnd(const ULONG_PTR* a)
{
    return static_cast<ULONG_PTR>(ToFunction<EndFunction>(a[0])(ToPointer<HINTERNET>(a[1]),
                                                                ToPointer<LPINTERNET_BUFFERSW>(a[2]),
                                                                static_cast<DWORD>(a[3]),
                                                                static_cast<DWORD_PTR>(a[4])));
}

ULONG_PTR CallConnect(const ULONG_PTR* a)
{
    return reinterpret_cast<ULONG_PTR>(ToFunction<ConnectFunction>(a[0])(
        ToPointer<HINTERNET>(a[1]), ToPointer<LPCWSTR>(a[2]), static_cast<INTERNET_PORT>(a[3]),
        ToPointer<LPCWSTR>(a[4]), ToPointer<LPCWSTR>(a[5]), static_cast<DWORD>(a[6]), 0,
        static_cast<DWORD_PTR>(a[7])));
}

ULONG_PTR CallFtpOpen(const ULONG_PTR* a)
{
    return reinterpret_cast<ULONG_PTR>(ToFunction<FtpOpenFunction>(a[0])(
        ToPointer<HINTERNET>(a[1]), ToPointer<LPCWSTR>(a[2]), static_cast<DWORD>(a[3]), static_cast<DWORD>(a[4]),
        static_cast<DWORD_PTR>(a[5])));
}

int IsSecureUrl(const wchar_t* url)
{
    return url && _wcsnicmp(url, L"https://", 8) == 0;
}

// Sleeps as long as the last chunk of `bytes` went faster than `limit` KiB
// per second allows, then restarts the watch.
void ApplyRateLimit(StopWatch& watch, DWORD bytes, unsigned int limit)
{
    if (limit == 0)
        return;
    watch.Stop();
    double wait = static_cast<double>(bytes) / 1024.0 * 1000.0 / limit - static_cast<double>(watch.ElapsedMs());
    long ms = static_cast<long>(wait);
    if (ms > 0)
        Sleep(static_cast<DWORD>(ms));
    watch.Start();
}

int Notify(HttpEventCallback callback, int event, void* data, void* userData)
{
    return callback ? callback(event, data, userData) : 1;
}

void* AsData(unsigned long long value)
{
    return reinterpret_cast<void*>(static_cast<ULONG_PTR>(static_cast<DWORD>(value)));
}

// Appends `count` raw bytes to `text`, one character per byte, growing the
// buffer geometrically so that long bodies cost no repeated copies.
int AppendBytes(WideString& text, const char* bytes, DWORD count)
{
    if (count == 0)
        return 1;
    unsigned int needed = static_cast<unsigned int>(text.Length()) + count + 1;
    if (needed > text.Capacity())
    {
        unsigned int grown = text.Capacity() * 2;
        if (!text.Reserve(grown > needed ? grown : needed))
            return 0;
    }
    wchar_t* end = text.Str() + text.Length();
    for (DWORD i = 0; i < count; ++i)
        end[i] = static_cast<unsigned char>(bytes[i]);
    end[count] = 0;
    text.RecalcLength();
    return 1;
}

int AppendToByteBuffer(HttpByteBuffer* target, const void* bytes, DWORD count)
{
    if (count == 0)
        return 1;
    unsigned long long size = target->size + count;
    if (size > 0x7FFFFFFFull)
        return 0;
    unsigned char* grown = static_cast<unsigned char*>(realloc(target->data, static_cast<size_t>(size)));
    if (!grown)
        return 0;
    memcpy(grown + target->size, bytes, count);
    target->data = grown;
    target->size = size;
    return 1;
}
} // namespace

// The handles and the worker of one operation. Blocking calls go through
// the worker with the operation's limit; the handles belong to the worker's
// job, so a call that overran still finds them open and the job closes them.
struct HttpClient::Transfer
{
    explicit Transfer(HttpClient& owner) : client(owner), limitMs(DefaultTimeoutMs), readCount(nullptr),
                                           uploadBuffer(nullptr), timedOut(0)
    {
    }

    int Begin(const wchar_t* agent, const wchar_t* proxy, int timeoutMs)
    {
        limitMs = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : static_cast<DWORD>(DefaultTimeoutMs);
        if (!worker.Start(reinterpret_cast<const void*>(FromFunction(client.internetReadFile)),
                          client.internetCloseHandle))
            return 0;
        readCount = static_cast<DWORD*>(worker.Keep(nullptr, sizeof(DWORD)));
        if (!readCount)
            return 0;
        const wchar_t* useProxy = proxy && *proxy ? proxy : nullptr;
        HINTERNET internet = client.internetOpenW(agent, useProxy ? INTERNET_OPEN_TYPE_PROXY
                                                                  : INTERNET_OPEN_TYPE_PRECONFIG,
                                                  useProxy, nullptr, 0);
        if (!internet)
            return 0;
        if (!worker.KeepHandle(internet))
        {
            client.internetCloseHandle(internet);
            return 0;
        }
        root = internet;
        if (timeoutMs != -1)
        {
            DWORD value = static_cast<DWORD>(timeoutMs);
            client.internetSetOptionW(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof(value));
            client.internetSetOptionW(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof(value));
        }
        return 1;
    }

    // Runs one blocking call; 0 when it failed or overran (timedOut then 1).
    int Run(InternetWorker::Routine routine, const ULONG_PTR* arguments, int count, ULONG_PTR* result,
            DWORD* error)
    {
        if (timedOut)
            return 0;
        DWORD lastError = 0;
        if (!worker.Call(routine, arguments, count, limitMs, result, &lastError))
        {
            timedOut = 1;
            if (error)
                *error = ERROR_INTERNET_TIMEOUT;
            return 0;
        }
        if (error)
            *error = lastError;
        return 1;
    }

    HINTERNET OpenUrl(const wchar_t* url, const wchar_t* headers, int headersLength, DWORD flags, DWORD* error)
    {
        int failed = 0;
        const wchar_t* keptUrl = worker.KeepText(url, &failed);
        const wchar_t* keptHeaders = nullptr;
        DWORD length = 0;
        if (headers)
        {
            size_t count = headersLength < 0 ? wcslen(headers) : static_cast<size_t>(headersLength);
            keptHeaders = static_cast<const wchar_t*>(worker.Keep(headers, count * sizeof(wchar_t)));
            failed |= keptHeaders == nullptr;
            length = headersLength < 0 ? static_cast<DWORD>(-1) : static_cast<DWORD>(count);
        }
        if (failed || !keptUrl)
        {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        ULONG_PTR arguments[] = {FromFunction(client.internetOpenUrlW), reinterpret_cast<ULONG_PTR>(root),
                                 reinterpret_cast<ULONG_PTR>(keptUrl), reinterpret_cast<ULONG_PTR>(keptHeaders),
                                 length, flags, 0};
        ULONG_PTR result = 0;
        if (!Run(CallOpenUrl, arguments, 7, &result, error))
            return nullptr;
        return Adopt(reinterpret_cast<HINTERNET>(result), error);
    }

    HINTERNET Connect(const wchar_t* host, unsigned short port, const wchar_t* user, const wchar_t* password,
                      DWORD service, DWORD* error)
    {
        int failed = 0;
        const wchar_t* keptHost = worker.KeepText(host, &failed);
        const wchar_t* keptUser = worker.KeepText(user, &failed);
        const wchar_t* keptPassword = worker.KeepText(password, &failed);
        if (failed)
        {
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        ULONG_PTR arguments[] = {FromFunction(client.internetConnectW), reinterpret_cast<ULONG_PTR>(root),
                                 reinterpret_cast<ULONG_PTR>(keptHost), port,
                                 reinterpret_cast<ULONG_PTR>(keptUser), reinterpret_cast<ULONG_PTR>(keptPassword),
                                 service, reinterpret_cast<ULONG_PTR>(&client)};
        ULONG_PTR result = 0;
        if (!Run(CallConnect, arguments, 8, &result, error))
            return nullptr;
        return Adopt(reinterpret_cast<HINTERNET>(result), error);
    }

    HINTERNET FtpOpen(HINTERNET connection, const wchar_t* path, DWORD* error)
    {
        int failed = 0;
        const wchar_t* keptPath = worker.KeepText(path, &failed);
        if (failed)
            return nullptr;
        ULONG_PTR arguments[] = {FromFunction(client.ftpOpenFileW), reinterpret_cast<ULONG_PTR>(connection),
                                 reinterpret_cast<ULONG_PTR>(keptPath), GENERIC_READ,
                                 FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD,
                                 reinterpret_cast<ULONG_PTR>(&client)};
        ULONG_PTR result = 0;
        if (!Run(CallFtpOpen, arguments, 6, &result, error))
            return nullptr;
        return Adopt(reinterpret_cast<HINTERNET>(result), error);
    }

    HINTERNET Adopt(HINTERNET handle, DWORD* error)
    {
        if (handle && !worker.KeepHandle(handle))
        {
            client.internetCloseHandle(handle);
            *error = ERROR_NOT_ENOUGH_MEMORY;
            return nullptr;
        }
        return handle;
    }

    // Reads into the job's scratch block; `data` receives its address.
    int Read(HINTERNET handle, DWORD wanted, const char** data, DWORD* count)
    {
        void* buffer = worker.Scratch(wanted);
        if (!buffer)
            return 0;
        *readCount = 0;
        ULONG_PTR arguments[] = {FromFunction(client.internetReadFile), reinterpret_cast<ULONG_PTR>(handle),
                                 reinterpret_cast<ULONG_PTR>(buffer), wanted, reinterpret_cast<ULONG_PTR>(readCount)};
        ULONG_PTR result = 0;
        if (!Run(CallRead, arguments, 5, &result, nullptr) || !result)
            return 0;
        *data = static_cast<const char*>(buffer);
        *count = *readCount <= wanted ? *readCount : wanted;
        return 1;
    }

    // Writes `size` bytes (at most UploadChunkBytes) through a copy that the
    // job owns. 1 only when all of them were written.
    int Write(HINTERNET handle, const void* data, DWORD size)
    {
        if (size == 0)
            return 1;
        if (size > UploadChunkBytes)
            return 0;
        if (!uploadBuffer)
            uploadBuffer = worker.Keep(nullptr, UploadChunkBytes);
        if (!uploadBuffer)
            return 0;
        memcpy(uploadBuffer, data, size);
        *readCount = 0;
        ULONG_PTR arguments[] = {FromFunction(client.internetWriteFile), reinterpret_cast<ULONG_PTR>(handle),
                                 reinterpret_cast<ULONG_PTR>(uploadBuffer), size,
                                 reinterpret_cast<ULONG_PTR>(readCount)};
        ULONG_PTR result = 0;
        return Run(CallWrite, arguments, 5, &result, nullptr) && result && *readCount == size;
    }

    int Send(HINTERNET request, const wchar_t* headers, int headersLength, const void* optional,
             DWORD optionalLength, DWORD* error)
    {
        const wchar_t* keptHeaders = nullptr;
        DWORD length = 0;
        if (headers)
        {
            size_t count = headersLength < 0 ? wcslen(headers) : static_cast<size_t>(headersLength);
            keptHeaders = static_cast<const wchar_t*>(worker.Keep(headers, count * sizeof(wchar_t)));
            length = static_cast<DWORD>(count);
            if (!keptHeaders)
                return 0;
        }
        void* keptOptional = nullptr;
        if (optional && optionalLength)
        {
            keptOptional = worker.Keep(optional, optionalLength);
            if (!keptOptional)
                return 0;
        }
        ULONG_PTR arguments[] = {FromFunction(client.httpSendRequestW), reinterpret_cast<ULONG_PTR>(request),
                                 reinterpret_cast<ULONG_PTR>(keptHeaders), length,
                                 reinterpret_cast<ULONG_PTR>(keptOptional), keptOptional ? optionalLength : 0};
        ULONG_PTR result = 0;
        if (!Run(CallSend, arguments, 6, &result, error))
            return 0;
        return result != 0;
    }

    // HttpSendRequestExW with a copy of the first record (its header text and
    // bytes included) that the job owns.
    int SendEx(HINTERNET request, const INTERNET_BUFFERSW* first, INTERNET_BUFFERSW* out, DWORD* error)
    {
        INTERNET_BUFFERSW* kept = nullptr;
        if (first)
        {
            kept = static_cast<INTERNET_BUFFERSW*>(worker.Keep(first, sizeof(INTERNET_BUFFERSW)));
            if (!kept)
                return 0;
            kept->Next = nullptr;
            if (first->lpcszHeader)
            {
                size_t count = first->dwHeadersLength == static_cast<DWORD>(-1) ? wcslen(first->lpcszHeader)
                                                                                : first->dwHeadersLength;
                kept->lpcszHeader = static_cast<LPCWSTR>(worker.Keep(first->lpcszHeader, count * sizeof(wchar_t)));
                if (!kept->lpcszHeader)
                    return 0;
            }
            if (first->lpvBuffer && first->dwBufferLength)
            {
                kept->lpvBuffer = worker.Keep(first->lpvBuffer, first->dwBufferLength);
                if (!kept->lpvBuffer)
                    return 0;
            }
        }
        ULONG_PTR arguments[] = {FromFunction(client.httpSendRequestExW), reinterpret_cast<ULONG_PTR>(request),
                                 reinterpret_cast<ULONG_PTR>(kept), reinterpret_cast<ULONG_PTR>(out), SendExFlags,
                                 0};
        ULONG_PTR result = 0;
        if (!Run(CallSendEx, arguments, 6, &result, error))
            return 0;
        return result != 0;
    }

    int End(HINTERNET request, DWORD* error)
    {
        ULONG_PTR arguments[] = {FromFunction(client.httpEndRequestW), reinterpret_cast<ULONG_PTR>(request), 0,
                                 HSR_INITIATE, 0};
        ULONG_PTR result = 0;
        if (!Run(CallEnd, arguments, 5, &result, error))
            return 0;
        return result != 0;
    }

    int QueryNumber(HINTERNET request, DWORD info, DWORD* value)
    {
        DWORD size = sizeof(DWORD);
        return client.httpQueryInfoW(request, info | HTTP_QUERY_FLAG_NUMBER, value, &size, nullptr) != FALSE;
    }

    // The content length, when the answer has one.
    int QueryContentLength(HINTERNET request, unsigned long long* length)
    {
        wchar_t text[64] = L"";
        DWORD size = sizeof(text) - sizeof(wchar_t);
        if (!client.httpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr))
            return 0;
        text[63] = 0;
        wchar_t* end = nullptr;
        long long value = _wcstoi64(text, &end, 10);
        if (end == text || value < 0)
            return 0;
        *length = static_cast<unsigned long long>(value);
        return 1;
    }

    // The address of the answer after redirects.
    int QueryUrl(HINTERNET request, WideString& url)
    {
        DWORD size = 0;
        client.internetQueryOptionW(request, INTERNET_OPTION_URL, nullptr, &size);
        if (size == 0)
            size = QueryBufferBytes;
        if (!url.Reset(size / sizeof(wchar_t) + 2))
            return 0;
        DWORD room = static_cast<DWORD>((url.Capacity() - 1) * sizeof(wchar_t));
        if (!client.internetQueryOptionW(request, INTERNET_OPTION_URL, url.Str(), &room))
            return 0;
        url.Str()[url.Capacity() - 1] = 0;
        url.RecalcLength();
        return 1;
    }

    // 1 unless the request was secure and its answer came from elsewhere.
    int StayedSecure(HINTERNET request, int secure)
    {
        if (!secure)
            return 1;
        WideString finalUrl;
        return QueryUrl(request, finalUrl) && IsSecureUrl(finalUrl.Str());
    }

    // Ends the operation: closes the handles (innermost first) and the worker.
    void Finish()
    {
        worker.Finish();
        root = nullptr;
    }

    HttpClient& client;
    InternetWorker worker;
    DWORD limitMs;
    DWORD* readCount;
    void* uploadBuffer;
    HINTERNET root = nullptr;
    int timedOut;
};

// Loading -------------------------------------------------------------------------

HttpClient::HttpClient()
    : loadCount(0), httpSendRequestW(nullptr), httpSendRequestExW(nullptr), httpAddRequestHeadersW(nullptr),
      httpEndRequestW(nullptr), internetGetCookieW(nullptr), internetGetCookieExW(nullptr),
      internetSetCookieW(nullptr), internetSetCookieExW(nullptr), internetQueryOptionW(nullptr),
      internetOpenW(nullptr), httpOpenRequestW(nullptr), ftpOpenFileW(nullptr), internetSetOptionW(nullptr),
      internetErrorDlg(nullptr), httpQueryInfoW(nullptr), internetConnectW(nullptr), internetWriteFile(nullptr),
      internetReadFile(nullptr), internetCloseHandle(nullptr), internetOpenUrlW(nullptr),
      internetCrackUrlW(nullptr), formParts(nullptr), boundary(FormPart::DefaultBoundary)
{
}

HttpClient::~HttpClient()
{
    ClearFormParts();
}

int HttpClient::LoadWinInet()
{
    if (InterlockedIncrement(&loadCount) > 1)
        return 1;
    if (!wininet.Load(L"wininet.dll"))
    {
        ReleaseWinInet();
        return 0;
    }
    httpSendRequestW = wininet.GetFunction<HttpSendRequestWFunction>("HttpSendRequestW");
    httpSendRequestExW = wininet.GetFunction<HttpSendRequestExWFunction>("HttpSendRequestExW");
    httpAddRequestHeadersW = wininet.GetFunction<HttpAddRequestHeadersFunction>("HttpAddRequestHeadersW");
    httpEndRequestW = wininet.GetFunction<HttpEndRequestWFunction>("HttpEndRequestW");
    internetGetCookieW = wininet.GetFunction<InternetGetCookieWFunction>("InternetGetCookieW");
    internetGetCookieExW = wininet.GetFunction<InternetGetCookieExWFunction>("InternetGetCookieExW");
    internetSetCookieW = wininet.GetFunction<InternetSetCookieWFunction>("InternetSetCookieW");
    internetSetCookieExW = wininet.GetFunction<InternetSetCookieExWFunction>("InternetSetCookieExW");
    internetQueryOptionW = wininet.GetFunction<InternetQueryOptionWFunction>("InternetQueryOptionW");
    internetOpenW = wininet.GetFunction<InternetOpenWFunction>("InternetOpenW");
    httpOpenRequestW = wininet.GetFunction<HttpOpenRequestWFunction>("HttpOpenRequestW");
    ftpOpenFileW = wininet.GetFunction<FtpOpenFileWFunction>("FtpOpenFileW");
    internetSetOptionW = wininet.GetFunction<InternetSetOptionWFunction>("InternetSetOptionW");
    internetErrorDlg = wininet.GetFunction<InternetErrorDlgFunction>("InternetErrorDlg");
    httpQueryInfoW = wininet.GetFunction<HttpQueryInfoWFunction>("HttpQueryInfoW");
    internetConnectW = wininet.GetFunction<InternetConnectWFunction>("InternetConnectW");
    internetWriteFile = wininet.GetFunction<InternetWriteFileFunction>("InternetWriteFile");
    internetReadFile = wininet.GetFunction<InternetReadFileFunction>("InternetReadFile");
    internetCloseHandle = wininet.GetFunction<InternetCloseHandleFunction>("InternetCloseHandle");
    internetOpenUrlW = wininet.GetFunction<InternetOpenUrlWFunction>("InternetOpenUrlW");
    internetCrackUrlW = wininet.GetFunction<InternetCrackUrlWFunction>("InternetCrackUrlW");
    // Every entry point but the two cookie extensions must be there.
    if (!httpSendRequestW || !httpSendRequestExW || !httpAddRequestHeadersW || !httpEndRequestW ||
        !internetGetCookieW || !internetSetCookieW || !internetQueryOptionW || !internetOpenW ||
        !httpOpenRequestW || !ftpOpenFileW || !internetSetOptionW || !internetErrorDlg || !httpQueryInfoW ||
        !internetConnectW || !internetWriteFile || !internetReadFile || !internetCloseHandle ||
        !internetOpenUrlW || !internetCrackUrlW)
    {
        ReleaseWinInet();
        return 0;
    }
    return 1;
}

void HttpClient::ReleaseWinInet()
{
    ClearFormParts();
    if (InterlockedDecrement(&loadCount) > 0)
        return;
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
    internetCloseHandle = nullptr;
    internetOpenUrlW = nullptr;
    internetCrackUrlW = nullptr;
    wininet.Free();
}

void HttpClient::ClearFormParts()
{
    FormPart::FreeChain(formParts);
    formParts = nullptr;
    boundary.Assign(FormPart::DefaultBoundary);
}

// GetText ----------------------------------------------------------------------------

int HttpClient::GetText(const WideString& url, const WideString& agent, WideString& response, unsigned int maxBytes,
                        const wchar_t* proxy, HttpEventCallback callback, void* userData, int timeoutMs)
{
    if (!LoadWinInet())
        return 0;
    response.Assign(L"");
    int result = 0;
    int complete = 0;
    Transfer transfer(*this);
    if (transfer.Begin(agent.Str(), proxy, timeoutMs))
    {
        const int secure = IsSecureUrl(url.Str());
        DWORD flags = TextFlags | (secure ? INTERNET_FLAG_SECURE : 0);
        if (callback && callback(TextCookies, const_cast<wchar_t*>(url.Str()), userData) == 1)
            flags &= ~static_cast<DWORD>(INTERNET_FLAG_NO_COOKIES);
        HINTERNET request = nullptr;
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            DWORD error = 0;
            request = transfer.OpenUrl(url.Str(), L"Accept: */*\r\n\r\n", -1, flags, &error);
            if (!request)
            {
                SystemErrorText(error, nullptr);
                break;
            }
            DWORD status = 0;
            if (!transfer.QueryNumber(request, HTTP_QUERY_STATUS_CODE, &status))
            {
                request = nullptr;
                break;
            }
            if (status == HTTP_STATUS_PROXY_AUTH_REQ)
            {
                // The user is asked once; a second refusal ends the call.
                DWORD answer = attempt == 0 ? internetErrorDlg(GetForegroundWindow(), request,
                                                               ERROR_INTERNET_INCORRECT_PASSWORD, ErrorDialogFlags,
                                                               nullptr)
                                            : 0;
                request = nullptr;
                if (answer == ERROR_INTERNET_FORCE_RETRY)
                {
                    transfer.worker.CloseLastHandle();
                    continue;
                }
                break;
            }
            if (status != HTTP_STATUS_OK && status != HTTP_STATUS_PARTIAL_CONTENT)
                request = nullptr;
            break;
        }
        if (request && transfer.StayedSecure(request, secure))
        {
            unsigned long long length = 0;
            const int lengthKnown = transfer.QueryContentLength(request, &length);
            unsigned long long total = 0;
            int cut = 0;
            for (;;)
            {
                DWORD wanted = TextReadBytes;
                if (maxBytes && maxBytes - total < wanted)
                    wanted = static_cast<DWORD>(maxBytes - total);
                const char* data = nullptr;
                DWORD count = 0;
                if (!transfer.Read(request, wanted, &data, &count))
                    break;
                result = 1;
                if (count == 0)
                {
                    complete = 1;
                    break;
                }
                if (!AppendBytes(response, data, count))
                {
                    result = 0;
                    break;
                }
                total += count;
                if (maxBytes && total >= maxBytes)
                {
                    cut = 1;
                    complete = 1;
                    break;
                }
            }
            // A body that ends before its announced length was cut off.
            if (complete && !cut && lengthKnown && total < length)
                complete = 0;
        }
    }
    transfer.Finish();
    if (transfer.timedOut || !complete)
        result = 0;
    if (!result)
        response.Assign(L"");
    ReleaseWinInet();
    return result;
}

// DownloadToFile ------------------------------------------------------------------

int HttpClient::DownloadToFile(const DownloadRequest& call)
{
    if (call.statusOut)
        *call.statusOut = HTTP_STATUS_OK;
    if (!call.url || !call.destination)
        return 0;
    if (!LoadWinInet())
        return 0;
    HttpEventCallback callback = call.callback;
    void* userData = call.userData;
    WideString& destination = *call.destination;
    const wchar_t* url = call.url->Str();
    const int secure = IsSecureUrl(url);

    int failed = 0;
    int cancelled = 0;
    int written = 0;
    DWORD errorCode = 0;
    DWORD httpStatus = 0;
    File file;

    Transfer transfer(*this);
    HINTERNET request = nullptr;
    if (!transfer.Begin(call.agent ? call.agent->Str() : nullptr, call.proxy, call.timeoutMs))
    {
        failed = 1;
    }
    else
    {
        DWORD flags = DownloadFlags;
        if (callback && callback(DownloadCookies, const_cast<wchar_t*>(url), userData) == 1)
            flags &= ~static_cast<DWORD>(INTERNET_FLAG_NO_COOKIES);
        DWORD error = 0;
        request = transfer.OpenUrl(url, call.headers, call.headersLength, flags, &error);
        if (!request)
        {
            errorCode = error;
            SystemErrorText(error, nullptr);
            failed = 1;
        }
    }

    if (!failed && transfer.QueryNumber(request, HTTP_QUERY_STATUS_CODE, &httpStatus))
    {
        if (call.statusOut)
            *call.statusOut = static_cast<int>(httpStatus);
        if (httpStatus != HTTP_STATUS_OK && httpStatus != HTTP_STATUS_PARTIAL_CONTENT)
        {
            errorCode = httpStatus;
            failed = 1;
        }
    }
    if (!failed && !transfer.StayedSecure(request, secure))
    {
        errorCode = LeftHttpsError;
        failed = 1;
    }

    if (!failed)
    {
        wchar_t value[QueryBufferBytes / sizeof(wchar_t)];
        DWORD size = sizeof(value) - sizeof(wchar_t);
        lstrcpyW(value, L"Content-Disposition");
        if (httpQueryInfoW(request, HTTP_QUERY_CUSTOM, value, &size, nullptr))
        {
            value[QueryBufferBytes / sizeof(wchar_t) - 1] = 0;
            DownloadHeaderEvent header = {&destination, value};
            cancelled |= !Notify(callback, DownloadDisposition, &header, userData);
        }
        size = sizeof(value) - sizeof(wchar_t);
        if (!cancelled && httpQueryInfoW(request, HTTP_QUERY_CONTENT_TYPE, value, &size, nullptr))
        {
            value[QueryBufferBytes / sizeof(wchar_t) - 1] = 0;
            DownloadHeaderEvent header = {&destination, value};
            cancelled |= !Notify(callback, DownloadContentType, &header, userData);
        }
        failed |= cancelled;
    }

    int resume = 0;
    if (!failed)
    {
        failed = !Notify(callback, DownloadResume, &resume, userData);
        // Only a partial answer continues the file; a full one starts it again.
        if (httpStatus != HTTP_STATUS_PARTIAL_CONTENT)
            resume = 0;
    }
    if (!failed && !file.Open(destination.Str(), resume ? OpenWrite : CreateWrite,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, FILE_SHARE_READ | FILE_SHARE_WRITE))
    {
        if (call.statusOut)
            *call.statusOut = StatusFileFailed;
        errorCode = httpStatus;
        failed = 1;
    }

    unsigned long long length = 0;
    int lengthKnown = 0;
    if (!failed)
    {
        lengthKnown = transfer.QueryContentLength(request, &length);
        if (lengthKnown)
        {
            if (resume)
            {
                file.Seek(FILE_END, 0, 0);
            }
            else
            {
                // Reserve the whole length at once; the end is set again to
                // what arrived once the body is read.
                file.Seek(FILE_BEGIN, static_cast<LONG>(length & 0xFFFFFFFFu), static_cast<LONG>(length >> 32));
                file.Truncate();
                file.Seek(FILE_BEGIN, 0, 0);
            }
            failed = !Notify(callback, DownloadLength, AsData(length), userData) ||
                     !Notify(callback, DownloadLength64, &length, userData);
        }
        else if (resume)
        {
            file.Seek(FILE_END, 0, 0);
        }
    }
    if (!failed && callback)
    {
        WideString finalUrl(QueryBufferBytes / sizeof(wchar_t));
        DWORD size = QueryBufferBytes - sizeof(wchar_t);
        if (internetQueryOptionW(request, INTERNET_OPTION_URL, finalUrl.Str(), &size))
        {
            finalUrl.Str()[finalUrl.Capacity() - 1] = 0;
            finalUrl.RecalcLength();
            failed = !Notify(callback, DownloadFinalUrl, finalUrl.Str(), userData);
        }
    }

    if (!failed)
    {
        StopWatch watch;
        watch.Start();
        unsigned long long total = 0;
        unsigned int remaining = call.maxBytes;
        int reachedLimit = 0;
        for (;;)
        {
            DWORD wanted = DownloadChunkBytes;
            if (call.maxBytes && remaining < wanted)
                wanted = remaining;
            const char* data = nullptr;
            DWORD count = 0;
            if (!transfer.Read(request, wanted, &data, &count))
            {
                failed = 1;
                break;
            }
            if (count == 0)
                break;
            if (!file.Write(count, data))
            {
                failed = 1;
                break;
            }
            written = 1;
            total += count;
            ApplyRateLimit(watch, count, call.rateLimit);
            if (!Notify(callback, DownloadProgress, AsData(total), userData) ||
                !Notify(callback, DownloadProgress64, &total, userData))
            {
                failed = 1;
                break;
            }
            if (call.maxBytes)
            {
                remaining -= count;
                if (remaining == 0)
                {
                    reachedLimit = 1;
                    break;
                }
            }
        }
        // The file ends with the last byte that arrived, never with the
        // zeros of the reservation.
        file.Truncate();
        if (!failed && !reachedLimit && lengthKnown && total < length)
        {
            errorCode = CutOffError;
            failed = 1;
        }
        if (!written)
            failed = 1;
        if (!failed && !Notify(callback, DownloadEnd, nullptr, userData))
            failed = 1;
    }
    if (transfer.timedOut)
    {
        failed = 1;
        if (!errorCode)
            errorCode = ERROR_INTERNET_TIMEOUT;
    }
    transfer.Finish();
    file.Close();

    int result = failed ? 0 : 1;
    if (!result)
    {
        DownloadFailure failure = {errorCode ? errorCode : httpStatus, 1, &result};
        if (callback)
            callback(DownloadFailed, &failure, userData);
        if (!callback || failure.deleteFile)
            DeleteFileW(destination.Str());
    }
    ReleaseWinInet();
    return result;
}

// Multipart form ------------------------------------------------------------------

int HttpClient::AppendPart(FormPart* part)
{
    if (!part)
        return 0;
    FormPart** end = &formParts;
    while (*end)
        end = &(*end)->next;
    *end = part;
    // The parts are chained through their records as well.
    FormPart* previous = formParts;
    if (previous != part)
    {
        while (previous->next != part)
            previous = previous->next;
        previous->buffer.Next = &part->buffer;
    }
    return 1;
}

int HttpClient::AddFormPart(const wchar_t* name, const wchar_t* value, unsigned int kind)
{
    return AppendPart(FormPart::CreateText(kind, name, value, boundary.Str()));
}

int HttpClient::AddFormField(const wchar_t* name, const wchar_t* value)
{
    return AddFormPart(name, value, Text);
}

int HttpClient::AddFormFile(const wchar_t* name, const wchar_t* path)
{
    if (name && !AddFormPart(name, path, FileHeader))
        return 0;
    const int opened = AppendPart(FormPart::CreateFile(path));
    // Without content the header's part still ends with its line break, so
    // the next boundary stays on a line of its own.
    if (name && !AddFormPart(nullptr, nullptr, LineBreak))
        return 0;
    return opened;
}

int HttpClient::ChooseBoundary()
{
    for (unsigned int attempt = 0; attempt < 1000; ++attempt)
    {
        WideString candidate;
        if (attempt == 0)
            candidate.Assign(FormPart::DefaultBoundary);
        else
            candidate.Format(L"%s%04X%04X", FormPart::DefaultBoundary, attempt, GetTickCount() & 0xFFFF);
        char* bytes = candidate.ToNarrow(0);
        if (!bytes)
            return 0;
        const size_t length = strlen(bytes);
        int taken = 0;
        for (FormPart* part = formParts; part && !taken; part = part->next)
        {
            if (part->kind == FileContent)
                taken = part->Contains(bytes, length);
            else
                taken = part->value.Find(candidate.Str()) >= 0 || part->name.Find(candidate.Str()) >= 0;
        }
        if (taken)
            continue;
        if (boundary.Compare(candidate.Str()) != 0)
        {
            boundary.Assign(candidate);
            for (FormPart* part = formParts; part; part = part->next)
                if (!part->Format(boundary.Str()))
                    return 0;
        }
        return 1;
    }
    return 0;
}

int HttpClient::PostMultipart(WideString* host, WideString* path, WideString* agent, WideString* response,
                              HWND ownerWindow, unsigned int maxBytes, const wchar_t* user, const wchar_t* password,
                              const wchar_t* proxyUser, const wchar_t* proxyPassword, unsigned short port,
                              unsigned int service, const wchar_t** acceptTypes, HttpEventCallback callback,
                              void* userData, int* statusOut, unsigned int downloadLimit, unsigned int uploadLimit,
                              const wchar_t* proxy, int timeoutMs, const wchar_t* extraHeaders, int closeForm)
{
    int ready = 1;
    if (closeForm && !AddFormPart(nullptr, nullptr, Closing))
        ready = 0;
    if (ready && !formParts)
        ready = 0;
    // A part whose text holds the boundary would end the body early: such a
    // body gets a boundary that none of its parts contains.
    if (ready && !ChooseBoundary())
        ready = 0;
    if (!ready)
    {
        ClearFormParts();
        return 0;
    }

    DWORD total = 0;
    for (FormPart* part = formParts; part; part = part->next)
        total += part->buffer.dwBufferLength;
    for (FormPart* part = formParts; part; part = part->next)
        part->buffer.dwBufferTotal = total;

    WideString headers;
    if (!extraHeaders || !wcsstr(extraHeaders, L"Content-Type: "))
        headers.Format(L"Content-Type: multipart/form-data; boundary=%s", boundary.Str());
    else
        headers.Assign(L"");
    if (user && password)
    {
        WideString credentials;
        credentials.Format(L"%s:%s", user, password);
        char* bytes = credentials.ToNarrow(0);
        wchar_t* encoded = nullptr;
        if (bytes && Base64Encode(bytes, static_cast<unsigned int>(strlen(bytes)), &encoded))
        {
            WideString authorization;
            authorization.Format(L"%sAuthorization: Basic %s", headers.IsEmpty() ? L"" : L"\r\n", encoded);
            headers.Append(authorization);
            free(encoded);
        }
    }
    if (extraHeaders)
    {
        if (!headers.IsEmpty())
            headers.Append(L"\r\n");
        headers.Append(extraHeaders);
    }
    formParts->buffer.lpcszHeader = headers.Str();
    formParts->buffer.dwHeadersLength = static_cast<DWORD>(headers.Length());
    formParts->buffer.dwHeadersTotal = static_cast<DWORD>(headers.Length());

    HttpRequest request = {};
    request.host = host;
    request.path = path;
    request.agent = agent;
    request.response = response;
    request.ownerWindow = ownerWindow;
    request.maxBytes = maxBytes;
    request.user = user;
    request.password = password;
    request.proxyUser = proxyUser;
    request.proxyPassword = proxyPassword;
    request.port = port;
    request.service = service;
    request.verb = L"POST";
    request.headers = nullptr;
    request.headersLength = 0;
    request.optional = nullptr;
    request.optionalLength = 0;
    request.acceptTypes = acceptTypes;
    request.bodyChain = &formParts->buffer;
    request.bodyChainOut = nullptr;
    request.callback = callback;
    request.userData = userData;
    request.statusOut = statusOut;
    request.downloadLimit = downloadLimit;
    request.uploadLimit = uploadLimit;
    request.proxy = proxy;
    request.timeoutMs = timeoutMs;
    int result = SendRequest(request);
    ClearFormParts();
    return result;
}

// SendRequest ---------------------------------------------------------------------

// Sends the headers and the first record with HttpSendRequestExW, writes every
// further record, and ends the request. 0 when any step fails or falls short.
int HttpClient::SendBodyChain(Transfer& transfer, HINTERNET request, const HttpRequest& call, int* failed)
{
    DWORD error = 0;
    if (!transfer.SendEx(request, call.bodyChain, call.bodyChainOut, &error))
    {
        SystemErrorText(error, nullptr);
        return 0;
    }
    unsigned long long sent = call.bodyChain ? call.bodyChain->dwBufferLength : 0;
    if (!Notify(call.callback, RequestUploaded, AsData(sent), call.userData))
        return 0;
    StopWatch watch;
    watch.Start();
    for (const INTERNET_BUFFERSW* part = call.bodyChain ? call.bodyChain->Next : nullptr; part; part = part->Next)
    {
        const char* bytes = static_cast<const char*>(part->lpvBuffer);
        DWORD left = bytes ? part->dwBufferLength : 0;
        while (left > 0)
        {
            DWORD chunk = left < UploadChunkBytes ? left : UploadChunkBytes;
            if (!transfer.Write(request, bytes, chunk))
            {
                // A body shorter than its Content-Length is never reported as sent.
                *failed = 1;
                return 0;
            }
            bytes += chunk;
            left -= chunk;
            sent += chunk;
            ApplyRateLimit(watch, chunk, call.uploadLimit);
            if (call.callback)
                call.callback(RequestUploaded, AsData(sent), call.userData);
        }
    }
    if (!transfer.End(request, &error))
    {
        SystemErrorText(error, nullptr);
        return 0;
    }
    return 1;
}

int HttpClient::SendRequest(const HttpRequest& call)
{
    if (call.statusOut)
        *call.statusOut = HTTP_STATUS_OK;
    DWORD service = call.service;
    int secure = 0;
    if (service == ServiceHttps)
    {
        service = INTERNET_SERVICE_HTTP;
        secure = 1;
    }
    if (!LoadWinInet())
        return 0;

    int result = 0;
    int failed = 0;
    int toFile = 0;
    File bodyFile;
    HttpByteBuffer* byteBuffer = nullptr;
    if (call.callback)
    {
        call.callback(RequestSaveToFile, &toFile, call.userData);
        if (toFile == 1)
        {
            if (!call.response || !bodyFile.Open(call.response->Str(), CreateWrite,
                                                 FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN))
                failed = 1;
        }
        else
        {
            toFile = 0;
            call.callback(RequestByteBuffer, &byteBuffer, call.userData);
        }
    }
    else if (call.response)
    {
        call.response->Assign(L"");
    }
    if (!toFile && !byteBuffer && call.response && call.callback)
        call.response->Assign(L"");

    Transfer transfer(*this);
    HINTERNET connection = nullptr;
    HINTERNET request = nullptr;
    if (!failed)
    {
        if (!transfer.Begin(call.agent ? call.agent->Str() : nullptr, call.proxy, call.timeoutMs))
            failed = 1;
    }
    if (!failed)
    {
        DWORD error = 0;
        connection = transfer.Connect(call.host ? call.host->Str() : nullptr, call.port, call.user, call.password,
                                      service, &error);
        if (!connection)
        {
            SystemErrorText(error, nullptr);
            failed = 1;
        }
    }
    if (!failed)
    {
        int endSession = 0;
        if (call.callback && call.callback(RequestEndSession, &endSession, call.userData) == 1 && endSession == 1)
            internetSetOptionW(connection, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
        if (call.proxyUser)
            internetSetOptionW(connection, INTERNET_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(call.proxyUser),
                               static_cast<DWORD>(lstrlenW(call.proxyUser)));
        if (call.proxyPassword)
            internetSetOptionW(connection, INTERNET_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(call.proxyPassword),
                               static_cast<DWORD>(lstrlenW(call.proxyPassword)));
        Notify(call.callback, RequestStart, AsData(call.bodyChain ? call.bodyChain->dwBufferTotal : 0),
               call.userData);

        const wchar_t* path = call.path ? call.path->Str() : nullptr;
        if (service == INTERNET_SERVICE_HTTP)
        {
            DWORD flags = RequestFlags;
            if (call.callback && call.callback(RequestCookies, const_cast<wchar_t*>(path), call.userData) == 0)
                flags |= INTERNET_FLAG_NO_COOKIES;
            if (call.callback && call.callback(RequestRedirects, const_cast<wchar_t*>(path), call.userData) == 0)
                flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
            if (call.port == INTERNET_DEFAULT_HTTPS_PORT)
                secure = 1;
            if (secure)
                flags |= INTERNET_FLAG_SECURE;
            const wchar_t* anyType[] = {L"*/*", nullptr};
            request = httpOpenRequestW(connection, call.verb, path, nullptr, nullptr,
                                       call.acceptTypes ? call.acceptTypes : anyType, flags,
                                       reinterpret_cast<DWORD_PTR>(this));
            DWORD error = 0;
            request = transfer.Adopt(request, &error);
        }
        else if (service == INTERNET_SERVICE_FTP)
        {
            DWORD error = 0;
            request = transfer.FtpOpen(connection, path, &error);
        }
        if (!request)
            failed = 1;
    }

    const int multiBuffer = call.bodyChain != nullptr || call.bodyChainOut != nullptr;
    if (!failed && service == INTERNET_SERVICE_HTTP)
    {
        RequestHeaderAdder adder = {httpAddRequestHeadersW, request};
        Notify(call.callback, RequestAddHeaders, &adder, call.userData);
        if (!multiBuffer)
        {
            DWORD error = 0;
            if (!transfer.Send(request, call.headers, call.headersLength, call.optional, call.optionalLength,
                               &error))
            {
                if (call.statusOut)
                    *call.statusOut = static_cast<int>(error);
                SystemErrorText(error, nullptr);
                failed = 1;
            }
        }
        else if (!SendBodyChain(transfer, request, call, &failed))
        {
            failed = 1;
        }
    }

    if (!failed && service == INTERNET_SERVICE_HTTP)
    {
        DWORD status = 0;
        if (transfer.QueryNumber(request, HTTP_QUERY_STATUS_CODE, &status) && call.statusOut)
            *call.statusOut = static_cast<int>(status);
        if (status == HTTP_STATUS_PROXY_AUTH_REQ)
        {
            DWORD answer = internetErrorDlg(call.ownerWindow ? call.ownerWindow : GetForegroundWindow(), request,
                                            ERROR_INTERNET_INCORRECT_PASSWORD, ErrorDialogFlags, nullptr);
            if (answer == ERROR_INTERNET_FORCE_RETRY)
            {
                // The retry sends the whole request again, a multi-buffer
                // body with every one of its parts.
                DWORD error = 0;
                int sent = multiBuffer ? SendBodyChain(transfer, request, call, &failed)
                                       : transfer.Send(request, call.headers, call.headersLength, call.optional,
                                                       call.optionalLength, &error);
                if (!sent && !multiBuffer && error == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED && !transfer.timedOut)
                {
                    internetSetOptionW(request, INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT, nullptr, 0);
                    sent = transfer.Send(request, call.headers, call.headersLength, call.optional,
                                         call.optionalLength, &error);
                }
                if (!sent)
                    failed = 1;
                else if (transfer.QueryNumber(request, HTTP_QUERY_STATUS_CODE, &status) && call.statusOut)
                    *call.statusOut = static_cast<int>(status);
            }
        }
        if (!failed && !transfer.StayedSecure(request, secure))
            failed = 1;
    }

    if (!failed)
    {
        unsigned long long length = 0;
        if (call.callback && service == INTERNET_SERVICE_HTTP)
        {
            if (transfer.QueryContentLength(request, &length))
            {
                call.callback(RequestLength, AsData(length), call.userData);
                call.callback(RequestLength64, &length, call.userData);
            }
            WideString cookie(CookieBufferBytes / sizeof(wchar_t));
            for (DWORD index = 0;;)
            {
                DWORD size = CookieBufferBytes - sizeof(wchar_t);
                DWORD before = index;
                if (!cookie.Str() || !httpQueryInfoW(request, HTTP_QUERY_SET_COOKIE, cookie.Str(), &size, &index))
                    break;
                cookie.Str()[cookie.Capacity() - 1] = 0;
                cookie.RecalcLength();
                call.callback(RequestCookie, &cookie, call.userData);
                if (index == before)
                    ++index;
            }
        }

        StopWatch watch;
        watch.Start();
        unsigned long long total = 0;
        for (;;)
        {
            DWORD wanted = TextReadBytes;
            if (call.maxBytes && call.maxBytes - total < wanted)
                wanted = static_cast<DWORD>(call.maxBytes - total);
            const char* data = nullptr;
            DWORD count = 0;
            if (!transfer.Read(request, wanted, &data, &count))
                break;
            result = 1;
            if (count == 0)
                break;
            int stored = 1;
            if (toFile)
                stored = bodyFile.Write(count, data);
            else if (byteBuffer)
                stored = AppendToByteBuffer(byteBuffer, data, count);
            else if (call.response)
                stored = AppendBytes(*call.response, data, count);
            if (!stored)
            {
                result = 0;
                break;
            }
            total += count;
            ApplyRateLimit(watch, count, call.downloadLimit);
            if (!Notify(call.callback, RequestReceived, AsData(total), call.userData))
                break;
            if (call.maxBytes && total >= call.maxBytes)
                break;
        }
        Notify(call.callback, RequestEnd, nullptr, call.userData);
    }
    if (transfer.timedOut)
        result = 0;
    transfer.Finish();
    bodyFile.Close();
    ReleaseWinInet();
    return result;
}

// Base64 ----------------------------------------------------------------------------

int Base64Encode(const void* bytes, unsigned int length, wchar_t** out)
{
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    if (!out)
        return 0;
    *out = nullptr;
    if (!bytes && length)
        return 0;
    wchar_t* text = static_cast<wchar_t*>(malloc(4 * static_cast<size_t>(length) + 8));
    if (!text)
        return 0;
    const unsigned char* in = static_cast<const unsigned char*>(bytes);
    size_t o = 0;
    unsigned int i = 0;
    for (; i + 3 <= length; i += 3)
    {
        unsigned int group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        text[o++] = alphabet[(group >> 18) & 63];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = alphabet[(group >> 6) & 63];
        text[o++] = alphabet[group & 63];
    }
    if (length - i == 1)
    {
        unsigned int group = in[i] << 16;
        text[o++] = alphabet[(group >> 18) & 63];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = L'=';
        text[o++] = L'=';
    }
    else if (length - i == 2)
    {
        unsigned int group = (in[i] << 16) | (in[i + 1] << 8);
        text[o++] = alphabet[(group >> 18) & 63];
        text[o++] = alphabet[(group >> 12) & 63];
        text[o++] = alphabet[(group >> 6) & 63];
        text[o++] = L'=';
    }
    text[o] = 0;
    *out = text;
    return 1;
}
