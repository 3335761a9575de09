#include "net/HttpClient.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "foundation/Base64.h"
#include "foundation/EntryHandle.h"
#include "foundation/File.h"
#include "foundation/StopWatch.h"
#include "foundation/VersionInfo.h"
#include "net/Url.h"

namespace
{
// Cookies are off by default here and in DownloadFlags; GetText and DownloadToFile take
// INTERNET_FLAG_NO_COOKIES out again when the cookie event returns exactly 1.
const DWORD TextFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES
    | INTERNET_FLAG_RESYNCHRONIZE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
// Redirects from HTTPS to HTTP are not waved through: a secure download that
// ends anywhere but on HTTPS fails.
const DWORD DownloadFlags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_PASSIVE | INTERNET_FLAG_NO_CACHE_WRITE
    | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_IGNORE_REDIRECT_TO_HTTPS | INTERNET_FLAG_RESYNCHRONIZE
    | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
// Requests work the other way round: cookies are on, and SendRequest adds INTERNET_FLAG_NO_COOKIES
// when the RequestCookies event returns 0.
const DWORD RequestFlags =
    INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_UI | INTERNET_FLAG_PRAGMA_NOCACHE;
const DWORD ErrorDialogFlags =
    FLAGS_ERROR_UI_FILTER_FOR_ERRORS | FLAGS_ERROR_UI_FLAGS_CHANGE_OPTIONS | FLAGS_ERROR_UI_FLAGS_GENERATE_DATA;

// Text bodies are read in pieces of 65,537 bytes, downloads in pieces of
// 64 KiB; one hand-off to the worker gathers up to 8 pieces (512 KiB), as
// each hand-off costs about as much as a piece's data under Wine (1 MiB
// hand-offs measured no faster here, and cost half a MiB more working set).
const DWORD TextPieceBytes = 65537;
const DWORD DownloadPieceBytes = 65536;
const DWORD PiecesPerHandOff = 8;
const DWORD QueryBufferChars = 512;
const DWORD CookieBufferBytes = 10000;

// Error codes handed to the DownloadFailed event for failures that WinINet
// does not report itself.
const DWORD CutOffError = ERROR_INTERNET_CONNECTION_ABORTED;
const DWORD LeftHttpsError = ERROR_INTERNET_HTTPS_TO_HTTP_ON_REDIR;
const DWORD RedirectRefusedError = ERROR_HTTP_REDIRECT_FAILED;

// A missing callback counts as consent (1), so an operation without a listener is not stopped by
// its own events.
int Notify(HttpEventCallback callback, int event, void* data, void* userData)
{
    return callback ? callback(event, data, userData) : 1;
}

// The value is cut to its low 32 bits, the same in 32-bit and 64-bit builds. A total of 5 GiB
// (5,368,709,120) arrives as 1,073,741,824, which is why the events with 64 in their name pass a
// pointer to the full number instead.
void* AsData(unsigned long long value)
{
    return reinterpret_cast<void*>(static_cast<ULONG_PTR>(static_cast<DWORD>(value)));
}

// The statuses that send the client to another address. 304 is left out because it names no new
// one; 308 keeps the verb, as 307 does.
int IsRedirect(DWORD status)
{
    return status == HTTP_STATUS_MOVED || status == HTTP_STATUS_REDIRECT || status == HTTP_STATUS_REDIRECT_METHOD
        || status == HTTP_STATUS_REDIRECT_KEEP_VERB || status == 308 || status == HTTP_STATUS_AMBIGUOUS;
}

// A request is secure when its address says so; an address that says so
// but is not one that IsSecureUrl accepts is not requested at all.
int SecureScheme(const wchar_t* url, int* refused)
{
    const int secure = IsSecureUrl(url);
    *refused = !secure && url && FindTextNoCase(url, L"https:") == 0;
    return secure;
}

// Sleeps as long as the last piece of `bytes` went faster than `limit` KiB
// per second allows (never past the deadline), then restarts the watch.
void ApplyRateLimit(HttpTransfer& transfer, StopWatch& watch, DWORD bytes, unsigned int limit)
{
    if (limit == 0)
        return;
    watch.Stop();
    // The time the piece should have taken, less the time it did take. 65,536 bytes at a limit of
    // 32 are 64 KiB * 1000 / 32 = 2000 ms; if 500 ms have passed, the pause is 1500 ms. A slower
    // piece gives a negative result and no pause, and its delay is not made up for later.
    double wait = static_cast<double>(bytes) / 1024.0 * 1000.0 / limit - static_cast<double>(watch.ElapsedMs());
    long ms = static_cast<long>(wait);
    if (ms > 0)
        transfer.Pause(static_cast<DWORD>(ms));
    watch.Start();
}

// Appends `count` raw bytes to `text`, one character per byte, growing the
// buffer geometrically so that long bodies cost no repeated copies.
int AppendBytes(WideString& text, const char* bytes, DWORD count)
{
    if (count == 0)
        return 1;
    // The extra 1 is for the terminating zero. With length 100, 50 new bytes and capacity 120, 151
    // characters are needed and twice the capacity, 240, is reserved; a piece larger than the
    // doubling gets exactly what it needs.
    unsigned int needed = static_cast<unsigned int>(text.Length()) + count + 1;
    if (needed > text.Capacity())
    {
        unsigned int grown = text.Capacity() * 2;
        if (!text.Reserve(grown > needed ? grown : needed))
            return 0;
    }
    wchar_t* end = text.Str() + text.Length();
    // The cast to unsigned char keeps bytes from 0x80 up from being sign-extended: 0xE9 becomes
    // the character 0x00E9, not 0xFFE9. No code page is applied.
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
    // The sum is formed in 64 bits, so it cannot wrap before it is compared; the buffer holds at
    // most 2,147,483,647 bytes.
    unsigned long long size = target->size + count;
    if (size > 0x7FFFFFFFull)
        return 0;
    // When realloc fails the old block stays valid and `target` is unchanged, so the caller still
    // owns what was gathered so far. `data` must be null or come from the same C runtime heap, and
    // its owner frees it.
    unsigned char* grown = static_cast<unsigned char*>(realloc(target->data, static_cast<size_t>(size)));
    if (!grown)
        return 0;
    memcpy(grown + target->size, bytes, count);
    target->data = grown;
    target->size = size;
    return 1;
}

// How a body read ended.
enum BodyEnd
{
    BodyComplete,   // a read of 0 bytes
    BodyCut,        // maxBytes reached
    BodyFailed,     // a read failed or overran
    BodyStopped,    // the taker stopped it
    BodyRefused     // the taker failed it
};

// Takes one piece of the body (`total`: the bytes so far, this piece
// included): 1 goes on, 0 stops reading, -1 fails the operation.
typedef int (*BodyTaker)(const char* data, DWORD count, unsigned long long total, void* userData);

// The one body loop of every operation: reads in hand-offs of up to
// PiecesPerHandOff pieces (one piece when a rate limit applies) and feeds
// each piece to `take`. `readOnce` is 1 once a read succeeded.
BodyEnd ReadBody(HttpTransfer& transfer, HINTERNET request, unsigned long long maxBytes, DWORD piece,
                 unsigned int rateLimit, BodyTaker take, void* userData, unsigned long long* totalOut, int* readOnce)
{
    StopWatch watch;
    watch.Start();
    unsigned long long total = 0;
    *readOnce = 0;
    BodyEnd end = BodyComplete;
    for (;;)
    {
        // A rate limit is kept by pausing after a piece, so the reads shrink to one piece as well;
        // otherwise 8 * 65,536 = 524,288 bytes would come in at full speed before the first pause.
        DWORD wanted = rateLimit ? piece : piece * PiecesPerHandOff;
        // 0 means no limit. With maxBytes 1,000,000 and a first hand-off of 524,288 bytes, the
        // second asks for the remaining 475,712. `wanted` does not drop to 0 here, which would
        // look like the end of the body, because the loop stops once `total` reaches maxBytes.
        if (maxBytes && maxBytes - total < wanted)
            wanted = static_cast<DWORD>(maxBytes - total);
        const char* data = nullptr;
        DWORD count = 0;
        if (!transfer.Read(request, wanted, piece, &data, &count))
        {
            end = BodyFailed;
            break;
        }
        *readOnce = 1;
        if (count == 0)
            break;
        int taken = 1;
        // The hand-off is cut up again so that the taker sees pieces of a steady size: 150,000
        // bytes with a piece of 65,536 come as 65,536, 65,536 and 18,928.
        for (DWORD at = 0; at < count && taken > 0; at += piece)
        {
            const DWORD size = count - at < piece ? count - at : piece;
            // Counted before `take` runs, so the taker can report a total that includes its piece;
            // the final total therefore also includes a piece that was refused.
            total += size;
            taken = take(data + at, size, total, userData);
            if (taken > 0)
                ApplyRateLimit(transfer, watch, size, rateLimit);
        }
        if (taken <= 0)
        {
            end = taken < 0 ? BodyRefused : BodyStopped;
            break;
        }
        // Reaching the limit ends the loop without another read, so a body of exactly maxBytes
        // bytes is reported as BodyCut too.
        if (maxBytes && total >= maxBytes)
        {
            end = BodyCut;
            break;
        }
    }
    *totalOut = total;
    return end;
}

// Running out of memory fails the operation (-1); this taker does not use the quiet stop (0).
int TakeText(const char* data, DWORD count, unsigned long long, void* userData)
{
    return AppendBytes(*static_cast<WideString*>(userData), data, count) ? 1 : -1;
}
}   // namespace

