// What the HTTP client lets onto the wire and how long it may take: the
// redirect and cookie policies as the tests' server sees them, the deadline
// of a whole operation, and a download refused before it writes anything.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "foundation/WideString.h"
#include "net/HttpClient.h"
#include "support/HttpTestServer.h"
#include "support/TestSupport.h"

using httptest::Plain;
using httptest::Secure;

namespace
{

// FAIL returns from the function it stands in, so this belongs directly in a test body; inside a
// helper it would leave only the helper and the test would go on. The caller's semicolon ends the
// statement.
#define REQUIRE_SERVER()                                                                                               \
    if (!httptest::Available())                                                                                        \
    FAIL() << "the tests' web server is not running (ctest fixture http.setup)"

// Passes the length explicitly, so the string is not cut at a zero byte in the body.
std::string Bytes(WideString& text)
{
    return std::string(text.ToNarrow(1), static_cast<size_t>(text.Length()));
}

// How many requests the server recorded for `token` (each starts with its verb).
int RequestCount(const std::wstring& token)
{
    // The records are looked up below the current directory, so the tests have to run in the
    // directory that holds http-server.
    wchar_t current[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, current);
    std::string all;
    if (!support::ReadFileBytes(std::wstring(current) + L"\\http-server\\records\\" + token + L".all", all))
        return 0;
    // A verb counts only at the start of the file or right after a line feed, so a "GET " in the
    // middle of a line is not taken for a request. A missing file gave 0 above, which is what the
    // refused redirects expect.
    int count = 0;
    for (size_t at = 0; at < all.size(); ++at)
        if ((at == 0 || all[at - 1] == '\n') && (all.compare(at, 4, "GET ") == 0 || all.compare(at, 5, "POST ") == 0))
            ++count;
    return count;
}

// The Cookie headers of the last request recorded for `token`.
std::vector<std::string> CookiesSent(const std::wstring& token)
{
    // Without a record the result is one entry that is no cookie, not an empty list. Tests for "no
    // cookies" check for an empty list, and would otherwise pass when the request never arrived.
    std::string raw;
    httptest::Request request;
    if (!httptest::Recorded(token, raw) || !httptest::Parse(raw, request))
        return {std::string("no request recorded")};
    return request.Values("Cookie");
}

// Query values inside a "to" address are escaped once.
std::wstring Escaped(const std::wstring& text)
{
    // "/echo?t=x" becomes "/echo%3Ft%3Dx". If an & stayed as it is, what follows it would become a
    // parameter of /redirect and not of the target. A percent sign is copied unchanged, so the
    // text must not be escaped already.
    std::wstring out;
    for (wchar_t c : text)
    {
        if (c == L'?')
            out += L"%3F";
        else if (c == L'=')
            out += L"%3D";
        else if (c == L'&')
            out += L"%26";
        else if (c == L':')
            out += L"%3A";
        else
            out += c;
    }
    return out;
}

struct Events
{
    int cookies = 1;   // the answer to the cookie question
};

// Callback of the posts: the cookie question gets the answer stored in Events, every other event
// gets 1.
int Answer(int event, void*, void* userData)
{
    const Events* events = static_cast<const Events*>(userData);
    return event == RequestCookies ? events->cookies : 1;
}

// The same for GetText, which asks about cookies with an event of its own.
int TextAnswer(int event, void*, void* userData)
{
    const Events* events = static_cast<const Events*>(userData);
    return event == TextCookies ? events->cookies : 1;
}

// Sends a form with one field and returns the client's result. A field that could not be added
// gives -1, which no test expects, so a failed setup is not mistaken for a refused request.
int Post(HttpClient& client, httptest::Listener listener, const std::wstring& path, unsigned int redirects, int cookies,
         int* status, unsigned int deadlineMs = 0, int timeoutMs = 10000)
{
    WideString host(L"localhost"), where(path.c_str()), agent(L"FolvaneTest"), response;
    if (!client.AddFormField(L"a", L"r"))
        return -1;
    // The request holds only pointers to this and the other locals, which is fine as long as
    // PostMultipart is done with them when it returns.
    Events events;
    events.cookies = cookies;
    PostRequest post = {};
    post.host = &host;
    post.path = &where;
    post.agent = &agent;
    post.response = &response;
    post.port = httptest::Port(listener);
    // Every listener except Plain is addressed over HTTPS.
    post.service = listener == Plain ? ServiceHttp : ServiceHttps;
    post.callback = Answer;
    post.userData = &events;
    post.statusOut = status;
    post.timeoutMs = timeoutMs;
    // The tests rely on the form being gone after the call: one checks FormParts, and others post
    // twice with the same client, adding the field each time.
    post.closeForm = 1;
    post.redirects = redirects;
    post.deadlineMs = deadlineMs;
    return client.PostMultipart(post);
}

int Get(HttpClient& client, const std::wstring& url, WideString& response, unsigned int redirects, int cookies = 0,
        unsigned int deadlineMs = 0, int timeoutMs = 10000)
{
    WideString address(url.c_str()), agent(L"FolvaneTest");
    Events events;
    events.cookies = cookies;
    // The braces fill the request by position, so the values have to stay in the order of its
    // members.
    return client.GetText(
        {&address, &agent, &response, 0, nullptr, TextAnswer, &events, timeoutMs, redirects, deadlineMs});
}

}   // namespace

