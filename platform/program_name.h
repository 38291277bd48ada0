// The two rules about program names that both platform sides follow, on Texts in code page
// 936 (a byte of 0x80 or more starts a two-byte character). Pure functions, any thread.
#pragma once

#include <cstdint>

#include "text/path_characters.h"
#include "text/text.h"

namespace zemvo::platform {

// The path that a command line naming path starts: ".exe" appended when the last name
// (after the last '\' or '/'; a separator after 0x80 is one) has no '.'. A path that ends in a
// separator names no program and gives the empty Text, as does the empty path.
inline Text programPathWithExtension(const Text& path) {
  bool dot = false;
  bool nameEmpty = true;
  const std::string_view bytes = path.view();
  for (std::size_t i = 0; i < bytes.size(); i += pathCharacterLength(bytes, i)) {
    const char c = bytes[i];
    if (c == '\\' || c == '/') {
      dot = false;
      nameEmpty = true;
    } else {
      dot = dot || c == '.';
      nameEmpty = false;
    }
  }
  if (nameEmpty) return Text();
  return dot ? path : concatText(path, ".exe");
}

// Whether a player's name matches an executable's file name or a window's title: ASCII
// letters without regard to case, a two-byte character only equal to the same two bytes.
inline bool sameProgramName(const Text& a, const Text& b) {
  const auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; };
  if (a.length() != b.length()) return false;
  for (std::int32_t i = 0; i < a.length(); ++i) {
    if (a.at(i) >= 0x80) {
      if (a.at(i) != b.at(i)) return false;
      if (i + 1 < a.length() && a.at(i + 1) != b.at(i + 1)) return false;
      ++i;
    } else if (fold(a.at(i)) != fold(b.at(i))) {
      return false;
    }
  }
  return true;
}

}  // namespace zemvo::platform