// What OpenAnswer is asked to open and what it found.
struct HttpClient::Answer
{
    // An address to open, or (url null) a send routine for an opened request.
    const wchar_t* url = nullptr;
    const wchar_t* headers = nullptr;
    // -1 stands for a zero-terminated header string whose length WinINet works out.
    int headersLength = -1;
    DWORD flags = 0;
    // `retry` is the attempt number, 0 or 1. The routine returns 0 on failure and leaves the
    // reason in `error`.
    int (*send)(void* context, int retry, DWORD* error) = nullptr;
    void* sendContext = nullptr;
    HWND dialogOwner = nullptr;   // null: the foreground window
    unsigned int redirects = RedirectsFollow;
    int secure = 0;

    // When opening by address this handle is replaced at each attempt and hop; with a send routine
    // the caller sets it beforehand and it stays the same for both attempts.
    HINTERNET request = nullptr;   // the sent request, or the opened address
    // Holds a value from the answer only while `statusKnown` is nonzero.
    DWORD status = 0;
    int statusKnown = 0;
    DWORD error = 0;
    WideString address;   // the address opened last
};

// Loading -------------------------------------------------------------------------

// Holds WinINet for one operation, from its construction to its end.
struct HttpClient::WinInetUse
{
    explicit WinInetUse(HttpClient& owner) : client(owner), held(owner.LoadWinInet()) {}
    ~WinInetUse()
    {
        if (held)
            client.ReleaseWinInet();
    }
    WinInetUse(const WinInetUse&) = delete;
    WinInetUse& operator=(const WinInetUse&) = delete;