// Redirects ----------------------------------------------------------------------------

TEST(HttpRedirects, RefusedPostSendsNoSecondRequest)
{
    REQUIRE_SERVER();
    struct Row
    {
        int code;
        bool plainTarget;   // the redirect points to plain HTTP
        unsigned int redirects;
        int result;
        int followed;   // requests the target received
    };
    const Row rows[] = {
        {302, true, RedirectsRefuse, 0, 0},
        {307, true, RedirectsRefuse, 0, 0},
        {307, false, RedirectsRefuse, 0, 0},
        {302, false, RedirectsRefuse, 0, 0},
        // What the policy prevents: WinINet left alone repeats the post.
        {307, false, RedirectsFollow, 1, 1},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(testing::Message() << "row " << i << ": " << row.code);
        // The redirecting address and its target get separate tokens, new for each row, so the
        // requests to each can be counted apart.
        const std::wstring first = httptest::NewToken(L"redirected");
        const std::wstring target = httptest::NewToken(L"target");
        const std::wstring to =
            row.plainTarget ? L"http:/echo?t=" + target : httptest::Url(Secure, L"/echo?t=" + target);
        HttpClient client;
        int status = 0;
        EXPECT_EQ(row.result,
                  Post(client, Secure,
                       L"/redirect?code=" + std::to_wstring(row.code) + L"&t=" + first + L"&to=" + Escaped(to),
                       row.redirects, 1, &status));
        // A refused redirect still reports its own status, such as 302, so the caller can tell it
        // from a connection that failed.
        if (row.redirects == RedirectsRefuse)
            EXPECT_EQ(row.code, status);
        std::string raw;
        httptest::Recorded(first, raw);
        EXPECT_EQ(1, RequestCount(first));
        // A request that must not come can only be waited out: the pause gives an unwanted one 300
        // ms to show up before the count expects 0.
        if (row.followed)
            httptest::Recorded(target, raw);
        else
            Sleep(300);
        EXPECT_EQ(row.followed, RequestCount(target));
        // The form is released whether the redirect was refused or followed.
        EXPECT_EQ(nullptr, client.FormParts());
    }
}

