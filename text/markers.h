// Marker extraction: cutting a value out of a larger Text by the characters around it.
//
// textBetween gives what stands between a front and a back marker (release notice fields,
// header values, the host part of a URL); textAfterColon gives the trimmed rest of a header
// line after its first colon. Both are pure functions over the Text operations: they keep no
// state, never change their arguments, and may be called from any thread at once. A missing
// marker or colon gives the empty Text; nothing is reported.
#pragma once

#include <cstdint>

#include "text/text.h"

namespace zemvo {

// The bytes after the first occurrence of frontMarker at or after startPos and before the next
// occurrence of backMarker that begins after it. The five-byte token "#引号" in a marker stands
// for a double quote. Letters match regardless of ASCII case unless caseSensitive is true.
// The empty string form when either marker is not found.
Text textBetween(const Text& text, const Text& frontMarker, const Text& backMarker,
                 std::int32_t startPos = 0, bool caseSensitive = false);

// The bytes after the first ASCII ':' with spaces (0x20 and A1 A1) trimmed from both ends;
// tabs and line ends stay. Empty when there is no ':'.
Text textAfterColon(const Text& text);

}  // namespace zemvo