    HttpClient& client;
    const int held;
};

HttpClient::HttpClient() : loadCount(0), formParts(nullptr), boundary(FormPart::DefaultBoundary) {}

HttpClient::~HttpClient()
{
    ClearFormParts();
}

int HttpClient::LoadWinInet()
{
    // The count lets operations nest: the first caller loads the library and later ones just add
    // to the count. A return of 1 has to be paired with one ReleaseWinInet.
    if (InterlockedIncrement(&loadCount) > 1)
        return 1;
    if (!wininet.Load())
    {
        // Takes back the increment above, so the next call tries to load again and a caller that
        // got 0 has nothing to release.
        ReleaseWinInet();
        return 0;
    }
    return 1;
}

void HttpClient::ReleaseWinInet()
{
    // The form goes at each release, not just the last one. A GetText or DownloadToFile on the
    // same client between AddFormField and PostMultipart would therefore empty the form.
    ClearFormParts();
    if (InterlockedDecrement(&loadCount) > 0)
        return;
    wininet.Free();
}

void HttpClient::ClearFormParts()
{
    FormPart::FreeChain(formParts);
    formParts = nullptr;
    // ChooseBoundary may have picked another boundary for the old parts; the next form starts from
    // the default again.
    boundary.Assign(FormPart::DefaultBoundary);
}

// The answer ----------------------------------------------------------------------

int HttpClient::OpenAnswer(HttpTransfer& transfer, Answer& answer)
{
    const int byUrl = answer.url != nullptr;
    if (byUrl && !answer.address.Assign(answer.url))
    {
        answer.error = ERROR_NOT_ENOUGH_MEMORY;
        return 0;
    }
    DWORD flags = answer.flags;
    if (answer.redirects != RedirectsFollow)
        flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    for (int hop = 0; hop <= MaxRedirects; ++hop)
    {
        for (int attempt = 0; attempt < 2; ++attempt)
        {
            if (byUrl)
            {
                answer.request =
                    transfer.OpenUrl(answer.address.Str(), answer.headers, answer.headersLength, flags, &answer.error);
                if (!answer.request)
                    return 0;
            }
            else if (!answer.send(answer.sendContext, attempt, &answer.error))
            {
                return 0;
            }
            answer.statusKnown = transfer.QueryNumber(answer.request, HTTP_QUERY_STATUS_CODE, &answer.status);
            if (!answer.statusKnown || answer.status != HTTP_STATUS_PROXY_AUTH_REQ || attempt > 0)
                break;
            // The user is asked once; a second refusal is the answer.
            DWORD choice =
                wininet.InternetErrorDlg(answer.dialogOwner ? answer.dialogOwner : GetForegroundWindow(),
                                         answer.request, ERROR_INTERNET_INCORRECT_PASSWORD, ErrorDialogFlags, nullptr);
            if (choice != ERROR_INTERNET_FORCE_RETRY)
                break;
            if (byUrl)
                transfer.CloseLast();
        }
        if (answer.statusKnown && IsRedirect(answer.status) && answer.redirects != RedirectsFollow)
        {
            // Only an address the policy allows is ever asked for (WinINet
            // would follow HTTPS to HTTP whatever its flags say, so it
            // follows nothing itself); anything else ends here.
            WideString location;
            WideString next;
            if (!byUrl || !transfer.QueryHeader(answer.request, HTTP_QUERY_LOCATION, nullptr, location, MaxUrlLength)
                || !ResolveLocation(answer.address.Str(), location.Str(), next)
                || !(answer.redirects == RedirectsSameOrigin ? IsSameOrigin(answer.url, next.Str())
                                                             : answer.redirects == RedirectsSecure)
                || ((answer.secure || answer.redirects == RedirectsSecure) && !IsSecureUrl(next.Str()))
                || !answer.address.Assign(next))
            {
                answer.error = RedirectRefusedError;
                return 0;
            }
            transfer.CloseLast();
            answer.request = nullptr;
            continue;
        }
        if (!transfer.StayedSecure(answer.request, answer.secure))
        {
            answer.error = LeftHttpsError;
            return 0;
        }
        return 1;
    }
    answer.error = RedirectRefusedError;
    return 0;
}