TEST(HttpRedirects, TextAndDownloadFollowOnlyTheirPolicy)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"redirects");
    struct Row
    {
        httptest::Listener listener;
        const wchar_t* to;   // the token is appended
        unsigned int redirects;
        int result;
    };
    // Each row runs twice, as text and as a download, with the same expected result. That result
    // is also the number of requests the target must have seen, 1 or 0.
    const Row rows[] = {
        {Plain, L"/body?hex=4F4B&t=", RedirectsSameOrigin, 1},
        {Secure, L"/body?hex=4F4B&t=", RedirectsSameOrigin, 1},
        {Plain, L"other:/body?hex=4F4B&t=", RedirectsSameOrigin, 0},
        {Secure, L"http:/body?hex=4F4B&t=", RedirectsSameOrigin, 0},
        // Another port of the same host is another service.
        {Secure, L"site:/body?hex=4F4B&t=", RedirectsSameOrigin, 0},
        {Secure, L"cdn:/body?hex=4F4B&t=", RedirectsSameOrigin, 0},
        // A download's redirects may go to another HTTPS host, never to HTTP.
        {Secure, L"cdn:/body?hex=4F4B&t=", RedirectsSecure, 1},
        {Secure, L"site:/body?hex=4F4B&t=", RedirectsSecure, 1},
        {Secure, L"http:/body?hex=4F4B&t=", RedirectsSecure, 0},
        {Plain, L"http:/body?hex=4F4B&t=", RedirectsSecure, 0},
        {Plain, L"/body?hex=4F4B&t=", RedirectsRefuse, 0},
        // What the policy prevents: WinINet left alone asks the other host
        // and the other port.
        {Plain, L"other:/body?hex=4F4B&t=", RedirectsFollow, 1},
        {Secure, L"site:/body?hex=4F4B&t=", RedirectsFollow, 1},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        for (int download = 0; download < 2; ++download)
        {
            SCOPED_TRACE(testing::Message() << "row " << i << (download ? " download" : " text"));
            const std::wstring token = httptest::NewToken(L"hop");
            // The token is part of the target address only, so the count below covers the target
            // and not the redirect itself.
            const std::wstring url = httptest::Url(row.listener, L"/redirect?code=307&to=" + Escaped(row.to + token));
            HttpClient client;
            const std::wstring file = folder + L"\\hop.bin";
            if (download)
            {
                WideString address(url.c_str()), agent(L"FolvaneTest"), destination(file.c_str());
                DownloadRequest request = {};
                request.url = &address;
                request.agent = &agent;
                request.destination = &destination;
                request.headersLength = -1;
                request.timeoutMs = 10000;
                request.redirects = row.redirects;
                EXPECT_EQ(row.result, client.DownloadToFile(request));
                // The file must exist exactly when the download succeeded. All rows use the same
                // file name, so it is deleted afterwards; a file left from a successful row would
                // make the next refused one fail.
                EXPECT_EQ(row.result == 1, support::Exists(file));
                DeleteFileW(file.c_str());
            }
            else
            {
                WideString response;
                EXPECT_EQ(row.result, Get(client, url, response, row.redirects));
                // The target sends the bytes 4F 4B, which are "OK". The comparison shows that the
                // text came from the target, and that a refused redirect leaves the response
                // empty.
                EXPECT_EQ(row.result ? "OK" : "", Bytes(response));
            }
            std::string raw;
            if (row.result)
                httptest::Recorded(token, raw);
            else
                Sleep(300);
            EXPECT_EQ(row.result, RequestCount(token));
        }
    }
    support::RemoveTree(folder);
}

// Cookies ---------------------------------------------------------------------------------

