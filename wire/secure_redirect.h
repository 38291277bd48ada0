// The rule every transfer of the updater follows when an answer sends it elsewhere: a
// transfer that started over https never continues over anything else. The page request,
// both HTTP transports and the downloader apply it to each redirect they would follow.
//
// Pure functions: any thread, no state; the caller owns every result.
#pragma once

#include <string>
#include <string_view>

#include "text/text.h"

namespace zemvo {

// True when url starts with "https://" (ASCII case ignored).
bool isSecureUrl(const Text& url);

// Whether a transfer at `from` may go on to `to`: false when `from` is secure and `to` is
// not; a relative `to` keeps the scheme of `from` and is always allowed.
bool redirectAllowed(const Text& from, const Text& to);

// The absolute URL that a Location value names, read against the absolute URL `from`, by
// resolveReference of wire/url.h (RFC 3986): a value with a scheme stands as it is;
// "//host/x" takes the scheme of `from`; "/x" its scheme and server; "?q" its path; any other
// value replaces the last segment of its path. Spaces around the value and its fragment are
// dropped, dot segments removed; an empty value gives the empty Text.
Text redirectTarget(const Text& from, const Text& location);

// "redirect from https to http refused": the text of a redirect not followed, named by the
// schemes of the two addresses (lower-cased; "?" for an address without one).
std::string redirectRefusal(std::string_view from, std::string_view to);

}  // namespace zemvo
