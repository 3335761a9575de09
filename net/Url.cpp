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

int IsSameOrigin(const wchar_t* url, const wchar_t* other)
{
    WideString scheme[2];
    WideString host[2];
    unsigned long port[2] = {0, 0};
    const wchar_t* urls[2] = {url, other};
    for (int i = 0; i < 2; ++i)
    {
        const wchar_t* start = nullptr;
        const wchar_t* end = nullptr;
        if (!UrlHost(urls[i], host[i]) || host[i].Length() == 0 || !Authority(urls[i], &start, &end)
            || !scheme[i].AssignN(urls[i], static_cast<int>(start - 3 - urls[i])))
            return 0;
        const wchar_t* digits = start + host[i].Length();
        if (digits < end)
        {
            // ":" and up to five digits, nothing else.
            ++digits;
            if (digits == end || end - digits > 5)
                return 0;
            for (const wchar_t* p = digits; p < end; ++p)
            {
                if (*p < L'0' || *p > L'9')
                    return 0;
                port[i] = port[i] * 10 + static_cast<unsigned long>(*p - L'0');
            }
        }
        else if (CompareTextNoCase(scheme[i].Str(), L"https") == 0)
            port[i] = 443;
        else if (CompareTextNoCase(scheme[i].Str(), L"http") == 0)
            port[i] = 80;
        else
            return 0;
    }
    return CompareTextNoCase(scheme[0].Str(), scheme[1].Str()) == 0
        && CompareTextNoCase(host[0].Str(), host[1].Str()) == 0 && port[0] == port[1];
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