TEST(HttpCookies, RefusedCookiesAreNeitherSentNorKept)
{
    REQUIRE_SERVER();
    // Cookies of names of this run only, for the whole server.
    const std::string kept = "kept" + std::to_string(GetCurrentProcessId());
    const std::string refused = "refused" + std::to_string(GetCurrentProcessId());
    // True when a Cookie header of the recorded request holds the name with the value 1. A request
    // that was not recorded gives false.
    auto Sent = [](const std::wstring& token, const std::string& name)
    {
        for (const std::string& header : CookiesSent(token))
            if (header.find(name + "=1") != std::string::npos)
                return true;
        return false;
    };
    const std::wstring keptName(kept.begin(), kept.end());
    const std::wstring refusedName(refused.begin(), refused.end());
    int status = 0;
    // Allowed: the cookie set by one answer goes with the next request.
    {
        HttpClient client;
        // The control for the rest of the test: it shows that cookies work against this server at
        // all. ASSERT ends the test here if not, since the refusals below would then prove
        // nothing.
        ASSERT_EQ(1, Post(client, Secure, L"/setcookie?name=" + keptName, RedirectsRefuse, 1, &status));
        const std::wstring token = httptest::NewToken(L"allowed");
        ASSERT_EQ(1, Post(client, Secure, L"/echo?t=" + token, RedirectsRefuse, 1, &status));
        EXPECT_TRUE(Sent(token, kept)) << "the control cookie was not sent";
    }
    // Refused: the answer's cookie is not kept, and none is sent.
    {
        HttpClient client;
        ASSERT_EQ(1, Post(client, Secure, L"/setcookie?name=" + refusedName, RedirectsRefuse, 0, &status));
        const std::wstring posted = httptest::NewToken(L"refusedpost");
        ASSERT_EQ(1, Post(client, Secure, L"/echo?t=" + posted, RedirectsRefuse, 0, &status));
        // The cookie kept by the block above is stored by now, so an empty list means that it was
        // held back and not that there was none.
        EXPECT_TRUE(CookiesSent(posted).empty());
        // Not even a request that allows cookies finds it stored.
        const std::wstring later = httptest::NewToken(L"later");
        ASSERT_EQ(1, Post(client, Secure, L"/echo?t=" + later, RedirectsRefuse, 1, &status));
        // A missing record would also make this false; the next line fails in that case. It finds
        // a cookie that another client object set, so the store is shared and the refused cookie
        // would have been visible here.
        EXPECT_FALSE(Sent(later, refused));
        EXPECT_TRUE(Sent(later, kept));
    }
    // The text operation refuses them unless asked.
    {
        HttpClient client;
        WideString response;
        const std::wstring token = httptest::NewToken(L"textdefault");
        // The kept cookie is still stored here as well, and the 0 is the answer to the text
        // operation's cookie question.
        ASSERT_EQ(1, Get(client, httptest::Url(Secure, L"/echo?t=" + token), response, RedirectsFollow, 0));
        EXPECT_TRUE(CookiesSent(token).empty());
    }
}

// Deadlines ------------------------------------------------------------------------------

namespace
{

// A body of 200,000 bytes at about 2,000 bytes a second: no step stalls, the
// whole takes 100 s.
const wchar_t Drip[] = L"/drip?n=200000&piece=100&ms=50";
// Much shorter than the 10 s timeout the operations are given. With a piece every 50 ms that
// timeout has no reason to strike, so only the deadline can end them this early.
const DWORD ShortDeadlineMs = 1500;
// Leaves a slow machine 6.5 s on top of the deadline, yet stays below the 10 s timeout and far
// below the 100 s of the whole body.
const DWORD GenerousEndMs = 8000;

}   // namespace

