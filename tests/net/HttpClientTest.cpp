// The HTTP client against the tests' own web server on loopback: what the
// server receives and what the caller gets back.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

#include "foundation/WideString.h"
#include "net/HttpClient.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

using httptest::Plain;
using httptest::Secure;
using httptest::Untrusted;

namespace
{

// Each delimiter in a body puts two more dashes in front of this text, and the closing one also
// puts two behind it. The Content-Type header carries it bare.
const char DefaultBoundary[] = "-----------------------------1234567890123";

// FAIL() returns from the enclosing function, so this belongs directly in the body of a test. The
// if has no braces and takes its semicolon from the line that uses it, so an else written after it
// would bind to it.
#define REQUIRE_SERVER()                                                                                               \
    if (!httptest::Available())                                                                                        \
    FAIL() << "the tests' web server is not running (ctest fixture http.setup)"

// The bytes of a response whose characters hold bytes.
std::string Bytes(WideString& text)
{
    // The length is passed along, so a zero byte in the body doesn't end the string early.
    return std::string(text.ToNarrow(1), static_cast<size_t>(text.Length()));
}

std::string Narrow(const std::wstring& text)
{
    // Each wchar_t becomes one char, so text beyond 0xFF would be mangled. That is enough for the
    // ASCII URLs and header values compared here, and it makes failure messages readable.
    return std::string(text.begin(), text.end());
}

// A maxBytes of 0 means no limit: the 200000 letter row below comes back whole with it. The
// default of 10 seconds keeps a hanging request from blocking the test run, and the stall test
// passes a shorter time.
int GetText(HttpClient& client, const std::wstring& url, WideString& response, unsigned int maxBytes = 0,
            int timeoutMs = 10000)
{
    WideString address(url.c_str());
    WideString agent(L"FolvaneTest");
    return client.GetText(address, agent, response, maxBytes, nullptr, nullptr, nullptr, timeoutMs);
}

}   // namespace

// GetText ------------------------------------------------------------------------------

TEST(HttpClientGetText, AnswersAsTheServerSentThem)
{
    REQUIRE_SERVER();
    struct Row
    {
        httptest::Listener listener;
        const wchar_t* path;
        unsigned int maxBytes;
        int result;
        std::string bytes;
    };
    // A body cut by maxBytes still counts as success: 5000 letters with a limit of 10 give result
    // 1 and 10 letters. A limit of 65538 is two bytes past 64 KiB, so the cut has to be exact
    // there as well. The %3F and %3D in the redirect row keep the question mark and equals sign
    // inside the value of "to", instead of adding to the outer query.
    const Row rows[] = {
        {Secure, L"/body?hex=C3A9", 0, 1, "\xC3\xA9"},
        {Plain, L"/body?hex=C3A9", 0, 1, "\xC3\xA9"},
        {Secure, L"/letters?n=5000", 10, 1, httptest::Letters(10)},
        {Secure, L"/letters?n=200000", 0, 1, httptest::Letters(200000)},
        {Plain, L"/letters?n=70000", 65538, 1, httptest::Letters(65538)},
        {Secure, L"/empty", 0, 1, ""},
        {Plain, L"/status?code=404", 0, 0, ""},
        {Plain, L"/status?code=500", 0, 0, ""},
        // Fewer bytes than the announced length: cut off, not complete.
        {Plain, L"/short?n=5000&sent=3000", 0, 0, ""},
        // A secure request whose answer comes over plain HTTP.
        {Secure, L"/redirect?to=http:/body%3Fhex%3D41", 0, 0, ""},
        // A certificate that no root vouches for.
        {Untrusted, L"/body?hex=41", 0, 0, ""},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.path);
        HttpClient client;
        // The response starts with old text, so the rows that expect an empty result prove that a
        // failing call clears it rather than leaving it untouched.
        WideString response(L"stale");
        EXPECT_EQ(row.result, GetText(client, httptest::Url(row.listener, row.path), response, row.maxBytes));
        // The sizes are compared first because they print as two short numbers. The contents are
        // compared as a plain bool, which keeps up to 200000 characters out of a failure message.
        EXPECT_EQ(row.bytes.size(), static_cast<size_t>(response.Length()));
        EXPECT_TRUE(row.bytes == Bytes(response));
        // The load count has to be back at zero after failures as well as successes, so an early
        // exit in GetText must release what it loaded.
        EXPECT_EQ(0, client.LoadCount());
        EXPECT_EQ(0, client.IsWinInetLoaded());
    }
}

TEST(HttpClientGetText, BytesBecomeCharactersOfTheSameValue)
{
    REQUIRE_SERVER();
    HttpClient client;
    WideString response;
    ASSERT_EQ(1, GetText(client, httptest::Url(Secure, L"/body?hex=C3A9"), response));
    // C3 A9 is the UTF-8 form of one letter, so a decoding client would give length 1. Two
    // characters show that the bytes were widened one by one. The check is an ASSERT because the
    // lines below index both characters.
    ASSERT_EQ(2, response.Length());
    EXPECT_EQ(0x00C3, response.GetAt(0));
    EXPECT_EQ(0x00A9, response.GetAt(1));
    EXPECT_STREQ("\xC3\xA9", response.ToNarrow(1));
}

