// URL decomposition for the page request: the server name, the port and the path with query
// of a URL, worked out from its text alone.
//
// Any text is accepted as a URL. Only "http://" and "https://" are recognised as schemes; a
// URL without one is read as an "http" URL, and any other scheme is read as part of the host.
// A host that starts with '[' is an IP literal up to its ']' ("http://[::1]:8080/" has the
// host "[::1]", brackets kept, and the port 8080), as RFC 3986 reads it; no other host
// changes for it.
// Pure functions without state: safe from any thread, the caller owns every result, the URL
// is never changed. Nothing fails: every input, the empty Text included, gives a result.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace zemvo {

// The server name, lower-cased (ASCII letters only). stripToDomain keeps the last two
// dot-separated labels (the port, if any, stays attached to the last one until it is cut);
// keepPort keeps ":port" and whatever follows it up to the first "/".
Text urlHost(const Text& url, bool stripToDomain = false, bool keepPort = false);

// The number after the last ':' of the host with port; 443 for a URL starting "https" (any
// letter case) without one, else 80. A port text without digits gives 0.
std::int32_t urlPort(const Text& url);

// The URL from the first '/' after the host to its end, query and fragment included, in the
// URL's own letter case; "/" when no '/' follows the host.
Text urlPath(const Text& url);

// The URL without the user information of its authority (everything up to the last '@'
// before the first '/', '?' or '#' after "scheme://", or after the start when there is no
// scheme), for a Referer line: a name and password given in an address go to its own server
// only, never on to another one as a header. A URL without user information comes back as
// it is.
Text urlWithoutUserInfo(const Text& url);

// A reference (a Location value, relative or not) resolved against the absolute URL `base`
// as RFC 3986 reads it (section 5.2, the strict form): a reference with a scheme stands as it
// is; "//host/x" takes the scheme of `base`; "/x" its scheme and authority; "?q" its path;
// any other path is merged with the folder of the base's path. Dot segments ("." and "..")
// are removed from the resulting path (also from a base's path that is taken as it is). Spaces and
// tabs around the reference are dropped; a fragment ("#...") never goes on the wire and is dropped
// from the result; an empty reference gives the empty string. Bytes are taken as they stand (no
// encoding or decoding).
std::string resolveReference(std::string_view base, std::string_view reference);

// bytes with each byte for which mustEncode is true written as "%XX" (upper-case hex).
std::string percentEncoded(std::string_view bytes, bool (*mustEncode)(unsigned char byte));

// text with each "%XX" (either letter case) turned back into its byte. Lenient: a '%' not
// followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text);

// The same, strict: nothing when a '%' is not followed by two hex digits.
std::optional<std::string> percentDecodedStrictly(std::string_view text);

// The address inside a host that is a bracketed IPv6 literal ("::1" of "[::1]": hex digits,
// colons and dots, at least one colon); empty for any other host.
std::string_view bracketedAddress(std::string_view host);

}  // namespace zemvo
