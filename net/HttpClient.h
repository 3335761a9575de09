// HttpClient: the program's HTTP transport over WinINet, which it loads at run
// time. Three operations: GetText (a body as text), DownloadToFile (a body
// into a file, with progress events, resume and clean-up), and PostMultipart
// (a multipart/form-data POST) on top of the general SendRequest. Every
// operation blocks its caller until the transfer ends, and every blocking
// step is bounded by the operation's time-out, also where WinINet itself
// would wait longer.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "foundation/WideString.h"
#include "net/FormPart.h"
#include "net/HttpTransfer.h"
#include "net/WinInet.h"

// Events go to a plain function with the caller's value; what `data` points
// to depends on the event (see the operations).
typedef int (*HttpEventCallback)(int event, void* data, void* userData);

// Events of DownloadToFile. Returning 0 from events 0 to 8 cancels the download.
enum DownloadEvent
{
    DownloadDisposition = 0,   // DownloadHeaderEvent with the Content-Disposition value
    DownloadContentType = 1,   // DownloadHeaderEvent with the Content-Type value
    DownloadResume = 2,        // int*: set to 1 to continue a partial file
    DownloadFailed = 3,        // DownloadFailure*: clear deleteFile to keep the file
    DownloadLength = 4,        // the content length's low 32 bits
    DownloadLength64 = 5,      // unsigned long long*: the content length
    DownloadFinalUrl = 6,      // const wchar_t*: the address after redirects
    DownloadProgress = 7,      // the bytes written so far, low 32 bits
    DownloadProgress64 = 8,    // unsigned long long*: the bytes written so far
    DownloadEnd = 9,           // null; returning 0 turns the result into a failure
    DownloadCookies = 10       // const wchar_t*: the URL; 1 allows cookies
};

// Events of SendRequest.
enum RequestEvent
{
    RequestStart = 0,         // the byte total of the body chain, or 0
    RequestUploaded = 1,      // the bytes of the body sent so far
    RequestLength = 2,        // the answer's content length, low 32 bits
    RequestLength64 = 3,      // unsigned long long*: the answer's content length
    RequestCookie = 4,        // WideString*: one Set-Cookie header
    RequestReceived = 5,      // the body bytes read so far; 0 stops reading
    RequestEnd = 6,           // null
    RequestAddHeaders = 7,    // RequestHeaderAdder*
    RequestEndSession = 8,    // int*: set to 1 (and return 1) to end the browser session
    RequestCookies = 9,       // const wchar_t*: the path; 0 forbids cookies
    RequestSaveToFile = 11,   // int*: set to 1 to write the body into the file named by `response`
    RequestByteBuffer = 13    // HttpByteBuffer**: a buffer that receives the body
};

// Event of GetText: const wchar_t* URL; returning 1 allows cookies.
enum
{
    TextCookies = 9
};

// What an operation does with an answer that redirects (3xx).
enum HttpRedirects : unsigned int
{
    RedirectsFollow = 0,       // WinINet follows them; a secure request must still end on HTTPS
    RedirectsRefuse = 1,       // none is followed: a redirecting answer fails the operation and
                               // no second request leaves
    RedirectsSameOrigin = 2,   // followed (at most MaxRedirects) only to the origin (scheme, host and
                               // port) that was asked; any other fails before it is requested.
                               // A request with a body treats this as RedirectsRefuse.
    RedirectsSecure = 3        // followed (at most MaxRedirects) to any host, but only over HTTPS;
                               // a plain address fails before it is requested. A request with a
                               // body treats this as RedirectsRefuse.
};

enum HttpService : unsigned int
{
    ServiceFtp = 1,
    ServiceHttp = 3,
    ServiceHttps = 1000   // HTTP with the secure flag
};

struct DownloadHeaderEvent
{
    WideString* destination;   // the caller may change it
    const wchar_t* value;
};

struct DownloadFailure
{
    DWORD errorCode;   // the WinINet error of a failed open, else the HTTP status, else 0
    int deleteFile;    // 1: the destination is deleted
    int* result;
};

struct RequestHeaderAdder
{
    decltype(&::HttpAddRequestHeadersW) add;
    HINTERNET request;
};

// A growable byte buffer (malloc/realloc; the caller frees `data` with free).
struct HttpByteBuffer
{
    unsigned char* data;
    unsigned long long size;
};