TEST(HttpDeadlines, EachOperationEndsAtItsDeadline)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"deadline");
    for (int operation = 0; operation < 3; ++operation)
    {
        SCOPED_TRACE(operation == 0 ? "text" : operation == 1 ? "download" : "post");
        HttpClient client;
        const std::wstring file = folder + L"\\drip.bin";
        const std::wstring token = httptest::NewToken(L"drip");
        const std::wstring drip = std::wstring(Drip) + L"&t=" + token;
        DWORD start = GetTickCount();
        // Starts at a value the check does not accept, so the 0 expected below has to come from
        // the operation.
        int result = -1;
        if (operation == 0)
        {
            WideString response;
            result = Get(client, httptest::Url(Plain, drip), response, RedirectsRefuse, 0, ShortDeadlineMs);
            // By the deadline about 3,000 bytes have arrived (1500 / 50 pieces of 100). They are
            // dropped, not handed over as if they were the whole text.
            EXPECT_EQ(0, response.Length());
        }
        else if (operation == 1)
        {
            WideString address(httptest::Url(Plain, drip).c_str()), agent(L"FolvaneTest"), destination(file.c_str());
            DownloadRequest request = {};
            request.url = &address;
            request.agent = &agent;
            request.destination = &destination;
            request.headersLength = -1;
            request.timeoutMs = 10000;
            request.deadlineMs = ShortDeadlineMs;
            result = client.DownloadToFile(request);
        }
        else
        {
            int status = 0;
            result = Post(client, Plain, drip, RedirectsRefuse, 0, &status, ShortDeadlineMs);
        }
        // Taken before the wait for the server below, which may add up to 2 s. The unsigned
        // difference stays right when the tick count wraps.
        const DWORD elapsed = GetTickCount() - start;
        // The connection ends with the operation, not when the body would
        // have: the server sees it end within 2 s.
        const std::wstring end = L"http-server\\records\\" + token + L".end";
        // Looks every 50 ms, at most 40 times, and stops as soon as the server has written its end
        // mark.
        DWORD waited = 0;
        while (!support::Exists(end) && waited < 2000)
        {
            Sleep(50);
            waited += 50;
        }
        EXPECT_TRUE(support::Exists(end)) << "the server still sends 2 s after the operation ended";
        EXPECT_EQ(0, result);
        EXPECT_LT(elapsed, GenerousEndMs) << "the operation outlived its deadline";
        // Matters for the download; the other two operations are given no file name.
        EXPECT_FALSE(support::Exists(file)) << "the partial download was left behind";
        EXPECT_EQ(0, client.LoadCount());
    }
    support::RemoveTree(folder);
}

TEST(HttpDeadlines, SlowButSteadyBodyWithinTheDeadlineArrivesWhole)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"steady");
    const std::wstring file = folder + L"\\steady.bin";
    // 3,000 bytes over about 0.6 s, each pause shorter than the step limit.
    WideString address(httptest::Url(Plain, L"/drip?n=3000&piece=500&ms=100").c_str()), agent(L"FolvaneTest"),
        destination(file.c_str());
    DownloadRequest request = {};
    request.url = &address;
    request.agent = &agent;
    request.destination = &destination;
    request.headersLength = -1;
    // Twenty times the 100 ms between two pieces, while the deadline is over thirty times the
    // whole 0.6 s. Neither limit should cut off a body that keeps coming.
    request.timeoutMs = 2000;
    request.deadlineMs = 20000;
    HttpClient client;
    EXPECT_EQ(1, client.DownloadToFile(request));
    std::string bytes;
    ASSERT_TRUE(support::ReadFileBytes(file, bytes));
    // Compares the content, not just the size. A plain true or false keeps 3,000 bytes out of the
    // failure message.
    EXPECT_TRUE(httptest::Pattern(0, 3000) == bytes);
    support::RemoveTree(folder);
}

// Announced lengths -----------------------------------------------------------------------

namespace
{

// Handed to WatchLength as user data: the test sets destination and limit before the download, the
// callback fills in the rest, and the test reads it afterwards. The -1 in existedAtLength means
// that no length was announced.
struct LengthWatch
{
    std::wstring destination;
    unsigned long long limit = 0;   // refuse an announced length above it; 0: allow all
    int existedAtLength = -1;       // whether the destination existed when the length was announced
    int progressEvents = 0;
    int opened = 0;                       // the resume question comes right before the file is opened
    unsigned long long largestFile = 0;   // the file's size at the progress events
    unsigned long long lastTotal = 0;
    int grownAhead = 0;   // the file was ever larger than what had arrived
};

// Answers 0 only to refuse an announced length above the limit; every other event gets 1, and the
// callback just notes what it sees.
int WatchLength(int event, void* data, void* userData)
{
    LengthWatch* watch = static_cast<LengthWatch*>(userData);
    if (event == DownloadLength64)
    {
        watch->existedAtLength = support::Exists(watch->destination) ? 1 : 0;
        // With a limit of 1,048,576 an announced 3,000,000 gives 0. A length equal to the limit is
        // still accepted.
        return watch->limit == 0 || *static_cast<unsigned long long*>(data) <= watch->limit;
    }
    if (event == DownloadResume)
        watch->opened = 1;
    if (event == DownloadProgress64)
    {
        ++watch->progressEvents;
        WIN32_FILE_ATTRIBUTE_DATA attributes = {};
        // Asks for the size by name without opening the file, which the client has open at this
        // moment. If that fails, the event is counted but nothing is compared.
        if (GetFileAttributesExW(watch->destination.c_str(), GetFileExInfoStandard, &attributes))
        {
            // Both halves are needed: 40 GiB is exactly 10 times 2^32, so a file set to the
            // announced size at once would have a low half of 0 and look empty.
            unsigned long long size =
                (static_cast<unsigned long long>(attributes.nFileSizeHigh) << 32) | attributes.nFileSizeLow;
            watch->lastTotal = *static_cast<unsigned long long*>(data);
            if (size > watch->lastTotal)
                watch->grownAhead = 1;
        }
    }
    return 1;
}

}   // namespace

