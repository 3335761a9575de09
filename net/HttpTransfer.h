// HttpTransfer: the handles and the bounded blocking calls of one HTTP
// operation. Every call that can block goes through an InternetWorker with
// the step's limit, cut to what is left of the operation's deadline; the
// handles belong to the worker's job, so a call that overran still finds
// them open, and the job closes them when that call returns.
#pragma once

#include <windows.h>
#include <wininet.h>

#include "foundation/WideString.h"
#include "net/InternetWorker.h"
#include "net/WinInet.h"

class HttpTransfer
{
public:
    enum
    {
        DefaultStepMs = 60000,        // one blocking step when the caller names no time-out
        DefaultDeadlineMs = 900000,   // all steps together when the caller names no deadline
        UploadChunkBytes = 65536,
        // How long one read hand-off keeps gathering further pieces.
        GatherWindowMs = 200
    };

    explicit HttpTransfer(const WinInet& api);
    // Finish.
    ~HttpTransfer();

    HttpTransfer(const HttpTransfer&) = delete;
    HttpTransfer& operator=(const HttpTransfer&) = delete;

    // Starts the worker and opens the internet handle. `timeoutMs` bounds
    // each blocking step (-1 or 0: DefaultStepMs; other than -1 it is also
    // set as WinINet's connect and receive time-out); `deadlineMs` bounds all
    // steps together from now on (0: DefaultDeadlineMs).
    int Begin(const wchar_t* agent, const wchar_t* proxy, int timeoutMs, DWORD deadlineMs);

    HINTERNET OpenUrl(const wchar_t* url, const wchar_t* headers, int headersLength, DWORD flags, DWORD* error);
    HINTERNET Connect(const wchar_t* host, unsigned short port, const wchar_t* user, const wchar_t* password,
                      DWORD service, DWORD_PTR context, DWORD* error);
    HINTERNET FtpOpen(HINTERNET connection, const wchar_t* path, DWORD_PTR context, DWORD* error);
    // Hands a handle that was opened without blocking to the job; null (and
    // the handle closed) when there is no room.
    HINTERNET Adopt(HINTERNET handle, DWORD* error);
    // Closes the handle opened last (to open a request again).
    void CloseLast();

    // Reads up to `wanted` bytes in pieces of at most `piece` bytes in one
    // hand-off: it goes on while each read fills its piece, for at most
    // GatherWindowMs. 1 when the reads succeeded (`count` 0: the body ended);
    // `data` points into the job's scratch block until the next Read.
    int Read(HINTERNET handle, DWORD wanted, DWORD piece, const char** data, DWORD* count);
    // Writes `size` bytes (at most UploadChunkBytes) through a copy that the
    // job owns. 1 only when all of them were written.
    int Write(HINTERNET handle, const void* data, DWORD size);
    int Send(HINTERNET request, const wchar_t* headers, int headersLength, const void* optional, DWORD optionalLength,
             DWORD* error);
    // HttpSendRequestExW with a copy of the first record (its header text and
    // bytes included) that the job owns.
    int SendEx(HINTERNET request, const INTERNET_BUFFERSW* first, INTERNET_BUFFERSW* out, DWORD* error);
    int End(HINTERNET request, DWORD* error);

    int QueryNumber(HINTERNET request, DWORD info, DWORD* value);
    // The content length, when the answer has one.
    int QueryContentLength(HINTERNET request, unsigned long long* length);
    // A header's text (HTTP_QUERY_CUSTOM when `name` is given), at most
    // `maxChars` characters.
    int QueryHeader(HINTERNET request, DWORD info, const wchar_t* name, WideString& out, DWORD maxChars);
    // The address of the answer after redirects.
    int QueryUrl(HINTERNET request, WideString& url);
    // 1 unless the request was secure and its answer came from elsewhere.
    int StayedSecure(HINTERNET request, int secure);

    // Sleeps `ms`, or what is left of the deadline when that is less.
    void Pause(DWORD ms);
    // 1 once a step overran or the deadline passed.
    int TimedOut() const { return timedOut; }

    // Ends the operation: closes the handles (innermost first) and the worker.
    void Finish();

    const WinInet& api;

private:
    // Runs one blocking call; 0 when it failed or overran (timedOut then 1).
    int Run(InternetWorker::Routine routine, const ULONG_PTR* arguments, int count, ULONG_PTR* result, DWORD* error);
    // What is left of the deadline, in milliseconds.
    DWORD RemainingMs() const;

    struct ReadRecord;

    InternetWorker worker;
    DWORD stepMs;
    unsigned long long deadline;   // GetTickCount64 value
    ReadRecord* readRecord;
    DWORD* writeCount;
    void* uploadBuffer;
    HINTERNET root;
    int timedOut;
};
