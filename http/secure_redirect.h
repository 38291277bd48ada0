// The rule every transfer of the updater follows when an answer sends it elsewhere: a
// transfer that started over https never continues over anything else. The page request,
// both HTTP transports and the downloader apply it to each redirect they would follow.
//
// Pure functions: any thread, no state.
#pragma once

#include "text/text.h"

namespace zemvo {

// True when url starts with "https://" (ASCII case ignored).
bool isSecureUrl(const Text& url);

// Whether a transfer at `from` may go on to `to`: false when `from` is secure and `to` is
// not; a relative `to` keeps the scheme of `from` and is always allowed.
bool redirectAllowed(const Text& from, const Text& to);

}  // namespace zemvo