// GetText ----------------------------------------------------------------------------

int HttpClient::GetText(const WideString& url, const WideString& agent, WideString& response, unsigned int maxBytes,
                        const wchar_t* proxy, HttpEventCallback callback, void* userData, int timeoutMs)
{
    // The braces fill TextRequest by position, so this list has to keep the order of its fields.
    // The last two values, follow redirects and no deadline, are settings this signature does not
    // offer.
    return GetText({&url, &agent, &response, maxBytes, proxy, callback, userData, timeoutMs, RedirectsFollow, 0});
}

int HttpClient::GetText(const TextRequest& call)
{
    if (!call.url || !call.response)
        return 0;
    WinInetUse use(*this);
    if (!use.held)
        return 0;
    WideString& response = *call.response;
    response.Assign(L"");
    int result = 0;
    HttpTransfer transfer(wininet);
    int refused = 0;
    const int secure = SecureScheme(call.url->Str(), &refused);
    if (!refused
        && transfer.Begin(call.agent ? call.agent->Str() : nullptr, call.proxy, call.timeoutMs, call.deadlineMs))
    {
        Answer answer;
        answer.url = call.url->Str();
        answer.headers = L"Accept: */*\r\n\r\n";
        answer.flags = TextFlags | (secure ? INTERNET_FLAG_SECURE : 0);
        if (call.callback && call.callback(TextCookies, const_cast<wchar_t*>(call.url->Str()), call.userData) == 1)
            answer.flags &= ~static_cast<DWORD>(INTERNET_FLAG_NO_COOKIES);
        answer.redirects = call.redirects;
        answer.secure = secure;
        if (!OpenAnswer(transfer, answer))
        {
            if (answer.request == nullptr && answer.error)
                SystemErrorText(answer.error, nullptr);
        }
        else if (answer.statusKnown
                 && (answer.status == HTTP_STATUS_OK || answer.status == HTTP_STATUS_PARTIAL_CONTENT))
        {
            unsigned long long length = 0;
            const int lengthKnown = transfer.QueryContentLength(answer.request, &length);
            unsigned long long total = 0;
            int readOnce = 0;
            BodyEnd end = ReadBody(transfer, answer.request, call.maxBytes, TextPieceBytes, 0, TakeText, &response,
                                   &total, &readOnce);
            // A body that ends before its announced length was cut off.
            result = readOnce && (end == BodyCut || (end == BodyComplete && (!lengthKnown || total >= length)));
        }
    }
    transfer.Finish();
    if (transfer.TimedOut())
        result = 0;
    if (!result)
        response.Assign(L"");
    return result;
}

// DownloadToFile ------------------------------------------------------------------

namespace
{
struct DownloadSink
{
    File* file;
    HttpEventCallback callback;
    void* userData;
    // Set once a piece has reached the file; a download that leaves it 0 counts as failed.
    int written;
    int cancelled;
};

// The piece is written before it is reported, so the progress events do not run ahead of the file.
// If the first event returns 0 the second is not sent, and -1 makes the download fail, unlike
// TakeAnswer, where the callback can end the body early and keep the result.
int TakeDownload(const char* data, DWORD count, unsigned long long total, void* userData)
{
    DownloadSink* sink = static_cast<DownloadSink*>(userData);
    if (!sink->file->Write(count, data))
        return -1;
    sink->written = 1;
    if (!Notify(sink->callback, DownloadProgress, AsData(total), sink->userData)
        || !Notify(sink->callback, DownloadProgress64, &total, sink->userData))
    {
        sink->cancelled = 1;
        return -1;
    }
    return 1;
}
}   // namespace

// What one download holds and has found out, for its ending.
struct HttpClient::Download
{
    explicit Download(const DownloadRequest& request) : call(request) {}

    const DownloadRequest& call;
    HINTERNET request = nullptr;
    DWORD httpStatus = 0;
    DWORD errorCode = 0;   // for the DownloadFailed event; 0: the status
    unsigned long long length = 0;
    int lengthKnown = 0;
    int resume = 0;
    File file;
    int opened = 0;
    int marked = 0;
};

