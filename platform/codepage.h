// The platform's character set conversions behind utf8ToWide and wideToCp936, and the
// console's form of a Text.
//
// Both are bounded by their input counts (no terminator needed) and keep no state; safe
// from any thread. Failures give the empty result.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "text/text.h"

namespace zemvo::platform {

// UTF-8 to UTF-16 code units; each invalid sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view utf8);

// UTF-16 to code page 936 as Windows defines it (0x80 is the euro sign); a base character
// followed by a combining mark becomes the precomposed character where one exists; a
// character without a code page 936 form becomes '?'. A U+0000 unit gives a 0x00 byte.
std::string utf16ToCp936(std::u16string_view units);

// Code page 936 to UTF-16 and to UTF-8, for display and for file names; a byte sequence
// without a code page 936 meaning becomes U+FFFD.
std::u16string cp936ToUtf16(std::string_view cp936);
std::string cp936ToUtf8(std::string_view cp936);

// The exact forms, for names that cross to or from the system (paths, program and window
// names, a tool's arguments): nothing is composed, no lookalike is taken and nothing becomes
// '?' or U+FFFD. A character without a code page 936 form, an unpaired surrogate, a NUL or a
// byte sequence without a code page 936 meaning gives nothing, so that such a name is refused
// rather than turned into another one. The empty input gives the empty result.
std::optional<std::string> utf16ToCp936Exactly(std::u16string_view units);
std::optional<std::u16string> cp936ToUtf16Exactly(std::string_view cp936);

// A Text in the form the console shows (UTF-8 on Linux, the ANSI code page on Windows). The
// tools' arguments come the other way as UTF-8 on both (commandLineArguments) and become
// Texts through utf8ToCp936Exactly (platform/convert.h).
std::string textToNative(const Text& text);

}  // namespace zemvo::platform