TEST(HttpClientGetText, CapitalSchemeIsStillSecure)
{
    REQUIRE_SERVER();
    const std::wstring token = httptest::NewToken(L"capital");
    // The token in the query lets the test find this one request in the server's records. 4F4B is
    // the hex form of "OK", the body expected back.
    std::wstring url = httptest::Url(Secure, L"/body?hex=4F4B&t=" + token);
    url.replace(0, 5, L"HTTPS");
    ASSERT_EQ(L"HTTPS://", url.substr(0, 8));
    HttpClient client;
    WideString response;
    EXPECT_EQ(1, GetText(client, url, response));
    EXPECT_EQ("OK", Bytes(response));
    // The request reached the TLS listener, so it went out encrypted.
    std::string raw;
    EXPECT_TRUE(httptest::Recorded(token, raw));
    // And a redirect to HTTP is refused for it as for the lower-case scheme.
    std::wstring redirect = httptest::Url(Secure, L"/redirect?to=http:/body%3Fhex%3D41");
    redirect.replace(0, 5, L"HTTPS");
    EXPECT_EQ(0, GetText(client, redirect, response));
}

TEST(HttpClientGetText, StalledServerHitsTheLimit)
{
    REQUIRE_SERVER();
    struct Row
    {
        const wchar_t* path;
    };
    // Stalls before the headers and in the middle of the body.
    const Row rows[] = {{L"/stall?ms=40000"}, {L"/stallbody?n=100000&sent=2000&ms=40000"}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.path);
        HttpClient client;
        WideString response;
        // The difference of two unsigned tick counts stays right even if the counter wraps to zero
        // between the readings.
        DWORD start = GetTickCount();
        // The three times are far apart on purpose: the client gives up after 1.5 s, the server
        // stalls for 40 s, and the bound of 20 s lies between them. A slow machine still passes,
        // while a client that waits for the server fails.
        EXPECT_EQ(0, GetText(client, httptest::Url(Plain, row.path), response, 0, 1500));
        DWORD elapsed = GetTickCount() - start;
        EXPECT_LT(elapsed, 20000u) << "the call waited for the stalled server";
        // In the second row 2000 bytes are sent before the stall. They must not be handed out as
        // if they were the answer.
        EXPECT_EQ(0, response.Length());
        EXPECT_EQ(0, client.LoadCount());
    }
}

// DownloadToFile ---------------------------------------------------------------------------

namespace
{

// One log serves one download. The test sets keepFile, resume and renameTo before the call to
// steer the callback, and reads the other fields afterwards.
struct DownloadLog
{
    // Events are kept in order of arrival, so back() tells how the download ended.
    std::vector<int> events;
    int keepFile = 0;   // clear the delete flag in the failure event
    int resume = 0;     // answer to the resume question
    // The start value is no HTTP status, so a failure event that never came can't be mistaken for
    // one that reported a code.
    DWORD failureCode = 0xFFFFFFFF;
    unsigned long long length = 0;
    unsigned long long progress = 0;
    std::wstring disposition;
    std::wstring finalUrl;
    std::wstring renameTo;   // new destination from the disposition event
};

// The type behind data depends on the event, so each case must cast to the type that belongs to
// it. Decisions go back by writing through data, while the return value is 1 for each event.
int DownloadEvents(int event, void* data, void* userData)
{
    DownloadLog* log = static_cast<DownloadLog*>(userData);
    log->events.push_back(event);
    switch (event)
    {
    // The new name is written into the request's own destination string, so it takes effect only
    // if the client opens the file after this event. The rename test relies on that order.
    case DownloadDisposition:
    {
        DownloadHeaderEvent* header = static_cast<DownloadHeaderEvent*>(data);
        log->disposition = header->value;
        if (!log->renameTo.empty())
            header->destination->Assign(log->renameTo.c_str());
        break;
    }
    case DownloadResume:
        *static_cast<int*>(data) = log->resume;
        break;
    case DownloadFailed:
    {
        // The delete flag is touched only when the test wants to keep the file. Otherwise the
        // client's own choice stands, which the tests of failing downloads expect to be deletion.
        DownloadFailure* failure = static_cast<DownloadFailure*>(data);
        log->failureCode = failure->errorCode;
        if (log->keepFile)
            failure->deleteFile = 0;
        break;
    }
    case DownloadLength64:
        log->length = *static_cast<unsigned long long*>(data);
        break;
    case DownloadFinalUrl:
        log->finalUrl = static_cast<const wchar_t*>(data);
        break;
    // Each report overwrites the one before, so after the call this holds the last progress value,
    // which a complete download must bring up to the full length.
    case DownloadProgress64:
        log->progress = *static_cast<unsigned long long*>(data);
        break;
    default:
        break;
    }
    return 1;
}

// Bundles a request with the strings and the status it points to. The request holds addresses of
// this object's own members, so the object must outlive the call, and a copy would still point
// into the original.
struct Download
{
    WideString url;
    WideString agent{L"FolvaneTest"};
    WideString destination;
    DownloadRequest request = {};
    int status = 0;

