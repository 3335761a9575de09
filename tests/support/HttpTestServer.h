// The tests' web server as the HTTP tests see it: its ports, the addresses
// of its paths, and the raw bytes of the requests it recorded. The server
// (tests/support/http-server.py) runs beside the test prefix and publishes
// its ports in the test run's folder, which is the tests' current folder.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace httptest
{

enum Listener
{
    Plain,
    Secure,
    Untrusted,
    Cdn   // HTTPS under a second name for loopback (CdnHost), with its own certificate
};

// The second host name of loopback that http-setup.sh gives a certificate.
const wchar_t CdnHost[] = L"127.0.0.1";

// Whether the server's ports could be read; the first call reads them.
bool Available();
// "http://localhost:PORT" + path (https for Secure and Untrusted, and
// https://CdnHost:PORT for Cdn).
std::wstring Url(Listener listener, const std::wstring& path);
unsigned short Port(Listener listener);
// A token no other request of this run uses, for the "t" query parameter.
std::wstring NewToken(const wchar_t* tag);
// The last request recorded for `token` (waits up to 5 s for it); false when
// none arrived.
bool Recorded(const std::wstring& token, std::string& raw, DWORD waitMs = 5000);
// Byte i of the server's body pattern is i % 251.
std::string Pattern(size_t start, size_t count);
// Byte i of the letters body is 'a' + i % 26.
std::string Letters(size_t count);

// A request split into its parts.
struct Request
{
    std::string requestLine;
    std::vector<std::pair<std::string, std::string>> headers;   // names as sent
    std::string body;
    // The values of every header named `name` (compared without case).
    std::vector<std::string> Values(const char* name) const;
};
bool Parse(const std::string& raw, Request& request);

}   // namespace httptest
