// Url: the few facts the transport and its callers read from an address:
// whether it is a secure one, its host and origin, and where a redirect points.
#pragma once

#include "foundation/WideString.h"

enum
{
    MaxUrlLength = 4096
};   // characters of an address that is used at all

// An address that starts with "https://" (in any case), has a host without
// user information, and has at most MaxUrlLength characters.
int IsSecureUrl(const wchar_t* url);
// The host part of an address (between "://" and the port, path, query or
// fragment) into `out`. 0 when there is no "://" or the authority holds user
// information ("https://good@evil/" names the host evil).
int UrlHost(const wchar_t* url, WideString& out);
// 1 when both addresses have the same origin: the same scheme and host
// (ASCII case folded) and the same port, a missing one being the scheme's
// own (443 for https, 80 for http).
int IsSameOrigin(const wchar_t* url, const wchar_t* other);
// The address that a Location header `location` means, seen from `base`: an
// absolute "http://" or "https://" address as it is, or a path starting with
// one "/" under the scheme, host and port of `base`. 0 for any other form.
int ResolveLocation(const wchar_t* base, const wchar_t* location, WideString& out);
