/*
 * Gives the HTTP tests the server's ports, addresses and recorded requests, all found in the
 * http-server folder under the current directory. The first need of a port loads ports.txt into a
 * table that later calls reuse, so Url and Port work without an earlier call to Available. A test
 * typically puts a NewToken value in the address, polls for that token's record with Recorded, and
 * splits the bytes with Parse. Pattern and Letters compute expected bodies to compare with.
 */
#include "support/HttpTestServer.h"

#include <stdio.h>
#include <string.h>

#include "support/TestSupport.h"

namespace httptest
{

namespace
{

unsigned short ports[4];
bool loaded = false;
bool available = false;

std::wstring Folder()
{
    wchar_t current[MAX_PATH] = L"";
    GetCurrentDirectoryW(MAX_PATH, current);
    return std::wstring(current) + L"\\http-server";
}

}   // namespace

bool Available()
{
    if (loaded)
        return available;
    // Set before the read, so a failure is remembered too: a ports.txt that appears after the
    // first call is not noticed.
    loaded = true;
    std::string text;
    if (!support::ReadFileBytes(Folder() + L"\\ports.txt", text))
        return false;
    int found = 0;
    size_t start = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        char name[32] = "";
        unsigned int port = 0;
        // The width 31 leaves room for the terminator in name. Lines without both a word and a
        // number are skipped.
        if (sscanf(line.c_str(), "%31s %u", name, &port) == 2)
        {
            if (strcmp(name, "http") == 0)
                ports[Plain] = static_cast<unsigned short>(port), ++found;
            if (strcmp(name, "https") == 0)
                ports[Secure] = static_cast<unsigned short>(port), ++found;
            if (strcmp(name, "untrusted") == 0)
                ports[Untrusted] = static_cast<unsigned short>(port), ++found;
            // Not counted in found, so the server is available without a cdn line, and ports[Cdn]
            // then stays 0.
            if (strcmp(name, "cdn") == 0)
                ports[Cdn] = static_cast<unsigned short>(port);
        }
        start = end + 1;
    }
    available = found == 3;
    return available;
}

unsigned short Port(Listener listener)
{
    // Loads the table if needed. The result is ignored: a port that was not read is returned as 0.
    Available();
    return ports[listener];
}

std::wstring Url(Listener listener, const std::wstring& path)
{
    wchar_t prefix[64];
    swprintf(prefix, 64, L"%ls://%ls:%u", listener == Plain ? L"http" : L"https",
             listener == Cdn ? CdnHost : L"localhost", static_cast<unsigned int>(Port(listener)));
    return prefix + path;
}

std::wstring NewToken(const wchar_t* tag)
{
    static LONG serial = 0;
    wchar_t token[96];
    // The process id separates programs running at once and the serial separates calls within one:
    // tag "get" in process 312 gives "get-312-1". Recorded uses the token as a file name, so the
    // tag must suit one.
    swprintf(token, 96, L"%ls-%lu-%ld", tag, GetCurrentProcessId(), InterlockedIncrement(&serial));
    return token;
}

bool Recorded(const std::wstring& token, std::string& raw, DWORD waitMs)
{
    const std::wstring path = Folder() + L"\\records\\" + token + L".raw";
    DWORD waited = 0;
    for (;;)
    {
        // Reading comes before the time check, so a waitMs of 0 still makes one attempt.
        if (support::ReadFileBytes(path, raw))
            return true;
        if (waited >= waitMs)
            return false;
        Sleep(50);
        waited += 50;
    }
}

std::string Pattern(size_t start, size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>((start + i) % 251);
    return bytes;
}

std::string Letters(size_t count)
{
    std::string bytes(count, '\0');
    for (size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<char>('a' + i % 26);
    return bytes;
}

std::vector<std::string> Request::Values(const char* name) const
{
    std::vector<std::string> values;
    for (const auto& header : headers)
        if (_stricmp(header.first.c_str(), name) == 0)
            values.push_back(header.second);
    return values;
}

bool Parse(const std::string& raw, Request& request)
{
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos)
        return false;
    std::string head = raw.substr(0, end);
    request.body = raw.substr(end + 4);
    request.headers.clear();
    size_t start = 0;
    bool first = true;
    // With <=, an empty head still passes once and overwrites the old requestLine.
    while (start <= head.size())
    {
        size_t lineEnd = head.find("\r\n", start);
        if (lineEnd == std::string::npos)
            lineEnd = head.size();
        std::string line = head.substr(start, lineEnd - start);
        if (first)
        {
            request.requestLine = line;
            first = false;
        }
        else if (!line.empty())
        {
            size_t colon = line.find(':');
            std::string name = line.substr(0, colon);
            std::string value = colon == std::string::npos ? "" : line.substr(colon + 1);
            while (!value.empty() && value[0] == ' ')
                value.erase(0, 1);
            request.headers.emplace_back(name, value);
        }
        start = lineEnd + 2;
    }
    return true;
}

}   // namespace httptest