    Download(const std::wstring& address, const std::wstring& file, DownloadLog* log)
        : url(address.c_str()), destination(file.c_str())
    {
        request.url = &url;
        request.agent = &agent;
        request.destination = &destination;
        // Callback and log are set together or not at all, so DownloadEvents can use its userData
        // without a null check.
        request.callback = log ? DownloadEvents : nullptr;
        request.userData = log;
        // With -1 the headers are taken as a null-terminated string. The resume test depends on
        // this, because it sets the headers pointer and leaves the length alone.
        request.headersLength = -1;
        request.statusOut = &status;
        request.timeoutMs = 10000;
    }
};

}   // namespace

TEST(HttpClientDownload, WholeBodyLandsInTheFile)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"download");
    const std::wstring file = folder + L"\\whole.bin";
    DownloadLog log;
    Download download(httptest::Url(Secure, L"/size?n=100000"), file, &log);
    HttpClient client;
    EXPECT_EQ(1, client.DownloadToFile(download.request));
    EXPECT_EQ(200, download.status);
    std::string bytes;
    ASSERT_TRUE(support::ReadFileBytes(file, bytes));
    EXPECT_EQ(100000u, bytes.size());
    EXPECT_TRUE(httptest::Pattern(0, 100000) == bytes);
    // The length is what the server announced and the progress is what arrived. Both must equal
    // the file size.
    EXPECT_EQ(100000u, log.length);
    EXPECT_EQ(100000u, log.progress);
    // No redirect takes place here, so the final URL must be the requested one.
    EXPECT_EQ(Narrow(httptest::Url(Secure, L"/size?n=100000")), Narrow(log.finalUrl));
    ASSERT_FALSE(log.events.empty());
    EXPECT_EQ(DownloadEnd, log.events.back());
    EXPECT_EQ(0, client.LoadCount());
    support::RemoveTree(folder);
}

TEST(HttpClientDownload, FailuresLeaveNoFile)
{
    REQUIRE_SERVER();
    struct Row
    {
        httptest::Listener listener;
        const wchar_t* path;
        int status;
    };
    // The result and the status are separate things: four rows fail although the status is 200. An
    // empty body is a failure for a download, whereas GetText accepts the same path with result 1.
    // The last row goes from HTTPS to plain HTTP and is refused as well.
    const Row rows[] = {
        {Plain, L"/status?code=404", 404},
        {Secure, L"/status?code=404", 404},
        {Plain, L"/empty", 200},
        {Plain, L"/short?n=5000&sent=3000", 200},
        {Secure, L"/short?n=50000&sent=20000", 200},
        {Secure, L"/redirect?to=http:/size%3Fn%3D3000", 200},
    };
    const std::wstring folder = support::MakeTestFolder(L"download");
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        // Each row runs with and without a callback, because removing the file must not depend on
        // somebody answering the failure event. Both runs use the same file name.
        for (int withCallback = 0; withCallback < 2; ++withCallback)
        {
            SCOPED_TRACE(testing::Message() << "row " << i << " " << row.path << " callback " << withCallback);
            const std::wstring file = folder + L"\\failed.bin";
            DownloadLog log;
            Download download(httptest::Url(row.listener, row.path), file, withCallback ? &log : nullptr);
            HttpClient client;
            EXPECT_EQ(0, client.DownloadToFile(download.request));
            EXPECT_EQ(row.status, download.status);
            EXPECT_FALSE(support::Exists(file));
            if (withCallback)
            {
                // Calling back() on an empty vector is undefined, so this check has to stop the
                // test first.
                ASSERT_FALSE(log.events.empty());
                EXPECT_EQ(DownloadFailed, log.events.back());
            }
        }
    }
    support::RemoveTree(folder);
}

TEST(HttpClientDownload, KeptPartialFileHoldsOnlyWhatArrived)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"download");
    const std::wstring file = folder + L"\\partial.bin";
    DownloadLog log;
    // This makes the callback clear deleteFile in the failure event, which is what keeps the
    // partial file on disk. The call still returns 0.
    log.keepFile = 1;
    Download download(httptest::Url(Plain, L"/short?n=50000&sent=30000"), file, &log);
    HttpClient client;
    EXPECT_EQ(0, client.DownloadToFile(download.request));
    // The announced 50000 bytes are reported even though just 30000 are sent, so a caller can't
    // take this event as proof of what the file holds.
    EXPECT_EQ(50000u, log.length);
    std::string bytes;
    ASSERT_TRUE(support::ReadFileBytes(file, bytes));
    // Never the reserved length with a zero tail.
    EXPECT_EQ(30000u, bytes.size());
    EXPECT_TRUE(httptest::Pattern(0, 30000) == bytes);
    support::RemoveTree(folder);
}