// The argument record of SendRequest.
struct HttpRequest
{
    WideString* host;
    WideString* path;   // object path and query
    WideString* agent;
    WideString* response;    // receives the body, or names the file for RequestSaveToFile
    HWND ownerWindow;        // owner of the proxy-authentication dialog; null: the foreground window
    unsigned int maxBytes;   // 0 = all
    const wchar_t* user;
    const wchar_t* password;
    const wchar_t* proxyUser;
    const wchar_t* proxyPassword;
    unsigned short port;
    unsigned int service;     // HttpService
    const wchar_t* verb;      // null = GET
    const wchar_t* headers;   // single-buffer send
    int headersLength;        // -1 = NUL-terminated
    const void* optional;     // single-buffer body
    unsigned int optionalLength;
    const wchar_t** acceptTypes;    // null = { "*/*" }
    INTERNET_BUFFERSW* bodyChain;   // multi-buffer body; null = single-buffer send
    INTERNET_BUFFERSW* bodyChainOut;
    HttpEventCallback callback;
    void* userData;
    int* statusOut;
    unsigned int downloadLimit;   // KiB per second, 0 = none
    unsigned int uploadLimit;     // KiB per second, 0 = none
    const wchar_t* proxy;         // null or empty = the system's configuration
    int timeoutMs;                // each blocking step; -1 = the default
    unsigned int redirects;       // HttpRedirects
    unsigned int deadlineMs;      // all steps together; 0 = HttpClient::DefaultDeadlineMs
};

// The argument record of a multipart post: the fields have the meaning of
// the HttpRequest fields of the same names.
struct PostRequest
{
    WideString* host;
    WideString* path;
    WideString* agent;
    WideString* response;
    HWND ownerWindow;
    unsigned int maxBytes;
    const wchar_t* user;
    const wchar_t* password;
    const wchar_t* proxyUser;
    const wchar_t* proxyPassword;
    unsigned short port;
    unsigned int service;
    const wchar_t** acceptTypes;
    HttpEventCallback callback;
    void* userData;
    int* statusOut;
    unsigned int downloadLimit;
    unsigned int uploadLimit;
    const wchar_t* proxy;
    int timeoutMs;
    const wchar_t* extraHeaders;   // appended to the post's own headers; null = none
    int closeForm;                 // 1 appends the closing boundary first
    unsigned int redirects;
    unsigned int deadlineMs;
};

// The argument record of GetText.
struct TextRequest
{
    const WideString* url;
    const WideString* agent;
    WideString* response;
    unsigned int maxBytes;   // 0 = all
    const wchar_t* proxy;
    HttpEventCallback callback;
    void* userData;
    int timeoutMs;             // each blocking step; -1 = the default
    unsigned int redirects;    // HttpRedirects
    unsigned int deadlineMs;   // all steps together; 0 = HttpClient::DefaultDeadlineMs
};

// The argument record of DownloadToFile.
struct DownloadRequest
{
    WideString* url;
    WideString* agent;
    WideString* destination;   // a file path
    unsigned int maxBytes;     // 0 = all
    HttpEventCallback callback;
    void* userData;
    const wchar_t* headers;
    int headersLength;   // -1 = NUL-terminated
    int* statusOut;
    int timeoutMs;            // -1 = the default
    unsigned int rateLimit;   // KiB per second, 0 = none
    const wchar_t* proxy;
    unsigned int redirects;    // HttpRedirects
    unsigned int deadlineMs;   // all steps together; 0 = HttpClient::DefaultDeadlineMs
};

class HttpClient
{
public:
    enum
    {
        // The bound of one blocking step when a caller gives no time-out.
        DefaultTimeoutMs = HttpTransfer::DefaultStepMs,
        // The bound of a whole operation when a caller gives no deadline.
        DefaultDeadlineMs = HttpTransfer::DefaultDeadlineMs,
        MaxRedirects = 5,
        // Status set when the destination of a download cannot be opened.
        StatusFileFailed = 999
    };

    HttpClient();
    ~HttpClient();

    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Fetches `url` and puts the body into `response`, each byte becoming the
    // character of the same value (ToNarrow(1) gives the bytes back). Stops
    // after `maxBytes` bytes (0 = all). 1 when at least one read of the body
    // succeeded and the body was complete; 0 otherwise (then `response` is
    // empty). A step that stalls longer than `timeoutMs` (-1: the default)
    // ends the call with 0, and so does the whole call outlasting its
    // deadline (the default one for this form).
    int GetText(const WideString& url, const WideString& agent, WideString& response, unsigned int maxBytes,
                const wchar_t* proxy, HttpEventCallback callback, void* userData, int timeoutMs);
    int GetText(const TextRequest& request);