TEST(HttpDownloadLength, LengthAboveTheLimitIsRefusedBeforeAnyFileExists)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"length");
    struct Row
    {
        const wchar_t* path;
        unsigned long long limit;
    };
    // A 40 GiB announcement with a few bytes behind it, and a real 3 MB body.
    const Row rows[] = {{L"/short?n=42949672960&sent=100", 64ull << 20}, {L"/size?n=3000000", 1ull << 20}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.path);
        // New for each row, because the counters only ever go up.
        LengthWatch watch;
        watch.destination = folder + L"\\refused.bin";
        watch.limit = row.limit;
        WideString address(httptest::Url(Plain, row.path).c_str()), agent(L"FolvaneTest"),
            destination(watch.destination.c_str());
        DownloadRequest request = {};
        request.url = &address;
        request.agent = &agent;
        request.destination = &destination;
        request.callback = WatchLength;
        request.userData = &watch;
        request.headersLength = -1;
        request.timeoutMs = 10000;
        HttpClient client;
        EXPECT_EQ(0, client.DownloadToFile(request));
        // Also proves that the length event came, since the field would still be -1 without it.
        // The two checks after it show that the refusal took effect before the file was opened and
        // before any data was reported.
        EXPECT_EQ(0, watch.existedAtLength);
        EXPECT_EQ(0, watch.opened);
        EXPECT_EQ(0, watch.progressEvents);
        EXPECT_FALSE(support::Exists(watch.destination));
    }
    support::RemoveTree(folder);
}

TEST(HttpDownloadLength, FileGrowsOnlyWithTheDataThatArrived)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"growth");
    // The limit stays 0, so the callback accepts the 40 GiB and the download goes on to write.
    LengthWatch watch;
    watch.destination = folder + L"\\grown.bin";
    // 40 GiB announced and allowed; 300,000 bytes arrive before the server closes.
    WideString address(httptest::Url(Plain, L"/short?n=42949672960&sent=300000").c_str()), agent(L"FolvaneTest"),
        destination(watch.destination.c_str());
    DownloadRequest request = {};
    request.url = &address;
    request.agent = &agent;
    request.destination = &destination;
    request.callback = WatchLength;
    request.userData = &watch;
    request.headersLength = -1;
    request.timeoutMs = 10000;
    HttpClient client;
    // Only 300,000 of the 42,949,672,960 announced bytes arrive, and a body that ends early is a
    // failure, not a short success.
    EXPECT_EQ(0, client.DownloadToFile(request));
    // Needed for the next check: without a progress event grownAhead would stay 0 and the check
    // would pass without having compared anything.
    EXPECT_GT(watch.progressEvents, 0);
    EXPECT_EQ(0, watch.grownAhead) << "the file was larger than the " << watch.lastTotal << " bytes that arrived";
    EXPECT_FALSE(support::Exists(watch.destination));
    support::RemoveTree(folder);
}

// Leftovers -----------------------------------------------------------------------------

