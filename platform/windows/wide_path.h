// Names at the edge of the Windows side: every path, program and window name that the
// updater gives to the system or takes from it goes through the wide API, converted here
// from and to the code page 936 Text exactly (platform/codepage.h). The ANSI code page of the
// machine plays no part, so a name means the same file on every code page; a name that code
// page 936 cannot hold is refused (nothing), never turned into another name. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/codepage.h"
#include "text/text.h"

namespace zemvo::platform {

// The wide form of a Text, or nothing when its bytes are no code page 936 text.
inline std::optional<std::wstring> wideName(const Text& text) {
  const std::optional<std::u16string> units = cp936ToUtf16Exactly(text.view());
  if (!units) return std::nullopt;
  return std::wstring(units->begin(), units->end());
}

// The Text of a name the system gave, or nothing when a character has no code page 936 form.
inline std::optional<Text> textOfWideName(std::wstring_view wide) {
  const std::u16string units(wide.begin(), wide.end());
  const std::optional<std::string> bytes = utf16ToCp936Exactly(units);
  if (!bytes) return std::nullopt;
  return Text(std::string_view(*bytes));
}

}  // namespace zemvo::platform
