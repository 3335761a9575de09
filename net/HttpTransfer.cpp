#include "net/HttpTransfer.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "net/Url.h"

namespace
{
const DWORD SendExFlags = 0x2C;
// Fallback for QueryUrl when WinINet reports no size: 1024 bytes give room for 1024 / 2 + 2 = 514
// characters.
const DWORD QueryBufferBytes = 1024;

typedef decltype(&::InternetOpenUrlW) OpenUrlFunction;
typedef decltype(&::InternetReadFile) ReadFunction;
typedef decltype(&::InternetQueryDataAvailable) AvailableFunction;
typedef decltype(&::InternetWriteFile) WriteFunction;
typedef decltype(&::HttpSendRequestW) SendFunction;
typedef decltype(&::HttpSendRequestExW) SendExFunction;
typedef decltype(&::HttpEndRequestW) EndFunction;
typedef decltype(&::InternetConnectW) ConnectFunction;
typedef decltype(&::FtpOpenFileW) FtpOpenFunction;

// Arguments travel to the worker as plain integers, so function pointers need a round trip through
// ULONG_PTR. ToFunction must name the same function type that was packed here; a different one
// would compile and then call with the wrong signature.
template <typename Function> ULONG_PTR FromFunction(Function function)
{
    return reinterpret_cast<ULONG_PTR>(reinterpret_cast<void (*)()>(function));
}

template <typename Function> Function ToFunction(ULONG_PTR value)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(value));
}

template <typename Pointer> Pointer ToPointer(ULONG_PTR value)
{
    return reinterpret_cast<Pointer>(value);
}

template <typename Pointer> ULONG_PTR FromPointer(Pointer pointer)
{
    return reinterpret_cast<ULONG_PTR>(pointer);
}
}   // namespace

// What one read hand-off reports; lives in the job.
struct HttpTransfer::ReadRecord
{
    // Bytes placed in the buffer by this hand-off; 0 together with a successful read means the end
    // of the body.
    DWORD gathered;
    // Input, not a result: Read sets it before each hand-off to bound how long pieces are
    // gathered.
    DWORD windowMs;
    // Makes the next Read fail, so that the bytes already gathered are still delivered once before
    // the error shows.
    int failedAfterData;   // a read failed after earlier pieces of the same hand-off
};