namespace
{

// Passes the work from the parent test to the child process. The bar is a good separator because a
// Windows file name cannot contain one, and the address built below has none.
const wchar_t ChildVariable[] = L"FOLVANE_TEST_CHILD_DOWNLOAD";   // "URL|FILE"

}   // namespace

// Run only by the test below, in a process of its own that it ends midway.
TEST(HttpDownloadCleanup, DISABLED_ChildDownloadsUntilEnded)
{
    wchar_t value[2048] = L"";
    // The variable exists only while the parent starts the child, so running this test by itself
    // stops here.
    ASSERT_GT(GetEnvironmentVariableW(ChildVariable, value, 2048), 0u);
    std::wstring text(value);
    const size_t bar = text.find(L'|');
    ASSERT_NE(std::wstring::npos, bar);
    WideString address(text.substr(0, bar).c_str()), agent(L"FolvaneTest"), destination(text.substr(bar + 1).c_str());
    DownloadRequest request = {};
    request.url = &address;
    request.agent = &agent;
    request.destination = &destination;
    request.headersLength = -1;
    request.timeoutMs = 60000;
    HttpClient client;
    // The result is not checked: the parent is expected to end this process while the call is
    // still running.
    client.DownloadToFile(request);
}

TEST(HttpDownloadCleanup, ProcessEndedMidDownloadLeavesNoFile)
{
    REQUIRE_SERVER();
    const std::wstring folder = support::MakeTestFolder(L"ended");
    const std::wstring file = folder + L"\\partial.bin";
    const std::wstring token = httptest::NewToken(L"ended");
    // The server announces 200,000 bytes, sends 70,000 and then stalls for 60 s, so the child is
    // still inside the download when it is ended.
    const std::wstring url = httptest::Url(Plain, L"/stallbody?n=200000&sent=70000&ms=60000&t=" + token);
    // Set in this process because the child gets a copy of its environment. It must therefore
    // happen before CreateProcessW, and can be undone right after.
    ASSERT_TRUE(SetEnvironmentVariableW(ChildVariable, (url + L"|" + file).c_str()));
    wchar_t program[MAX_PATH] = L"";
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // Starts this same test program again. The filter picks only the disabled child test, and the
    // other switch is needed for it to run at all. The quotes keep a path with spaces in one
    // piece.
    std::wstring command = std::wstring(L"\"") + program
        + L"\" --gtest_also_run_disabled_tests --gtest_filter=HttpDownloadCleanup.DISABLED_*";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    // CreateProcessW may write into the command line, so it gets the string's own buffer and not a
    // constant.
    ASSERT_TRUE(CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
    SetEnvironmentVariableW(ChildVariable, nullptr);
    // The child is inside the download once the server saw its request and
    // the file was created (on Windows a file marked for deletion refuses
    // to be looked at: that counts as created too).
    std::string raw;
    EXPECT_TRUE(httptest::Recorded(token, raw, 20000));
    bool created = false;
    // Up to 200 looks 50 ms apart, so about 10 s. Without this wait the process could be ended
    // before there was a file, and the final check would pass for the wrong reason.
    for (int i = 0; i < 200 && !created; ++i)
    {
        created = GetFileAttributesW(file.c_str()) != INVALID_FILE_ATTRIBUTES || GetLastError() == ERROR_ACCESS_DENIED;
        if (!created)
            Sleep(50);
    }
    EXPECT_TRUE(created) << "the child never created its file";
    Sleep(500);
    // Ends the child without running its destructors or any other code of its own. The file can
    // therefore disappear only through something that works without the child's help.
    TerminateProcess(process.hProcess, 9);
    // TerminateProcess only starts the end of the process; its files are closed for certain once
    // the handle is signaled.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, 10000));
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // Allows up to about 5 s, 100 looks 50 ms apart, for the file to disappear after the process
    // has ended.
    bool gone = false;
    for (int i = 0; i < 100 && !gone; ++i)
    {
        gone = !support::Exists(file);
        if (!gone)
            Sleep(50);
    }
    EXPECT_TRUE(gone) << "the partial download outlived its process";
    support::RemoveTree(folder);
}
