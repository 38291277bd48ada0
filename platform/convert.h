// UTF-8 to code page 936, through UTF-16: how the release notice's page becomes a Text.
//
// Free functions without state, over the platform's conversion (platform/codepage.h); the
// release check calls utf8ToCp936 on its worker thread, and any thread may call them at once.
// Each returns a new value that the caller owns. Nothing is reported: empty input and input
// the platform cannot convert give the empty result (the null Text, the empty Bytes);
// invalid UTF-8 and characters without a code page 936 form show up as '?' in the Text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace zemvo {

// wideToCp936 of utf8ToWide of utf8; the UTF-16 intermediate is freed before returning.
// The Text ends right before the first NUL of the input.
Text utf8ToCp936(const Bytes& utf8);

// The UTF-16 code units of utf8, little-endian, two bytes each, no terminator. Every byte
// counts, NUL included; each invalid UTF-8 sequence becomes U+FFFD.
Bytes utf8ToWide(const Bytes& utf8);

// The code page 936 form of the UTF-16 little-endian units in wide, up to its first NUL
// byte. A last odd byte is not converted; nothing past the last unit is read.
Text wideToCp936(const Bytes& wide);

// A name from outside (a tool's argument: an address, a file, a publisher) as a Text: the
// exact code page 936 form of its UTF-8, or nothing when it holds invalid UTF-8, a NUL or a
// character without such a form. Unlike utf8ToCp936 nothing is composed and nothing becomes
// '?', so a name is never turned into another one.
std::optional<Text> utf8ToCp936Exactly(std::string_view utf8);

}  // namespace zemvo