namespace
{
// The blocking calls, in the shape the worker runs them.
ULONG_PTR CallOpenUrl(const ULONG_PTR* a)
{
    // Shared layout of the Call functions: a[0] is the WinINet function and the following slots
    // are its arguments in order. The array built by the matching method must keep the same order
    // and count, since the casts here hide any mismatch from the compiler.
    return FromPointer(ToFunction<OpenUrlFunction>(a[0])(ToPointer<HINTERNET>(a[1]), ToPointer<LPCWSTR>(a[2]),
                                                         ToPointer<LPCWSTR>(a[3]), static_cast<DWORD>(a[4]),
                                                         static_cast<DWORD>(a[5]), static_cast<DWORD_PTR>(a[6])));
}

// Reads pieces into one buffer while each read fills its piece, up to the
// wanted count and for at most the record's window. Each read asks only for
// what has arrived: a read for more blocks until all of it came (WinINet
// under Wine fills the whole buffer), so a slow peer would hold the call,
// and its connection, long past the operation's end.
template <typename Record> ULONG_PTR CallGather(const ULONG_PTR* a)
{
    ReadFunction read = ToFunction<ReadFunction>(a[0]);
    HINTERNET handle = ToPointer<HINTERNET>(a[1]);
    char* buffer = ToPointer<char*>(a[2]);
    const DWORD wanted = static_cast<DWORD>(a[3]);
    const DWORD piece = static_cast<DWORD>(a[4]);
    Record* record = ToPointer<Record*>(a[5]);
    AvailableFunction available = ToFunction<AvailableFunction>(a[6]);
    record->gathered = 0;
    const DWORD start = GetTickCount();
    for (;;)
    {
        DWORD ask = wanted - record->gathered;
        if (ask > piece)
            ask = piece;
        DWORD arrived = 0;
        if (!available(handle, &arrived, 0, 0))
        {
            record->failedAfterData = record->gathered > 0;
            return record->gathered > 0;
        }
        if (arrived > 0 && arrived < ask)
            ask = arrived;
        DWORD got = 0;
        if (!read(handle, buffer + record->gathered, ask, &got))
        {
            record->failedAfterData = record->gathered > 0;
            return record->gathered > 0;
        }
        if (got > ask)
            got = ask;
        record->gathered += got;
        if (got < ask || record->gathered >= wanted || GetTickCount() - start >= record->windowMs)
            return 1;
    }
}

ULONG_PTR CallWrite(const ULONG_PTR* a)
{
    return static_cast<ULONG_PTR>(ToFunction<WriteFunction>(a[0])(
        ToPointer<HINTERNET>(a[1]), ToPointer<const void*>(a[2]), static_cast<DWORD>(a[3]), ToPointer<DWORD*>(a[4])));
}

ULONG_PTR CallSend(const ULONG_PTR* a)
{
    return static_cast<ULONG_PTR>(ToFunction<SendFunction>(a[0])(ToPointer<HINTERNET>(a[1]), ToPointer<LPCWSTR>(a[2]),
                                                                 static_cast<DWORD>(a[3]), ToPointer<void*>(a[4]),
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
    return static_cast<ULONG_PTR>(
        ToFunction<EndFunction>(a[0])(ToPointer<HINTERNET>(a[1]), ToPointer<LPINTERNET_BUFFERSW>(a[2]),
                                      static_cast<DWORD>(a[3]), static_cast<DWORD_PTR>(a[4])));
}

ULONG_PTR CallConnect(const ULONG_PTR* a)
{
    // The flags parameter of InternetConnectW is fixed at 0 and has no slot, so a[7] is already
    // the context.
    return FromPointer(ToFunction<ConnectFunction>(a[0])(
        ToPointer<HINTERNET>(a[1]), ToPointer<LPCWSTR>(a[2]), static_cast<INTERNET_PORT>(a[3]),
        ToPointer<LPCWSTR>(a[4]), ToPointer<LPCWSTR>(a[5]), static_cast<DWORD>(a[6]), 0, static_cast<DWORD_PTR>(a[7])));
}

ULONG_PTR CallFtpOpen(const ULONG_PTR* a)
{
    return FromPointer(ToFunction<FtpOpenFunction>(a[0])(ToPointer<HINTERNET>(a[1]), ToPointer<LPCWSTR>(a[2]),
                                                         static_cast<DWORD>(a[3]), static_cast<DWORD>(a[4]),
                                                         static_cast<DWORD_PTR>(a[5])));
}
}   // namespace

HttpTransfer::HttpTransfer(const WinInet& inet)
    : api(inet), stepMs(DefaultStepMs), deadline(0), readRecord(nullptr), writeCount(nullptr), uploadBuffer(nullptr),
      root(nullptr), timedOut(0)
{
}

HttpTransfer::~HttpTransfer()
{
    Finish();
}

int HttpTransfer::Begin(const wchar_t* agent, const wchar_t* proxy, int timeoutMs, DWORD deadlineMs)
{
    stepMs = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : static_cast<DWORD>(DefaultStepMs);
    deadline = GetTickCount64() + (deadlineMs ? deadlineMs : static_cast<DWORD>(DefaultDeadlineMs));
    if (!worker.Start(reinterpret_cast<const void*>(FromFunction(api.InternetReadFile)), api.InternetCloseHandle))
        return 0;
    readRecord = static_cast<ReadRecord*>(worker.Keep(nullptr, sizeof(ReadRecord)));
    writeCount = static_cast<DWORD*>(worker.Keep(nullptr, sizeof(DWORD)));
    if (!readRecord || !writeCount)
        return 0;
    const wchar_t* useProxy = proxy && *proxy ? proxy : nullptr;
    HINTERNET internet = api.InternetOpenW(agent, useProxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
                                           useProxy, nullptr, 0);
    if (!internet)
        return 0;
    if (!worker.KeepHandle(internet))
    {
        api.InternetCloseHandle(internet);
        return 0;
    }
    root = internet;
    if (timeoutMs != -1)
    {
        DWORD value = static_cast<DWORD>(timeoutMs);
        api.InternetSetOptionW(internet, INTERNET_OPTION_CONNECT_TIMEOUT, &value, sizeof(value));
        api.InternetSetOptionW(internet, INTERNET_OPTION_RECEIVE_TIMEOUT, &value, sizeof(value));
    }
    return 1;
}

DWORD HttpTransfer::RemainingMs() const
{
    unsigned long long now = GetTickCount64();
    // The comparison comes first because the unsigned subtraction would wrap to a huge value once
    // the deadline has passed.
    return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

int HttpTransfer::Run(InternetWorker::Routine routine, const ULONG_PTR* arguments, int count, ULONG_PTR* result,
                      DWORD* error)
{
    // The shorter bound wins: with a step limit of 30000 ms and 12000 ms left before the deadline,
    // the worker gets 12000 ms.
    DWORD limit = RemainingMs();
    if (limit > stepMs)
        limit = stepMs;
    DWORD lastError = 0;
    // A return of 1 means only that the call finished within its limit. Whether WinINet succeeded
    // is in result, with its error code in error, so callers have to test both.
    if (timedOut || limit == 0 || !worker.Call(routine, arguments, count, limit, result, &lastError))
    {
        // The flag is never cleared here. After an overrun the worker may still be inside the old
        // call and using its buffers, so no further step may start on this transfer.
        timedOut = 1;
        if (error)
            *error = ERROR_INTERNET_TIMEOUT;
        return 0;
    }
    if (error)
        *error = lastError;
    return 1;
}

void HttpTransfer::Pause(DWORD ms)
{
    // A retry delay is cut at the deadline: a pause of 2000 ms with 500 ms left sleeps 500 ms.
    DWORD left = RemainingMs();
    Sleep(ms < left ? ms : left);
}

HINTERNET HttpTransfer::OpenUrl(const wchar_t* url, const wchar_t* headers, int headersLength, DWORD flags,
                                DWORD* error)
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
    ULONG_PTR arguments[] = {FromFunction(api.InternetOpenUrlW),
                             FromPointer(root),
                             FromPointer(keptUrl),
                             FromPointer(keptHeaders),
                             length,
                             flags,
                             0};
    ULONG_PTR result = 0;
    if (!Run(CallOpenUrl, arguments, 7, &result, error))
        return nullptr;
    return Adopt(reinterpret_cast<HINTERNET>(result), error);
}

HINTERNET HttpTransfer::Connect(const wchar_t* host, unsigned short port, const wchar_t* user, const wchar_t* password,
                                DWORD service, DWORD_PTR context, DWORD* error)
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
    ULONG_PTR arguments[] = {FromFunction(api.InternetConnectW),
                             FromPointer(root),
                             FromPointer(keptHost),
                             port,
                             FromPointer(keptUser),
                             FromPointer(keptPassword),
                             service,
                             context};
    ULONG_PTR result = 0;
    if (!Run(CallConnect, arguments, 8, &result, error))
        return nullptr;
    return Adopt(reinterpret_cast<HINTERNET>(result), error);
}

HINTERNET HttpTransfer::FtpOpen(HINTERNET connection, const wchar_t* path, DWORD_PTR context, DWORD* error)
{
    int failed = 0;
    const wchar_t* keptPath = worker.KeepText(path, &failed);
    if (failed)
        return nullptr;
    ULONG_PTR arguments[] = {FromFunction(api.FtpOpenFileW),
                             FromPointer(connection),
                             FromPointer(keptPath),
                             GENERIC_READ,
                             FTP_TRANSFER_TYPE_BINARY | INTERNET_FLAG_RELOAD,
                             context};
    ULONG_PTR result = 0;
    if (!Run(CallFtpOpen, arguments, 6, &result, error))
        return nullptr;
    return Adopt(reinterpret_cast<HINTERNET>(result), error);
}

HINTERNET HttpTransfer::Adopt(HINTERNET handle, DWORD* error)
{
    if (handle && !worker.KeepHandle(handle))
    {
        api.InternetCloseHandle(handle);
        *error = ERROR_NOT_ENOUGH_MEMORY;
        return nullptr;
    }
    return handle;
}

void HttpTransfer::CloseLast()
{
    // Drops the handle that was kept most recently, so it belongs after a successful open that is
    // to be undone. Directly after Begin the newest handle is the session itself, on which later
    // opens depend.
    worker.CloseLastHandle();
}

int HttpTransfer::Read(HINTERNET handle, DWORD wanted, DWORD piece, const char** data, DWORD* count)
{
    if (timedOut || !readRecord || readRecord->failedAfterData || wanted == 0 || piece == 0)
        return 0;
    void* buffer = worker.Scratch(wanted);
    if (!buffer)
        return 0;
    readRecord->windowMs = GatherWindowMs;
    ULONG_PTR arguments[] = {FromFunction(api.InternetReadFile),
                             FromPointer(handle),
                             FromPointer(buffer),
                             wanted,
                             piece,
                             FromPointer(readRecord),
                             FromFunction(api.InternetQueryDataAvailable)};
    ULONG_PTR result = 0;
    if (!Run(CallGather<ReadRecord>, arguments, 7, &result, nullptr) || !result)
        return 0;
    *data = static_cast<const char*>(buffer);
    *count = readRecord->gathered <= wanted ? readRecord->gathered : wanted;
    return 1;
}

int HttpTransfer::Write(HINTERNET handle, const void* data, DWORD size)
{
    if (size == 0)
        return 1;
    if (timedOut || size > UploadChunkBytes)
        return 0;
    if (!uploadBuffer)
        uploadBuffer = worker.Keep(nullptr, UploadChunkBytes);
    if (!uploadBuffer)
        return 0;
    memcpy(uploadBuffer, data, size);
    *writeCount = 0;
    ULONG_PTR arguments[] = {FromFunction(api.InternetWriteFile), FromPointer(handle), FromPointer(uploadBuffer), size,
                             FromPointer(writeCount)};
    ULONG_PTR result = 0;
    return Run(CallWrite, arguments, 5, &result, nullptr) && result && *writeCount == size;
}

int HttpTransfer::Send(HINTERNET request, const wchar_t* headers, int headersLength, const void* optional,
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
    ULONG_PTR arguments[] = {FromFunction(api.HttpSendRequestW), FromPointer(request),
                             FromPointer(keptHeaders),           length,
                             FromPointer(keptOptional),          keptOptional ? optionalLength : 0};
    ULONG_PTR result = 0;
    if (!Run(CallSend, arguments, 6, &result, error))
        return 0;
    return result != 0;
}

int HttpTransfer::SendEx(HINTERNET request, const INTERNET_BUFFERSW* first, INTERNET_BUFFERSW* out, DWORD* error)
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
            size_t count =
                first->dwHeadersLength == static_cast<DWORD>(-1) ? wcslen(first->lpcszHeader) : first->dwHeadersLength;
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
    ULONG_PTR arguments[] = {FromFunction(api.HttpSendRequestExW),
                             FromPointer(request),
                             FromPointer(kept),
                             FromPointer(out),
                             SendExFlags,
                             0};
    ULONG_PTR result = 0;
    if (!Run(CallSendEx, arguments, 6, &result, error))
        return 0;
    return result != 0;
}