TEST(HttpClientDownload, ResumeAppendsOnlyAfterAPartialAnswer)
{
    REQUIRE_SERVER();
    struct Row
    {
        const wchar_t* path;
        int status;
    };
    // The range-aware path answers 206 from byte 1000; the other answers 200
    // with the whole body, which must start the file again.
    const Row rows[] = {{L"/range?n=5000", 206}, {L"/norange?n=5000", 200}};
    const std::wstring folder = support::MakeTestFolder(L"resume");
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.path);
        const std::wstring file = folder + L"\\resumed.bin";
        // The file is written anew for each row, since the row before left it at 5000 bytes.
        // Pattern(0, 1000) must equal the first 1000 bytes of Pattern(0, 5000) for the joined
        // result to match.
        ASSERT_TRUE(support::WriteFileBytes(file, httptest::Pattern(0, 1000)));
        DownloadLog log;
        log.resume = 1;
        Download download(httptest::Url(Plain, row.path), file, &log);
        // The offset must match the 1000 bytes already on disk. With status 206 the file grows by
        // 4000 to 5000 bytes. With 200 the whole 5000 arrive, and appending them would give 6000,
        // which the size check below catches.
        download.request.headers = L"Range: bytes=1000-\r\n";
        HttpClient client;
        EXPECT_EQ(1, client.DownloadToFile(download.request));
        EXPECT_EQ(row.status, download.status);
        std::string bytes;
        ASSERT_TRUE(support::ReadFileBytes(file, bytes));
        EXPECT_EQ(5000u, bytes.size());
        EXPECT_TRUE(httptest::Pattern(0, 5000) == bytes);
    }
    support::RemoveTree(folder);
}

TEST(HttpClientDownload, DispositionEventMayRenameTheDestination)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"disposition");
    DownloadLog log;
    log.renameTo = folder + L"\\renamed.bin";
    Download download(httptest::Url(Plain, L"/disposition?name=update.zip&n=300"), folder + L"\\first.bin", &log);
    HttpClient client;
    EXPECT_EQ(1, client.DownloadToFile(download.request));
    // The event passes the raw header value, so picking the file name out of it is left to the
    // callback.
    EXPECT_EQ("attachment; filename=\"update.zip\"", Narrow(log.disposition));
    // The first name must not appear even as an empty file, so nothing may be created before the
    // disposition event has been answered.
    EXPECT_FALSE(support::Exists(folder + L"\\first.bin"));
    std::string bytes;
    ASSERT_TRUE(support::ReadFileBytes(log.renameTo, bytes));
    EXPECT_TRUE(httptest::Pattern(0, 300) == bytes);
    support::RemoveTree(folder);
}

TEST(HttpClientDownload, StalledBodyHitsTheLimitAndCleansUp)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"stall");
    const std::wstring file = folder + L"\\stalled.bin";
    Download download(httptest::Url(Plain, L"/stallbody?n=100000&sent=4000&ms=40000"), file, nullptr);
    // Replaces the 10 s set by the constructor. It must happen before the call, and it leaves the
    // same wide gap to the 20 s bound and the 40 s stall as in the GetText test.
    download.request.timeoutMs = 1500;
    HttpClient client;
    DWORD start = GetTickCount();
    EXPECT_EQ(0, client.DownloadToFile(download.request));
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_FALSE(support::Exists(file));
    support::RemoveTree(folder);
}

TEST(HttpClientDownload, UnwritableDestinationReports999)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"unwritable");
    // The parent folder is never created, so opening the file fails while the HTTP exchange itself
    // succeeds.
    const std::wstring file = folder + L"\\no-such-folder\\file.bin";
    DownloadLog log;
    Download download(httptest::Url(Plain, L"/size?n=100"), file, &log);
    HttpClient client;
    EXPECT_EQ(0, client.DownloadToFile(download.request));
    // The status output and the failure event differ here: the first tells that the file failed,
    // the second still carries the server's 200. A caller that looks at one of them sees half of
    // the story.
    EXPECT_EQ(HttpClient::StatusFileFailed, download.status);
    EXPECT_EQ(200u, log.failureCode);   // the HTTP status of the answer
    EXPECT_FALSE(support::Exists(file));
    support::RemoveTree(folder);
}

// PostMultipart --------------------------------------------------------------------

namespace
{

// Holds the strings and outputs of one post to the echo path. The token made in the constructor
// goes into the path, and Received uses it to find the same request in the server's records.
struct Post
{
    WideString host{L"localhost"};
    WideString path;
    WideString agent{L"FolvaneTest"};
    WideString response;
    std::wstring token;
    int status = 0;

    explicit Post(const wchar_t* tag) : token(httptest::NewToken(tag)) { path.Assign((L"/echo?t=" + token).c_str()); }

    // A port of 0 stands for the TLS listener, whose number is known only at run time. Any other
    // value replaces it, which the test of a refused connection uses. The scheme stays HTTPS
    // either way.
    int Send(HttpClient& client, const wchar_t* user = nullptr, const wchar_t* password = nullptr,
             const wchar_t* extraHeaders = nullptr, int closeForm = 1, HttpEventCallback callback = nullptr,
             void* userData = nullptr, unsigned short port = 0)
    {
        return client.PostMultipart(&host, &path, &agent, &response, nullptr, 0, user, password, nullptr, nullptr,
                                    port ? port : httptest::Port(Secure), ServiceHttps, nullptr, callback, userData,
                                    &status, 0, 0, nullptr, 10000, extraHeaders, closeForm);
    }

