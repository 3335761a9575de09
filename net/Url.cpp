/*
 * Cuts addresses apart by plain text search, without decoding or normalising them. Authority finds
 * the span between "://" and the path, and the other functions build on that span to name a host,
 * compare two hosts or put a new path behind a server.
 */
#include "net/Url.h"

#include <wchar.h>

namespace
{
// The start of the authority (after "://") and its end.
int Authority(const wchar_t* url, const wchar_t** start, const wchar_t** end)
{
    if (!url)
        return 0;
    const wchar_t* from = wcsstr(url, L"://");
    if (!from)
        return 0;
    from += 3;
    const wchar_t* to = from;
    while (*to && *to != L'/' && *to != L'?' && *to != L'#' && *to != L'\\')
        ++to;
    *start = from;
    *end = to;
    return 1;
}
}   // namespace

int UrlHost(const wchar_t* url, WideString& out)
{
    out.Assign(L"");
    const wchar_t* start = nullptr;
    const wchar_t* end = nullptr;
    if (!Authority(url, &start, &end))
        return 0;
    for (const wchar_t* p = start; p < end; ++p)
        if (*p == L'@')
            return 0;
    const wchar_t* port = end;
    for (const wchar_t* p = start; p < end; ++p)
        if (*p == L':')
        {
            port = p;
            break;
        }
    return out.AssignN(start, static_cast<int>(port - start));
}

int IsSecureUrl(const wchar_t* url)
{
    WideString host;
    return url && FindTextNoCase(url, L"https://") == 0 && wcslen(url) <= static_cast<size_t>(MaxUrlLength)
        && UrlHost(url, host) && host.Length() > 0;
}

int IsSameHost(const wchar_t* url, const wchar_t* other)
{
    WideString host;
    WideString otherHost;
    return UrlHost(url, host) && UrlHost(other, otherHost) && host.Length() > 0
        && CompareTextNoCase(host.Str(), otherHost.Str()) == 0;
}

int ResolveLocation(const wchar_t* base, const wchar_t* location, WideString& out)
{
    // `out` is emptied before the addresses are read, so neither may point into its text.
    out.Assign(L"");
    if (!base || !location || wcslen(location) > static_cast<size_t>(MaxUrlLength))
        return 0;
    if (FindTextNoCase(location, L"https://") == 0 || FindTextNoCase(location, L"http://") == 0)
        return out.Assign(location);
    // A path of this server; "//host/…" would name another one.
    if (location[0] != L'/' || location[1] == L'/' || location[1] == L'\\')
        return 0;
    const wchar_t* start = nullptr;
    const wchar_t* end = nullptr;
    if (!Authority(base, &start, &end))
        return 0;
    return out.AssignN(base, static_cast<int>(end - base)) && out.Append(location);
}