int HttpClient::OpenDownload(HttpTransfer& transfer, Download& download)
{
    const DownloadRequest& call = download.call;
    HttpEventCallback callback = call.callback;
    void* userData = call.userData;
    const wchar_t* url = call.url->Str();
    int refused = 0;
    const int secure = SecureScheme(url, &refused);
    if (refused
        || !transfer.Begin(call.agent ? call.agent->Str() : nullptr, call.proxy, call.timeoutMs, call.deadlineMs))
        return 0;
    Answer answer;
    answer.url = url;
    answer.headers = call.headers;
    answer.headersLength = call.headersLength;
    answer.flags = DownloadFlags;
    if (callback && callback(DownloadCookies, const_cast<wchar_t*>(url), userData) == 1)
        answer.flags &= ~static_cast<DWORD>(INTERNET_FLAG_NO_COOKIES);
    answer.redirects = call.redirects;
    answer.secure = secure;
    if (!OpenAnswer(transfer, answer))
    {
        download.errorCode = answer.error;
        SystemErrorText(answer.error, nullptr);
        return 0;
    }
    HINTERNET request = download.request = answer.request;
    if (answer.statusKnown)
    {
        download.httpStatus = answer.status;
        if (call.statusOut)
            *call.statusOut = static_cast<int>(answer.status);
        if (answer.status != HTTP_STATUS_OK && answer.status != HTTP_STATUS_PARTIAL_CONTENT)
        {
            download.errorCode = answer.status;
            return 0;
        }
    }

    WideString value;
    if (transfer.QueryHeader(request, HTTP_QUERY_CUSTOM, L"Content-Disposition", value, QueryBufferChars))
    {
        DownloadHeaderEvent header = {call.destination, value.Str()};
        if (!Notify(callback, DownloadDisposition, &header, userData))
            return 0;
    }
    if (transfer.QueryHeader(request, HTTP_QUERY_CONTENT_TYPE, nullptr, value, QueryBufferChars))
    {
        DownloadHeaderEvent header = {call.destination, value.Str()};
        if (!Notify(callback, DownloadContentType, &header, userData))
            return 0;
    }
    // The length and the final address are judged before anything is
    // written: a refusal leaves no file.
    download.lengthKnown = transfer.QueryContentLength(request, &download.length);
    if (download.lengthKnown
        && (!Notify(callback, DownloadLength, AsData(download.length), userData)
            || !Notify(callback, DownloadLength64, &download.length, userData)))
        return 0;
    WideString finalUrl;
    if (callback && transfer.QueryUrl(request, finalUrl)
        && !Notify(callback, DownloadFinalUrl, finalUrl.Str(), userData))
        return 0;
    if (!Notify(callback, DownloadResume, &download.resume, userData))
        return 0;
    // Only a partial answer continues the file; a full one starts it again.
    if (download.httpStatus != HTTP_STATUS_PARTIAL_CONTENT)
        download.resume = 0;
    return 1;
}

int HttpClient::ReceiveDownload(HttpTransfer& transfer, Download& download)
{
    const DownloadRequest& call = download.call;
    File& file = download.file;
    const int resume = download.resume;
    // The file is marked for deletion from its opening until the download
    // has succeeded (or the caller keeps it), so it goes with its handle on
    // every way out, the end of the process included.
    download.opened = file.Attach(
        CreateFileW(call.destination->Str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    resume ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr),
        resume ? OpenWrite : CreateWrite);
    if (!download.opened)
    {
        if (call.statusOut)
            *call.statusOut = StatusFileFailed;
        download.errorCode = download.httpStatus;
        return 0;
    }
    download.marked = EntryHandle::MarkForDeletion(file.Handle(), 1);
    if (resume)
        file.Seek(FILE_END, 0, 0);

    DownloadSink sink = {&file, call.callback, call.userData, 0, 0};
    unsigned long long total = 0;
    int readOnce = 0;
    BodyEnd end = ReadBody(transfer, download.request, call.maxBytes, DownloadPieceBytes, call.rateLimit, TakeDownload,
                           &sink, &total, &readOnce);
    if (end == BodyFailed || end == BodyRefused)
        return 0;
    if (end == BodyComplete && download.lengthKnown && total < download.length)
    {
        download.errorCode = CutOffError;
        return 0;
    }
    return sink.written && Notify(call.callback, DownloadEnd, nullptr, call.userData) ? 1 : 0;
}

int HttpClient::DownloadToFile(const DownloadRequest& call)
{
    if (call.statusOut)
        *call.statusOut = HTTP_STATUS_OK;
    if (!call.url || !call.destination)
        return 0;
    WinInetUse use(*this);
    if (!use.held)
        return 0;
    HttpEventCallback callback = call.callback;
    Download download(call);
    File& file = download.file;
    HttpTransfer transfer(wininet);
    int result = OpenDownload(transfer, download) && ReceiveDownload(transfer, download);
    if (transfer.TimedOut())
    {
        result = 0;
        if (!download.errorCode)
            download.errorCode = ERROR_INTERNET_TIMEOUT;
    }
    transfer.Finish();
    const int marked = download.marked;
    if (result && marked && !EntryHandle::MarkForDeletion(file.Handle(), 0))
        result = 0;
    if (result)
        return 1;

    DownloadFailure failure = {download.errorCode ? download.errorCode : download.httpStatus, 1, &result};
    if (callback)
        callback(DownloadFailed, &failure, call.userData);
    const int keep = callback && !failure.deleteFile;
    if (keep && marked)
        EntryHandle::MarkForDeletion(file.Handle(), 0);
    file.Close();
    // Only a file this download opened is its to delete; a marked one went
    // with its handle.
    if (!result && download.opened && !marked && !keep)
        DeleteFileW(call.destination->Str());
    return result;
}

// Multipart form ------------------------------------------------------------------