    // False means either that no request with this token was recorded or that it couldn't be
    // parsed. The second step is skipped when the first fails.
    bool Received(httptest::Request& request)
    {
        std::string raw;
        return httptest::Recorded(token, raw) && httptest::Parse(raw, request);
    }
};

// TextPart("B", "a", "r") gives "--B", the disposition line with name="a", an empty line and "r",
// each ended by CRLF. Parts can be joined directly, since the last CRLF puts the next delimiter on
// its own line. The value is a C string and ends at its first zero byte, so the file test builds
// its part by hand.
std::string TextPart(const std::string& boundary, const char* name, const char* value)
{
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}

// userData must point to an int here, unlike in DownloadEvents, which expects a log.
int CountingEvents(int, void*, void* userData)
{
    ++*static_cast<int*>(userData);
    return 1;
}

}   // namespace

TEST(HttpClientPost, SendsExactlyThePartsAndTheClosingBoundary)
{
    REQUIRE_SERVER();
    const std::string expected = TextPart(DefaultBoundary, "a", "r") + TextPart(DefaultBoundary, "p", "x")
        + std::string("--") + DefaultBoundary + "--\r\n";
    // Without a callback the parts go out whole; with one, in counted chunks.
    for (int withCallback = 0; withCallback < 2; ++withCallback)
    {
        SCOPED_TRACE(withCallback ? "with callback" : "without callback");
        HttpClient client;
        // The form belongs to the client and is used up by the post, so both parts are added again
        // for each pass.
        ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
        ASSERT_EQ(1, client.AddFormField(L"p", L"x"));
        Post post(L"post");
        int events = 0;
        EXPECT_EQ(1, post.Send(client, nullptr, nullptr, nullptr, 1, withCallback ? CountingEvents : nullptr, &events));
        EXPECT_EQ(200, post.status);
        EXPECT_EQ("ok", Bytes(post.response));
        EXPECT_EQ(nullptr, client.FormParts());

        httptest::Request request;
        ASSERT_TRUE(post.Received(request));
        // Position 0 means that the request line begins with this text. The token that follows
        // differs from post to post.
        EXPECT_EQ(0u, request.requestLine.find("POST /echo?t="));
        EXPECT_TRUE(expected == request.body) << request.body;
        // The count is checked as well as the value, because a header sent twice would otherwise
        // go unnoticed. The length must cover the closing boundary too, not just the parts.
        std::vector<std::string> lengths = request.Values("Content-Length");
        ASSERT_EQ(1u, lengths.size());
        EXPECT_EQ(std::to_string(expected.size()), lengths[0]);
        std::vector<std::string> types = request.Values("Content-Type");
        ASSERT_EQ(1u, types.size());
        EXPECT_EQ(std::string("multipart/form-data; boundary=") + DefaultBoundary, types[0]);
        EXPECT_TRUE(request.Values("Authorization").empty());
        if (withCallback)
            EXPECT_GT(events, 0);
    }
}

TEST(HttpClientPost, BasicAuthorizationOnlyWithUserAndPassword)
{
    REQUIRE_SERVER();
    struct Row
    {
        const wchar_t* user;
        const wchar_t* password;
        const char* authorization;   // null: none expected
    };
    // The header is the Base64 form of user, colon and password. "u:p" is three bytes and becomes
    // "dTpw" without padding. "Aladdin:open sesame" is 19 bytes, one more than a multiple of
    // three, so it ends in two equals signs. With either half missing the post still succeeds,
    // just without the header.
    const Row rows[] = {
        {L"u", L"p", "Basic dTpw"},
        {L"Aladdin", L"open sesame", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
        {L"u", nullptr, nullptr},
        {nullptr, L"p", nullptr},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        SCOPED_TRACE(testing::Message() << "row " << i);
        HttpClient client;
        ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
        Post post(L"auth");
        EXPECT_EQ(1, post.Send(client, rows[i].user, rows[i].password));
        httptest::Request request;
        ASSERT_TRUE(post.Received(request));
        std::vector<std::string> values = request.Values("Authorization");
        if (rows[i].authorization)
        {
            ASSERT_EQ(1u, values.size());
            EXPECT_EQ(rows[i].authorization, values[0]);
        }
        else
        {
            EXPECT_TRUE(values.empty());
        }
        EXPECT_EQ(1u, request.Values("Content-Type").size());
    }
}

TEST(HttpClientPost, CallersContentTypeReplacesTheOwn)
{
    REQUIRE_SERVER();
    HttpClient client;
    ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
    Post post(L"type");
    // The second header has no CRLF at its end and must still arrive complete. The default type
    // has to give way: a second Content-Type beside the caller's would fail the count below.
    EXPECT_EQ(1, post.Send(client, nullptr, nullptr, L"Content-Type: text/plain\r\nX-Folvane: 1"));
    httptest::Request request;
    ASSERT_TRUE(post.Received(request));
    std::vector<std::string> types = request.Values("Content-Type");
    ASSERT_EQ(1u, types.size());
    EXPECT_EQ("text/plain", types[0]);
    std::vector<std::string> extra = request.Values("X-Folvane");
    ASSERT_EQ(1u, extra.size());
    EXPECT_EQ("1", extra[0]);
}

TEST(HttpClientPost, FileFieldCarriesTheFileBytes)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"postfile");
    const std::wstring file = folder + L"\\report.dmp";
    const std::string content = httptest::Pattern(7, 150000);
    ASSERT_TRUE(support::WriteFileBytes(file, content));
    HttpClient client;
    ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
    ASSERT_EQ(1, client.AddFormFile(L"dump", file.c_str()));
    Post post(L"file");
    EXPECT_EQ(1, post.Send(client));
    httptest::Request request;
    ASSERT_TRUE(post.Received(request));
    // The file name in the part is the last path component, so the local folder isn't sent. After
    // the content comes a CRLF that belongs to the delimiter and not to the file.
    const std::string expected = TextPart(DefaultBoundary, "a", "r") + "--" + DefaultBoundary
        + "\r\nContent-Disposition: form-data; name=\"dump\"; filename=\"report.dmp\"\r\n"
          "Content-Type: application/octet-stream\r\n\r\n"
        + content + "\r\n--" + DefaultBoundary + "--\r\n";
    EXPECT_EQ(expected.size(), request.body.size());
    EXPECT_TRUE(expected == request.body);
    std::vector<std::string> lengths = request.Values("Content-Length");
    ASSERT_EQ(1u, lengths.size());
    EXPECT_EQ(std::to_string(expected.size()), lengths[0]);
    support::RemoveTree(folder);
}

