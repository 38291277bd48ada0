// The byte rules the Text operations share (text.cpp, text_search.cpp, text_numbers.cpp):
// which byte starts a two-byte character, the case folding table and a slice of a Text.
// Only the files of text/ include this. Pure functions and a constant table: any thread,
// no state.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "text/text.h"

namespace zemvo::text_detail {

inline bool isFirstByte(unsigned char b) { return b >= 0x80; }

inline unsigned char byteAt(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// A byte as case folding sees it (asciiLower), as a table for the search's inner loop.
inline constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<unsigned char>(asciiLower(static_cast<char>(b)));
  }
  return table;
}();

// count bytes of s from pos as a Text; the null Text when count is 0.
inline Text sliceText(std::string_view s, std::size_t pos, std::size_t count) {
  if (count == 0) return Text();
  return Text(s.substr(pos, count));
}

}  // namespace zemvo::text_detail