int HttpClient::AppendPart(FormPart* part)
{
    // A null part means that its creation failed, so callers can pass the result of a create
    // function straight in. A part that is appended belongs to the client from then on.
    if (!part)
        return 0;
    // `end` points at the link to fill, which is formParts itself for an empty form and otherwise
    // the last part's `next`, so both cases need just one assignment.
    FormPart** end = &formParts;
    while (*end)
        end = &(*end)->next;
    *end = part;
    // The parts are chained through their records as well.
    FormPart* previous = formParts;
    // The first part has no predecessor whose record could point to it.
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
    // The text is formatted with the current boundary, which is not final: ChooseBoundary may
    // format the part again before it is sent.
    return AppendPart(FormPart::CreateText(kind, name, value, boundary.Str()));
}

int HttpClient::AddFormField(const wchar_t* name, const wchar_t* value)
{
    return AddFormPart(name, value, Text);
}

int HttpClient::AddFormFile(const wchar_t* name, const wchar_t* path)
{
    // A named file becomes three parts in a fixed order: header, content, line break. With a null
    // name just the content is added.
    if (name && !AddFormPart(name, path, FileHeader))
        return 0;
    const int opened = AppendPart(FormPart::CreateFile(path));
    // Without content the header's part still ends with its line break, so
    // the next boundary stays on a line of its own.
    if (name && !AddFormPart(nullptr, nullptr, LineBreak))
        return 0;
    // 0 when the file could not be added, but its header and line break stay in the form, which
    // can still be posted with an empty file field.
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
        // The first try is the default itself. Later ones add the attempt and the low 16 bits of
        // the tick count in hex: attempt 1 at tick 0x00BC2A3F appends 00012A3F. The attempt number
        // alone already makes the candidates differ.
        char* bytes = candidate.ToNarrow(0);
        if (!bytes)
            return 0;
        const size_t length = strlen(bytes);
        int taken = 0;
        for (FormPart* part = formParts; part && !taken; part = part->next)
        {
            // A text part's formatted bytes contain the boundary by design, so searching them
            // would reject the current one; its name and value are searched instead. File content
            // is searched as bytes, hence the narrow copy of the candidate.
            if (part->kind == FileContent)
                taken = part->Contains(bytes, length);
            else
                taken = part->value.Find(candidate.Str()) >= 0 || part->name.Find(candidate.Str()) >= 0;
        }
        if (taken)
            continue;
        // With an unchanged boundary the parts are already right. Otherwise each text is formatted
        // again, which changes the record lengths, so PostMultipart adds them up after this call.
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
    // Fills PostRequest by position, so this list has to follow the order of its fields; the last
    // two values are follow redirects and no deadline.
    return PostMultipart({host,         path,          agent,           response,  ownerWindow,
                          maxBytes,     user,          password,        proxyUser, proxyPassword,
                          port,         service,       acceptTypes,     callback,  userData,
                          statusOut,    downloadLimit, uploadLimit,     proxy,     timeoutMs,
                          extraHeaders, closeForm,     RedirectsFollow, 0});
}

int HttpClient::PostMultipart(const PostRequest& post)
{
    // Sends the collected parts as one body and leaves the form empty whether or not that works,
    // so a failed post has to be built again before it is repeated. The closing part is added
    // before the boundary is chosen, so that it gets the same one as the others.
    int ready = 1;
    if (post.closeForm && !AddFormPart(nullptr, nullptr, Closing))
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

    // The first record's total tells WinINet the size of the whole body, which becomes its
    // Content-Length. Parts of 150, 1000, 2 and 60 bytes put 1212 into each record.
    DWORD total = 0;
    for (FormPart* part = formParts; part; part = part->next)
        total += part->buffer.dwBufferLength;
    for (FormPart* part = formParts; part; part = part->next)
        part->buffer.dwBufferTotal = total;

    WideString headers;
    // A caller that brings its own Content-Type replaces this header, boundary included. The
    // search is case-sensitive and wants the space after the colon.
    if (!post.extraHeaders || !wcsstr(post.extraHeaders, L"Content-Type: "))
        headers.Format(L"Content-Type: multipart/form-data; boundary=%s", boundary.Str());
    else
        headers.Assign(L"");
    // Sent with the first request instead of waiting for a 401, and only when both values are
    // given. User a with password b is encoded from a:b and gives "Authorization: Basic YTpi".
    if (post.user && post.password)
    {
        WideString credentials;
        credentials.Format(L"%s:%s", post.user, post.password);
        char* bytes = credentials.ToNarrow(0);
        wchar_t* encoded = nullptr;
        if (bytes && Base64Encode(bytes, static_cast<unsigned int>(strlen(bytes)), &encoded))
        {
            WideString authorization;
            // The line break goes in front, and only if a Content-Type line is already there, so
            // the block neither starts with an empty line nor runs two headers together.
            authorization.Format(L"%sAuthorization: Basic %s", headers.IsEmpty() ? L"" : L"\r\n", encoded);
            headers.Append(authorization);
            free(encoded);
        }
    }
    if (post.extraHeaders)
    {
        if (!headers.IsEmpty())
            headers.Append(L"\r\n");
        headers.Append(post.extraHeaders);
    }
    // Taken after the last Append, since growing the string may move its buffer. `headers` lives
    // until SendRequest has returned, and both lengths count characters, not bytes.
    formParts->buffer.lpcszHeader = headers.Str();
    formParts->buffer.dwHeadersLength = static_cast<DWORD>(headers.Length());
    formParts->buffer.dwHeadersTotal = static_cast<DWORD>(headers.Length());

    HttpRequest request = {};
    request.host = post.host;
    request.path = post.path;
    request.agent = post.agent;
    request.response = post.response;
    request.ownerWindow = post.ownerWindow;
    request.maxBytes = post.maxBytes;
    request.user = post.user;
    request.password = post.password;
    request.proxyUser = post.proxyUser;
    request.proxyPassword = post.proxyPassword;
    request.port = post.port;
    request.service = post.service;
    request.verb = L"POST";
    request.acceptTypes = post.acceptTypes;
    request.bodyChain = &formParts->buffer;
    request.callback = post.callback;
    request.userData = post.userData;
    request.statusOut = post.statusOut;
    request.downloadLimit = post.downloadLimit;
    request.uploadLimit = post.uploadLimit;
    request.proxy = post.proxy;
    request.timeoutMs = post.timeoutMs;
    request.redirects = post.redirects;
    request.deadlineMs = post.deadlineMs;
    int result = SendRequest(request);
    // SendRequest has normally emptied the form already through ReleaseWinInet; doing it again is
    // harmless, as the list is then null.
    ClearFormParts();
    return result;
}