TEST(HttpClientPost, TextHoldingTheBoundaryGetsAnotherBoundary)
{
    REQUIRE_SERVER();
    // With the usual boundary a receiver would take the middle of this text as the end of the form
    // and lose " after".
    const std::string tricky = std::string("before --") + DefaultBoundary + "-- after";
    HttpClient client;
    ASSERT_EQ(1, client.AddFormField(L"a", std::wstring(tricky.begin(), tricky.end()).c_str()));
    Post post(L"boundary");
    EXPECT_EQ(1, post.Send(client));
    httptest::Request request;
    ASSERT_TRUE(post.Received(request));
    std::vector<std::string> types = request.Values("Content-Type");
    ASSERT_EQ(1u, types.size());
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(0u, types[0].find(prefix));
    // The new boundary isn't known in advance, so it is read from the header and the expected body
    // is built with it. Header and body must therefore agree.
    const std::string boundary = types[0].substr(prefix.size());
    EXPECT_NE(DefaultBoundary, boundary);
    EXPECT_EQ(std::string::npos, tricky.find(boundary));
    EXPECT_TRUE(TextPart(boundary, "a", tricky.c_str()) + "--" + boundary + "--\r\n" == request.body) << request.body;
    // The next form starts with the usual boundary again.
    EXPECT_STREQ(L"-----------------------------1234567890123", client.Boundary());
}

TEST(HttpClientPost, FormIsEmptyAfterEveryOperation)
{
    REQUIRE_SERVER();
    HttpClient client;
    // Nothing to send: 0, and nothing reaches the server.
    Post empty(L"empty");
    // The form has no parts and closeForm is 0, so there isn't even a closing boundary to send.
    EXPECT_EQ(0, empty.Send(client, nullptr, nullptr, nullptr, 0));
    std::string raw;
    EXPECT_FALSE(httptest::Recorded(empty.token, raw, 500));

    // An unknown kind adds nothing.
    EXPECT_EQ(0, client.AddFormPart(L"a", L"r", 4));
    EXPECT_EQ(nullptr, client.FormParts());

    // A post that cannot connect.
    ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
    Post refused(L"refused");
    // Port 1 stands in for a port where nothing listens. The form must be emptied although no byte
    // of it went out, so a caller has to add the parts again before another try.
    EXPECT_EQ(0, refused.Send(client, nullptr, nullptr, nullptr, 1, nullptr, nullptr, 1));
    EXPECT_EQ(nullptr, client.FormParts());

    // Other operations empty a pending form too.
    ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
    WideString response;
    // GetText doesn't send the form but still discards it, after success here and after a 404
    // below. Fields must therefore be added right before their post, with no other request
    // between.
    EXPECT_EQ(1, GetText(client, httptest::Url(Plain, L"/body?hex=41"), response));
    EXPECT_EQ(nullptr, client.FormParts());

    ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
    EXPECT_EQ(0, GetText(client, httptest::Url(Plain, L"/status?code=404"), response));
    EXPECT_EQ(nullptr, client.FormParts());

    // A missing file adds no content part and reports 0.
    EXPECT_EQ(0, client.AddFormFile(nullptr, L"C:\\folvane-no-such-file.bin"));
    EXPECT_EQ(nullptr, client.FormParts());
    EXPECT_EQ(0, client.LoadCount());
}

TEST(HttpClientPost, StalledServerHitsTheLimit)
{
    REQUIRE_SERVER();
    HttpClient client;
    ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
    WideString host(L"localhost"), path(L"/stall?ms=40000"), agent(L"FolvaneTest"), response;
    int status = 0;
    DWORD start = GetTickCount();
    // Called directly because Post::Send is tied to HTTPS and a 10 s limit, while this needs the
    // plain listener and 1.5 s.
    EXPECT_EQ(0,
              client.PostMultipart(&host, &path, &agent, &response, nullptr, 0, nullptr, nullptr, nullptr, nullptr,
                                   httptest::Port(Plain), ServiceHttp, nullptr, nullptr, nullptr, &status, 0, 0,
                                   nullptr, 1500, nullptr, 1));
    EXPECT_LT(GetTickCount() - start, 20000u);
    EXPECT_EQ(nullptr, client.FormParts());
    EXPECT_EQ(0, client.LoadCount());
}