    // Fetches a URL into a file. 1 when at least one chunk was written, the
    // body was complete (or cut at maxBytes on purpose) and nothing failed
    // afterwards. The answer's length is announced (DownloadLength events)
    // before the destination is opened, so a caller that refuses it there
    // leaves no file; the file is never grown ahead of the data. On failure
    // (a step that stalls past `timeoutMs` and a whole download past its
    // deadline included) the file is deleted unless the DownloadFailed event
    // clears the flag; a kept file ends with the last byte received.
    int DownloadToFile(const DownloadRequest& request);

    // Appends one part (FormPartKind Text, FileHeader, Closing or LineBreak).
    int AddFormPart(const wchar_t* name, const wchar_t* value, unsigned int kind);
    int AddFormField(const wchar_t* name, const wchar_t* value);
    // Appends the header part, the file content and the line break of one
    // file field (without `name` only the content). 0 when the file cannot
    // be opened: the field is then left in the form without content.
    int AddFormFile(const wchar_t* name, const wchar_t* path);

    // Sends the parts as a multipart/form-data POST. `closeForm` 1 appends
    // the closing boundary first. The answer's body lands in `response`.
    int PostMultipart(WideString* host, WideString* path, WideString* agent, WideString* response, HWND ownerWindow,
                      unsigned int maxBytes, const wchar_t* user, const wchar_t* password, const wchar_t* proxyUser,
                      const wchar_t* proxyPassword, unsigned short port, unsigned int service,
                      const wchar_t** acceptTypes, HttpEventCallback callback, void* userData, int* statusOut,
                      unsigned int downloadLimit, unsigned int uploadLimit, const wchar_t* proxy, int timeoutMs,
                      const wchar_t* extraHeaders, int closeForm);
    int PostMultipart(const PostRequest& request);

    // The general request. 1 when at least one read of the answer's body
    // succeeded; the caller judges the status in `statusOut`. The body
    // (`optional`, or the records of `bodyChain`) reaches WinINet through
    // copies that the operation's worker owns, so a step that overran its
    // limit never reads the caller's memory afterwards; `bodyChainOut` is
    // handed to WinINet as it is.
    int SendRequest(const HttpRequest& request);

    // The parts waiting for the next operation (null when there are none).
    const FormPart* FormParts() const { return formParts; }
    // The boundary that the next post uses (it changes when a part contains it).
    const wchar_t* Boundary() const { return boundary.Str(); }
    // Number of operations that currently hold WinINet.
    LONG LoadCount() const { return loadCount; }
    int IsWinInetLoaded() const { return wininet.IsLoaded(); }

private:
    struct Answer;
    struct RequestSend;
    struct Download;
    struct WinInetUse;

    int LoadWinInet();
    void ReleaseWinInet();
    void ClearFormParts();
    int AppendPart(FormPart* part);
    // Picks a boundary that no part contains and formats the parts for it.
    int ChooseBoundary();
    static int SendBodyChain(HttpTransfer& transfer, HINTERNET request, const HttpRequest& call);
    static int SendOnce(void* context, int retry, DWORD* error);
    // Sends the request (or opens the address) and brings its answer to the
    // point where the body can be read: the status, one proxy-authentication
    // retry, the redirect policy, and a secure request still on HTTPS.
    int OpenAnswer(HttpTransfer& transfer, Answer& answer);
    // The download's steps up to the point where its file can be opened:
    // the answer, its headers and length handed to the caller, and whether
    // to resume. 0 when one failed or the caller refused.
    int OpenDownload(HttpTransfer& transfer, Download& download);
    // Opens the file (marked for deletion) and writes the body into it. 0
    // when that failed, the body fell short or the caller stopped it.
    static int ReceiveDownload(HttpTransfer& transfer, Download& download);
    // Connects, sets the connection's options and opens the request (for
    // HTTP it may find the request secure). Null on failure.
    HINTERNET OpenRequest(HttpTransfer& transfer, const HttpRequest& call, DWORD service, int* secure);
    // Hands the answer's length and every cookie it sets to the callback.
    void ReportAnswerHeaders(HttpTransfer& transfer, HINTERNET request, const HttpRequest& call);

    WinInet wininet;
    volatile LONG loadCount;

    FormPart* formParts;
    WideString boundary;
};
