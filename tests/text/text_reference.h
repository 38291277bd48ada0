// Plain character-stepping versions of the searching operations, written the slow and obvious
// way, against which the fast findText, findTextFromEnd, replaceText and splitText are checked
// (unit tests and fuzzers). Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zemvo::reference {

inline unsigned char foldByte(unsigned char b) {
  return b >= 0x41 && b <= 0x5A ? static_cast<unsigned char>(b + 0x20) : b;
}

// findText over the bytes of t; fromEnd gives the last occurrence instead of the first.
inline std::int32_t find(std::string_view t, std::string_view sub, std::int32_t startPos,
                         bool ignoreCase, bool fromEnd = false) {
  const std::int64_t length = static_cast<std::int64_t>(t.size());
  std::int64_t q = 0;
  if (!fromEnd && startPos > 1) {
    if (static_cast<std::int64_t>(startPos) - 1 >= length) return -1;
    q = startPos - 1;
  }
  if (q >= length) return -1;
  if (sub.empty()) return 1;
  const std::int64_t m = static_cast<std::int64_t>(sub.size());
  std::int32_t noted = -1;
  while (length - q >= m) {
    bool match = true;
    for (std::int64_t k = 0; k < m && match; ++k) {
      unsigned char a = static_cast<unsigned char>(t[q + k]);
      unsigned char b = static_cast<unsigned char>(sub[k]);
      if (ignoreCase) {
        a = foldByte(a);
        b = foldByte(b);
      }
      match = a == b;
    }
    if (match) {
      if (!fromEnd) return static_cast<std::int32_t>(q + 1);
      noted = static_cast<std::int32_t>(q + 1);
    }
    const auto b = static_cast<unsigned char>(t[q]);
    if (b >= 0x80) {
      if (q + 1 == length) break;
      q += 2;
    } else {
      q += 1;
    }
  }
  return noted;
}

inline bool matchesAt(std::string_view t, std::size_t q, std::string_view sub) {
  return t.size() - q >= sub.size() && t.compare(q, sub.size(), sub) == 0;
}

// replaceText: every occurrence at a character start, scanning one character at a time.
inline std::string replace(std::string_view t, std::string_view sub, std::string_view repl) {
  if (t.empty() || sub.empty()) return std::string(t);
  std::string out;
  std::size_t i = 0;
  while (t.size() - i >= sub.size()) {
    if (matchesAt(t, i, sub)) {
      out += repl;
      i += sub.size();
    } else if (static_cast<unsigned char>(t[i]) >= 0x80) {
      if (i + 1 == t.size()) return out;  // a lone first byte is dropped and ends the scan
      out += t.substr(i, 2);
      i += 2;
    } else {
      out += t[i];
      i += 1;
    }
  }
  out += t.substr(i);
  return out;
}

// splitText: the pieces between delimiters at character starts; no empty last piece.
inline std::vector<std::string> split(std::string_view t, std::string_view delimiter) {
  std::vector<std::string> pieces;
  if (t.empty()) return pieces;
  if (delimiter.empty()) return {std::string(t)};
  std::size_t pieceStart = 0;
  std::size_t i = 0;
  while (t.size() - i >= delimiter.size()) {
    if (matchesAt(t, i, delimiter)) {
      pieces.emplace_back(t.substr(pieceStart, i - pieceStart));
      i += delimiter.size();
      pieceStart = i;
    } else if (static_cast<unsigned char>(t[i]) >= 0x80) {
      if (i + 1 == t.size()) break;
      i += 2;
    } else {
      i += 1;
    }
  }
  if (pieceStart < t.size()) pieces.emplace_back(t.substr(pieceStart));
  return pieces;
}

}  // namespace zemvo::reference