// Proxy authentication -------------------------------------------------------------

namespace
{

// Answers every dialog that the process shows with OK, after filling its
// edit fields, the way a user who chooses to retry would.
class DialogAnswerer
{
public:
    // The thread is started in the body, after stop and answered have their values, because Run
    // uses both at once. The event is a manual-reset one, so once set it stays set for the next
    // wait.
    DialogAnswerer() : stop(CreateEventW(nullptr, TRUE, FALSE, nullptr)), answered(0)
    {
        thread = CreateThread(nullptr, 0, Run, this, 0, nullptr);
    }
    // The thread works on this object, so it is told to stop and waited for before the handles are
    // closed and the members go away.
    ~DialogAnswerer()
    {
        SetEvent(stop);
        WaitForSingleObject(thread, 10000);
        CloseHandle(thread);
        CloseHandle(stop);
    }
    LONG Answered() const { return answered; }

private:
    // An EnumWindows callback: FALSE ends the search at the first match and TRUE goes on. #32770
    // is the window class of standard dialogs. The process check keeps it from pressing OK in
    // another program's dialog.
    static BOOL CALLBACK FindDialog(HWND window, LPARAM found)
    {
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        wchar_t name[16] = L"";
        GetClassNameW(window, name, 16);
        if (process == GetCurrentProcessId() && IsWindowVisible(window) && lstrcmpW(name, L"#32770") == 0)
        {
            *reinterpret_cast<HWND*>(found) = window;
            return FALSE;
        }
        return TRUE;
    }
    // Each edit field gets the same text, so user name and password both become "tester", which
    // the expected credentials are built from. The window belongs to another thread, and the
    // timeout keeps this one from hanging if that thread doesn't respond.
    static BOOL CALLBACK FillEdit(HWND window, LPARAM)
    {
        wchar_t name[16] = L"";
        GetClassNameW(window, name, 16);
        if (lstrcmpiW(name, L"Edit") == 0)
            SendMessageTimeoutW(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"tester"), SMTO_NORMAL, 2000, nullptr);
        return TRUE;
    }
    static DWORD WINAPI Run(void* parameter)
    {
        DialogAnswerer* self = static_cast<DialogAnswerer*>(parameter);
        // The wait is both the pause between searches and the stop signal: a timeout after 50 ms
        // means look again, and a set event ends the loop.
        while (WaitForSingleObject(self->stop, 50) == WAIT_TIMEOUT)
        {
            HWND dialog = nullptr;
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&dialog));
            if (!dialog)
                continue;
            EnumChildWindows(dialog, FillEdit, 0);
            // Posted rather than sent, so this thread doesn't wait while the dialog's owner
            // handles the click.
            PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
            InterlockedIncrement(&self->answered);
            // Waits up to 100 times 20 ms, or 2 s, for the dialog to vanish. Without it the next
            // round could find the same window still closing and count it twice.
            for (int i = 0; i < 100 && IsWindow(dialog); ++i)
                Sleep(20);
        }
        return 0;
    }

    HANDLE stop;
    HANDLE thread;
    volatile LONG answered;
};

// The requests recorded for `token`, in order.
std::vector<httptest::Request> AllRecorded(const std::wstring& token)
{
    std::vector<httptest::Request> requests;
    std::string all;
    wchar_t current[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, current);
    // The path is relative to the current directory, so the tests must run where the server keeps
    // its records. A missing file gives an empty list, which the callers' size checks then report.
    if (!support::ReadFileBytes(std::wstring(current) + L"\\http-server\\records\\" + token + L".all", all))
        return requests;
    // Each request starts on a line of its own with its verb.
    std::vector<size_t> starts;
    // In "GET /a", CRLF, CRLF, "POST /b" the starts are 0 and 10. A request is found only at the
    // beginning or after a line feed, so a body before it must end in one, as the multipart bodies
    // do. A body line starting with "GET " or "POST " would be split off as a request.
    for (size_t at = 0; at < all.size(); ++at)
        if ((at == 0 || all[at - 1] == '\n') && (all.compare(at, 4, "GET ") == 0 || all.compare(at, 5, "POST ") == 0))
            starts.push_back(at);
    for (size_t i = 0; i < starts.size(); ++i)
    {
        // A request reaches up to the start of the next one, and the last reaches to the end of
        // the file.
        size_t end = i + 1 < starts.size() ? starts[i + 1] : all.size();
        httptest::Request request;
        if (httptest::Parse(all.substr(starts[i], end - starts[i]), request))
            requests.push_back(request);
    }
    return requests;
}

}   // namespace