int HttpTransfer::End(HINTERNET request, DWORD* error)
{
    ULONG_PTR arguments[] = {FromFunction(api.HttpEndRequestW), FromPointer(request), 0, HSR_INITIATE, 0};
    ULONG_PTR result = 0;
    if (!Run(CallEnd, arguments, 5, &result, error))
        return 0;
    return result != 0;
}

int HttpTransfer::QueryNumber(HINTERNET request, DWORD info, DWORD* value)
{
    DWORD size = sizeof(DWORD);
    return api.HttpQueryInfoW(request, info | HTTP_QUERY_FLAG_NUMBER, value, &size, nullptr) != FALSE;
}

int HttpTransfer::QueryContentLength(HINTERNET request, unsigned long long* length)
{
    wchar_t text[64] = L"";
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (!api.HttpQueryInfoW(request, HTTP_QUERY_CONTENT_LENGTH, text, &size, nullptr))
        return 0;
    text[63] = 0;
    wchar_t* end = nullptr;
    long long value = _wcstoi64(text, &end, 10);
    if (end == text || value < 0)
        return 0;
    *length = static_cast<unsigned long long>(value);
    return 1;
}

int HttpTransfer::QueryHeader(HINTERNET request, DWORD info, const wchar_t* name, WideString& out, DWORD maxChars)
{
    if (!out.Reset(maxChars + 1))
        return 0;
    if (name)
        lstrcpynW(out.Str(), name, static_cast<int>(maxChars));
    else
        out.Str()[0] = 0;
    DWORD size = maxChars * sizeof(wchar_t);
    if (!api.HttpQueryInfoW(request, name ? HTTP_QUERY_CUSTOM : info, out.Str(), &size, nullptr))
    {
        out.Assign(L"");
        return 0;
    }
    out.Str()[maxChars] = 0;
    out.RecalcLength();
    return 1;
}