// SendRequest ---------------------------------------------------------------------

// Sends the headers and the first record with HttpSendRequestExW, writes every
// further record, and ends the request. 0 when any step fails or falls short.
int HttpClient::SendBodyChain(HttpTransfer& transfer, HINTERNET request, const HttpRequest& call)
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
            DWORD chunk =
                left < HttpTransfer::UploadChunkBytes ? left : static_cast<DWORD>(HttpTransfer::UploadChunkBytes);
            if (!transfer.Write(request, bytes, chunk))
            {
                // A body shorter than its Content-Length is never reported as sent.
                return 0;
            }
            bytes += chunk;
            left -= chunk;
            sent += chunk;
            ApplyRateLimit(transfer, watch, chunk, call.uploadLimit);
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

// One send of an opened request, for OpenAnswer.
struct HttpClient::RequestSend
{
    HttpTransfer* transfer;
    const HttpRequest* call;
    HINTERNET request;
    int multiBuffer;
};

int HttpClient::SendOnce(void* context, int retry, DWORD* error)
{
    RequestSend* send = static_cast<RequestSend*>(context);
    HttpTransfer& transfer = *send->transfer;
    const HttpRequest& call = *send->call;
    // A retry sends the whole request again, a multi-buffer body with every
    // one of its parts.
    if (send->multiBuffer)
        return SendBodyChain(transfer, send->request, call);
    int sent =
        transfer.Send(send->request, call.headers, call.headersLength, call.optional, call.optionalLength, error);
    if (!sent && retry && *error == ERROR_INTERNET_CLIENT_AUTH_CERT_NEEDED && !transfer.TimedOut())
    {
        transfer.api.InternetSetOptionW(send->request, INTERNET_OPTION_SECURITY_SELECT_CLIENT_CERT, nullptr, 0);
        sent =
            transfer.Send(send->request, call.headers, call.headersLength, call.optional, call.optionalLength, error);
    }
    if (!sent && !retry)
    {
        if (call.statusOut)
            *call.statusOut = static_cast<int>(*error);
        SystemErrorText(*error, nullptr);
    }
    return sent;
}

namespace
{
struct RequestSink
{
    const HttpRequest* call;
    File* bodyFile;
    HttpByteBuffer* byteBuffer;
};

int TakeAnswer(const char* data, DWORD count, unsigned long long total, void* userData)
{
    RequestSink* sink = static_cast<RequestSink*>(userData);
    const HttpRequest& call = *sink->call;
    // One target takes the body: the file if there is one, then the byte buffer, then the response
    // text. With none of them the bytes are dropped but still counted and reported.
    int stored = 1;
    if (sink->bodyFile)
        stored = sink->bodyFile->Write(count, data);
    else if (sink->byteBuffer)
        stored = AppendToByteBuffer(sink->byteBuffer, data, count);
    else if (call.response)
        stored = AppendBytes(*call.response, data, count);
    if (!stored)
        return -1;
    // A 0 from the callback ends the reading without failing the request, so what was stored so
    // far is kept.
    return Notify(call.callback, RequestReceived, AsData(total), call.userData) ? 1 : 0;
}
}   // namespace

