// Addresses as the transport and the updater read them.
#include <gtest/gtest.h>

#include <string>

#include "net/Url.h"

namespace
{

// Keeps only the low byte of each character, which is enough for the ASCII rows it labels in
// failure traces; null gives an empty string.
std::string Narrow(const wchar_t* text)
{
    std::string out;
    for (; text && *text; ++text)
        out += static_cast<char>(*text);
    return out;
}

}   // namespace

TEST(Url, SecureAddressesAndTheirHosts)
{
    const struct
    {
        const wchar_t* url;
        bool secure;
        const wchar_t* host;
    } cases[] = {
        {L"https://localhost/x", true, L"localhost"},
        {L"HTTPS://www.brindlecote.com:8443/a?b=c", true, L"www.brindlecote.com"},
        {L"http://localhost/x", false, L"localhost"},
        {L"ftp://localhost/x", false, L"localhost"},
        {L"file:///C:/x.exe", false, L""},
        {L"https://", false, L""},
        {L"https://good.example@evil.example/x", false, L""},
        {L"\\\\server\\share\\x.exe", false, L""},
        {L" https://localhost/x", false, L""},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(Narrow(row.url));
        EXPECT_EQ(IsSecureUrl(row.url), row.secure ? 1 : 0);
        if (row.secure)
        {
            WideString host;
            // A failure here ends the whole test, because the comparison below needs a filled
            // host.
            ASSERT_EQ(UrlHost(row.url, host), 1);
            EXPECT_STREQ(host.Str(), row.host);
        }
    }
    // The prefix has 18 characters, so the address is MaxUrlLength + 18 long; it is otherwise well
    // formed, leaving its length as the reason for refusal.
    std::wstring longUrl = L"https://localhost/" + std::wstring(MaxUrlLength, L'a');
    EXPECT_EQ(0, IsSecureUrl(longUrl.c_str()));
}

TEST(Url, SameOriginIsTheSameSchemeHostAndPort)
{
    const struct
    {
        const wchar_t* url;
        const wchar_t* other;
        int same;
    } cases[] = {
        {L"https://localhost/a", L"HTTPS://LOCALHOST/b", 1},
        {L"https://localhost/a", L"https://localhost:443/b", 1},
        {L"http://localhost/a", L"http://localhost:80/b", 1},
        {L"https://localhost:8443/a", L"https://localhost:8443/b?c", 1},
        {L"https://localhost:8443/a", L"https://localhost:8444/a", 0},
        {L"https://localhost:8443/a", L"https://localhost/a", 0},
        {L"https://localhost/a", L"https://localhost:80/a", 0},
        {L"https://localhost/a", L"http://localhost/b", 0},
        {L"https://localhost/a", L"http://localhost:443/b", 0},
        {L"https://localhost/a", L"https://localhost:/a", 0},
        {L"https://localhost/a", L"https://localhost:443x/a", 0},
        {L"https://localhost/a", L"https://localhost:000443/a", 0},
        {L"https://localhost/a", L"https://localhost.evil.example/a", 0},
        {L"https://localhost/a", L"https://evil.example/localhost", 0},
        {L"https://localhost/a", L"https://localhost@evil.example/a", 0},
        {L"https://localhost/a", L"/b", 0},
        {L"ftp://localhost/a", L"ftp://localhost/a", 0},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(Narrow(row.other));
        EXPECT_EQ(row.same, IsSameOrigin(row.url, row.other));
        EXPECT_EQ(row.same, IsSameOrigin(row.other, row.url));
    }
}

// A path with one leading slash keeps the base's scheme, host and port but replaces its path and
// query: /b?c=d drops /a/b?q. A second slash or a backslash after the first is refused, as it
// could name another host. An http address resolves even from an https base, so success does not
// mean the result is secure.
TEST(Url, LocationsResolveAgainstTheirBase)
{
    const struct
    {
        const wchar_t* location;
        const wchar_t* resolved;   // null: refused
    } cases[] = {
        {L"/b?c=d", L"https://localhost:8443/b?c=d"},
        {L"https://other.example/x", L"https://other.example/x"},
        {L"http://localhost/x", L"http://localhost/x"},
        {L"//evil.example/x", nullptr},
        {L"/\\evil.example/x", nullptr},
        {L"b", nullptr},
        {L"javascript:x", nullptr},
        {L"", nullptr},
    };
    for (const auto& row : cases)
    {
        SCOPED_TRACE(Narrow(row.location));
        // Fresh for each row, so no earlier result can pass for this one.
        WideString out;
        EXPECT_EQ(row.resolved ? 1 : 0, ResolveLocation(L"https://localhost:8443/a/b?q", row.location, out));
        if (row.resolved)
            EXPECT_STREQ(row.resolved, out.Str());
    }
}