int HttpTransfer::QueryUrl(HINTERNET request, WideString& url)
{
    DWORD size = 0;
    api.InternetQueryOptionW(request, INTERNET_OPTION_URL, nullptr, &size);
    if (size == 0)
        size = QueryBufferBytes;
    if (!url.Reset(size / sizeof(wchar_t) + 2))
        return 0;
    DWORD room = static_cast<DWORD>((url.Capacity() - 1) * sizeof(wchar_t));
    if (!api.InternetQueryOptionW(request, INTERNET_OPTION_URL, url.Str(), &room))
        return 0;
    url.Str()[url.Capacity() - 1] = 0;
    url.RecalcLength();
    return 1;
}

int HttpTransfer::StayedSecure(HINTERNET request, int secure)
{
    if (!secure)
        return 1;
    WideString finalUrl;
    // After redirects this is the final address, so a request that began on HTTPS and ended on
    // HTTP gives 0. An address that cannot be read counts as not secure.
    return QueryUrl(request, finalUrl) && IsSecureUrl(finalUrl.Str());
}

void HttpTransfer::Finish()
{
    worker.Finish();
    // These all refer to memory or a handle that the worker held. Clearing them makes a later Read
    // return 0 instead of touching the old record.
    root = nullptr;
    readRecord = nullptr;
    writeCount = nullptr;
    uploadBuffer = nullptr;
}