HINTERNET HttpClient::OpenRequest(HttpTransfer& transfer, const HttpRequest& call, DWORD service, int* secure)
{
    DWORD error = 0;
    HINTERNET connection = transfer.Connect(call.host ? call.host->Str() : nullptr, call.port, call.user, call.password,
                                            service, reinterpret_cast<DWORD_PTR>(this), &error);
    if (!connection)
    {
        SystemErrorText(error, nullptr);
        return nullptr;
    }
    int endSession = 0;
    if (call.callback && call.callback(RequestEndSession, &endSession, call.userData) == 1 && endSession == 1)
        wininet.InternetSetOptionW(connection, INTERNET_OPTION_END_BROWSER_SESSION, nullptr, 0);
    if (call.proxyUser)
        wininet.InternetSetOptionW(connection, INTERNET_OPTION_PROXY_USERNAME, const_cast<wchar_t*>(call.proxyUser),
                                   static_cast<DWORD>(lstrlenW(call.proxyUser)));
    if (call.proxyPassword)
        wininet.InternetSetOptionW(connection, INTERNET_OPTION_PROXY_PASSWORD, const_cast<wchar_t*>(call.proxyPassword),
                                   static_cast<DWORD>(lstrlenW(call.proxyPassword)));
    Notify(call.callback, RequestStart, AsData(call.bodyChain ? call.bodyChain->dwBufferTotal : 0), call.userData);

    const wchar_t* path = call.path ? call.path->Str() : nullptr;
    if (service == INTERNET_SERVICE_FTP)
        return transfer.FtpOpen(connection, path, reinterpret_cast<DWORD_PTR>(this), &error);
    if (service != INTERNET_SERVICE_HTTP)
        return nullptr;
    DWORD flags = RequestFlags;
    if (call.callback && call.callback(RequestCookies, const_cast<wchar_t*>(path), call.userData) == 0)
        flags |= INTERNET_FLAG_NO_COOKIES;
    // A request with a body is never sent a second time to where an answer
    // points: any redirect other than WinINet's own is refused.
    if (call.redirects != RedirectsFollow)
        flags |= INTERNET_FLAG_NO_AUTO_REDIRECT;
    if (call.port == INTERNET_DEFAULT_HTTPS_PORT)
        *secure = 1;
    if (*secure)
        flags |= INTERNET_FLAG_SECURE;
    const wchar_t* anyType[] = {L"*/*", nullptr};
    return transfer.Adopt(wininet.HttpOpenRequestW(connection, call.verb, path, nullptr, nullptr,
                                                   call.acceptTypes ? call.acceptTypes : anyType, flags,
                                                   reinterpret_cast<DWORD_PTR>(this)),
                          &error);
}

void HttpClient::ReportAnswerHeaders(HttpTransfer& transfer, HINTERNET request, const HttpRequest& call)
{
    unsigned long long length = 0;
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
        if (!cookie.Str() || !wininet.HttpQueryInfoW(request, HTTP_QUERY_SET_COOKIE, cookie.Str(), &size, &index))
            break;
        cookie.Str()[cookie.Capacity() - 1] = 0;
        cookie.RecalcLength();
        call.callback(RequestCookie, &cookie, call.userData);
        if (index == before)
            ++index;
    }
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
    WinInetUse use(*this);
    if (!use.held)
        return 0;

    int toFile = 0;
    File bodyFile;
    HttpByteBuffer* byteBuffer = nullptr;
    if (call.callback)
    {
        call.callback(RequestSaveToFile, &toFile, call.userData);
        if (toFile == 1)
        {
            if (!call.response
                || !bodyFile.Open(call.response->Str(), CreateWrite, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN))
                return 0;
        }
        else
        {
            toFile = 0;
            call.callback(RequestByteBuffer, &byteBuffer, call.userData);
        }
    }
    if (!toFile && !byteBuffer && call.response)
        call.response->Assign(L"");

    HttpTransfer transfer(wininet);
    if (!transfer.Begin(call.agent ? call.agent->Str() : nullptr, call.proxy, call.timeoutMs, call.deadlineMs))
        return 0;
    HINTERNET request = OpenRequest(transfer, call, service, &secure);
    if (!request)
        return 0;
    if (service == INTERNET_SERVICE_HTTP)
    {
        RequestHeaderAdder adder = {wininet.HttpAddRequestHeadersW, request};
        Notify(call.callback, RequestAddHeaders, &adder, call.userData);
        RequestSend send = {&transfer, &call, request, call.bodyChain != nullptr || call.bodyChainOut != nullptr};
        Answer answer;
        answer.send = SendOnce;
        answer.sendContext = &send;
        answer.request = request;
        answer.dialogOwner = call.ownerWindow;
        answer.redirects = call.redirects == RedirectsFollow ? RedirectsFollow : RedirectsRefuse;
        answer.secure = secure;
        const int answered = OpenAnswer(transfer, answer);
        if (answer.statusKnown && call.statusOut)
            *call.statusOut = static_cast<int>(answer.status);
        if (!answered)
            return 0;
        if (call.callback)
            ReportAnswerHeaders(transfer, request, call);
    }

    RequestSink sink = {&call, toFile ? &bodyFile : nullptr, byteBuffer};
    unsigned long long total = 0;
    int readOnce = 0;
    BodyEnd end = ReadBody(transfer, request, call.maxBytes, TextPieceBytes, call.downloadLimit, TakeAnswer, &sink,
                           &total, &readOnce);
    const int result = readOnce && end != BodyRefused;
    Notify(call.callback, RequestEnd, nullptr, call.userData);
    return transfer.TimedOut() ? 0 : result;
}