// Under Wine, InternetErrorDlg crashes on a 407 that did not come from a
// proxy, so these tests send through the tests' server acting as the proxy.
TEST(HttpClientProxyAuthentication, RetryResendsTheWholeMultipartBody)
{
    REQUIRE_SERVER();
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner);
    const std::string expected = TextPart(DefaultBoundary, "a", "r") + TextPart(DefaultBoundary, "p", "x")
        + std::string("--") + DefaultBoundary + "--\r\n";
    const std::wstring proxy = L"localhost:" + std::to_wstring(httptest::Port(Plain));
    // Each dialog costs Wine about 2 s without a window manager: one post, the
    // one with progress events, whose parts are written in counted chunks.
    for (int withCallback = 1; withCallback < 2; ++withCallback)
    {
        HttpClient client;
        ASSERT_EQ(1, client.AddFormField(L"a", L"r"));
        ASSERT_EQ(1, client.AddFormField(L"p", L"x"));
        const std::wstring token = httptest::NewToken(L"proxy");
        WideString host(L"localhost"), path((L"/proxyauth?t=" + token).c_str()), agent(L"FolvaneTest"), response;
        int status = 0;
        LONG answered = 0;
        int result = -1;
        {
            // The answerer must be running before the call, because PostMultipart blocks while its
            // dialog is open. The inner scope ends the thread before the checks, and the count is
            // copied out while the object still exists.
            DialogAnswerer answerer;
            int events = 0;
            // No user or password is passed, so credentials can come only from the dialog, which
            // gets the owner window passed here.
            result = client.PostMultipart(&host, &path, &agent, &response, owner, 0, nullptr, nullptr, nullptr, nullptr,
                                          httptest::Port(Plain), ServiceHttp, nullptr,
                                          withCallback ? CountingEvents : nullptr, &events, &status, 0, 0,
                                          proxy.c_str(), 10000, nullptr, 1);
            answered = answerer.Answered();
        }
        EXPECT_EQ(nullptr, client.FormParts());
        EXPECT_EQ(1, answered);
        std::vector<httptest::Request> requests = AllRecorded(token);
        // One request is refused and one is sent after the dialog. Both must carry the full body
        // and the right length, so the form has to survive the first attempt and be dropped only
        // when the operation is over.
        ASSERT_EQ(2u, requests.size());
        for (size_t i = 0; i < requests.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << "request " << i);
            EXPECT_TRUE(expected == requests[i].body) << requests[i].body;
            std::vector<std::string> lengths = requests[i].Values("Content-Length");
            ASSERT_EQ(1u, lengths.size());
            EXPECT_EQ(std::to_string(expected.size()), lengths[0]);
        }
        EXPECT_TRUE(requests[0].Values("Proxy-Authorization").empty());
        // Wine's WinINet sends the credentials of the dialog only on requests
        // that it repeats itself, never on a new HttpSendRequestExW; Windows
        // sends them, and the proxy then lets the post through.
        if (!support::RunningOnWine())
        {
            EXPECT_EQ(1, result);
            EXPECT_EQ(200, status);
            EXPECT_EQ("ok", Bytes(response));
            std::vector<std::string> credentials = requests[1].Values("Proxy-Authorization");
            ASSERT_EQ(1u, credentials.size());
            EXPECT_EQ("Basic dGVzdGVyOnRlc3Rlcg==", credentials[0]);   // tester:tester
        }
    }
    DestroyWindow(owner);
}

TEST(HttpClientProxyAuthentication, GetTextAsksOnceAndGivesUpAfterTheSecondRefusal)
{
    REQUIRE_SERVER();
    HWND owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 200, 100, nullptr,
                                 nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, owner);
    // GetText has no parameter for an owner window, so the test brings its own window to the
    // front. Where the system doesn't allow that, the test is skipped instead of failing.
    SetForegroundWindow(owner);
    if (GetForegroundWindow() != owner)
        GTEST_SKIP() << "no foreground window to own the dialog";
    const std::wstring proxy = L"localhost:" + std::to_wstring(httptest::Port(Plain));
    struct Row
    {
        const wchar_t* query;
        int result;
        const char* body;
    };
    // The first row is let through after the dialog. In the second the proxy keeps refusing, so
    // the call must end with 0 and an empty response rather than ask again.
    const Row rows[] = {{L"", 1, "ok"}, {L"&always=1", 0, ""}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.query);
        const std::wstring token = httptest::NewToken(L"proxytext");
        // The row's text is added behind the token, so "&always=1" becomes a parameter of its own
        // and the token stays the same as the record's name.
        WideString url((httptest::Url(Plain, L"/proxyauth?t=" + token) + row.query).c_str());
        WideString agent(L"FolvaneTest");
        HttpClient client;
        WideString response;
        LONG answered = 0;
        int result = -1;
        {
            DialogAnswerer answerer;
            result = client.GetText(url, agent, response, 0, proxy.c_str(), nullptr, nullptr, 10000);
            answered = answerer.Answered();
        }
        EXPECT_EQ(row.result, result);
        EXPECT_EQ(row.body, Bytes(response));
        // One question only, also when the proxy refuses the answer.
        EXPECT_EQ(1, answered);
        std::vector<httptest::Request> requests = AllRecorded(token);
        // At least two, not exactly two, since WinINet may repeat a request by itself during the
        // handshake. Only the first and the last are examined: one without credentials, the other
        // with them.
        ASSERT_GE(requests.size(), 2u);
        EXPECT_TRUE(requests.front().Values("Proxy-Authorization").empty());
        std::vector<std::string> credentials = requests.back().Values("Proxy-Authorization");
        ASSERT_EQ(1u, credentials.size());
        EXPECT_EQ("Basic dGVzdGVyOnRlc3Rlcg==", credentials[0]);   // tester:tester
    }
    DestroyWindow(owner);
}
