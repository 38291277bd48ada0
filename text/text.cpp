#include "text/text.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace zemvo {

namespace {

constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kFullWidthSpaceByte = 0xA1;  // the full-width space is A1 A1

bool isFirstByte(unsigned char b) { return b >= 0x80; }

unsigned char byteAt(std::string_view s, std::size_t i) { return static_cast<unsigned char>(s[i]); }

// A byte as case folding sees it (asciiLower), as a table for the search's inner loop.
constexpr std::array<unsigned char, 256> kFold = [] {
  std::array<unsigned char, 256> table{};
  for (int b = 0; b < 256; ++b) {
    table[b] = static_cast<unsigned char>(asciiLower(static_cast<char>(b)));
  }
  return table;
}();

bool isAsciiLetter(unsigned char b) { return (b >= 0x41 && b <= 0x5A) || (b >= 0x61 && b <= 0x7A); }

// Where the run of bytes of 0x80 or more that ends right before c begins, looking back no
// further than `known`: c itself when the byte before it is below 0x80.
std::size_t highRunStart(std::string_view s, std::size_t known, std::size_t c) {
  std::size_t j = c;
  while (j > known && isFirstByte(byteAt(s, j - 1))) --j;
  return j;
}

// Whether candidate c starts a character when the text is stepped from `known`, a character
// start at or before c. A byte below 0x80 is a character or a second byte, so the byte after
// it always starts a character; from the last such byte (or from `known`) every byte up to c
// is 0x80 or more and they pair up into characters, so c is a start iff their count is even.
// Looks back no further than `known`.
bool startsCharacter(std::string_view s, std::size_t known, std::size_t c) {
  return (c - highRunStart(s, known, c)) % 2 == 0;
}

// The first occurrence of sub (not empty) at or after `from` that begins at a character start
// of the stepping that begins at `from`; npos when there is none. The candidates come from
// std::string_view::find; each one is checked by looking back no further than the last
// character start already known, so the backward looks of one call never overlap and the
// whole search stays linear, Chinese-heavy text included.
std::size_t findAtCharacterStart(std::string_view s, std::string_view sub, std::size_t from) {
  std::size_t known = from;
  for (;;) {
    const std::size_t c = s.find(sub, known);
    if (c == std::string_view::npos) return c;
    if (startsCharacter(s, known, c)) return c;
    // c is a second byte, so the byte after it starts a character.
    known = c + 1;
  }
}

// The case-folding search: steps character by character from `from` and compares the folded
// bytes of every position, second bytes included. foldedSub is sub already folded.
std::size_t findFoldedFrom(std::string_view s, std::string_view foldedSub, std::size_t from) {
  const std::size_t length = s.size();
  const std::size_t m = foldedSub.size();
  const auto* bytes = reinterpret_cast<const unsigned char*>(s.data());
  const auto* pattern = reinterpret_cast<const unsigned char*>(foldedSub.data());
  const unsigned char first = pattern[0];
  std::size_t q = from;
  while (length - q >= m) {
    const unsigned char b = bytes[q];
    if (kFold[b] == first) {
      std::size_t k = 1;
      while (k < m && kFold[bytes[q + k]] == pattern[k]) ++k;
      if (k == m) return q;
    }
    if (isFirstByte(b)) {
      if (q + 1 == length) break;
      q += 2;
    } else {
      q += 1;
    }
  }
  return std::string_view::npos;
}

std::string folded(std::string_view s) {
  std::string out(s);
  for (char& ch : out) ch = static_cast<char>(kFold[static_cast<unsigned char>(ch)]);
  return out;
}

}  // namespace

// ---- Text --------------------------------------------------------------------------------

Text::Text(const char* s) {
  if (s == nullptr) return;
  bytes_ = s;
  null_ = false;
}

Text::Text(std::string_view s) : bytes_(s.substr(0, s.find('\0'))), null_(false) {}

Text Text::emptyString() { return Text(std::string_view()); }

Text Text::take(std::string bytes) {
  Text t;
  const std::size_t nul = bytes.find('\0');
  if (nul != std::string::npos) bytes.resize(nul);
  if (bytes.empty()) return t;
  t.bytes_ = std::move(bytes);
  t.null_ = false;
  return t;
}

namespace {

Text sliceText(std::string_view s, std::size_t pos, std::size_t count) {
  if (count == 0) return Text();
  return Text(s.substr(pos, count));
}

}  // namespace

// ---- Texts -------------------------------------------------------------------------------

std::int32_t textLength(const Text& t) { return t.length(); }

int compareText(const Text& a, const Text& b) {
  // char_traits<char>::compare orders bytes as unsigned values, as memcmp does.
  const int c = a.view().compare(b.view());
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

Text concatText(std::initializer_list<std::string_view> parts) {
  std::size_t total = 0;
  for (std::string_view p : parts) total += p.size();
  std::string out;
  out.reserve(total);
  for (std::string_view p : parts) out.append(p.substr(0, p.find('\0')));
  if (out.empty()) return Text::emptyString();
  return Text::take(std::move(out));
}

std::int32_t findText(const Text& t, const Text& sub, std::int32_t startPos, bool ignoreCase) {
  const std::string_view s = t.view();
  const std::size_t length = s.size();
  const std::size_t regionStart = startPos > 1 ? static_cast<std::size_t>(startPos - 1) : 0;
  if (regionStart >= length) return -1;  // an empty region: nothing, not even the empty Text
  if (sub.empty()) return 1;

  const std::string_view pattern = sub.view();
  bool exact = !ignoreCase;
  if (ignoreCase) {
    // Without letters in sub folding cannot change whether a span matches it.
    exact = std::none_of(pattern.begin(), pattern.end(),
                         [](char ch) { return isAsciiLetter(static_cast<unsigned char>(ch)); });
  }
  std::size_t found;
  if (exact) {
    found = findAtCharacterStart(s, pattern, regionStart);
  } else {
    found = findFoldedFrom(s, folded(pattern), regionStart);
  }
  return found == std::string_view::npos ? -1 : static_cast<std::int32_t>(found + 1);
}

std::int32_t findTextFromEnd(const Text& t, const Text& sub) {
  const std::string_view s = t.view();
  if (s.empty()) return -1;
  if (sub.empty()) return 1;
  const std::string_view pattern = sub.view();
  // Candidates from the end backwards. `boundary` is a character start below which no byte up
  // to the last candidate was 0x80 or more; a later candidate above it is decided by parity
  // alone, one below it by a fresh look that stops below the last, so the looks never overlap.
  std::size_t boundary = std::string_view::npos;
  std::size_t from = std::string_view::npos;
  for (;;) {
    const std::size_t c = s.rfind(pattern, from);
    if (c == std::string_view::npos) return -1;
    if (boundary == std::string_view::npos || c < boundary) boundary = highRunStart(s, 0, c);
    if ((c - boundary) % 2 == 0) return static_cast<std::int32_t>(c + 1);
    from = c - 1;  // c is a second byte, so c > 0
  }
}

Text textLeft(const Text& t, std::int32_t n) {
  if (n <= 0) return Text();
  return sliceText(t.view(), 0,
                   std::min<std::size_t>(static_cast<std::size_t>(n), t.view().size()));
}

Text textRight(const Text& t, std::int32_t n) {
  if (n <= 0) return Text();
  const std::size_t length = t.view().size();
  const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>(n), length);
  return sliceText(t.view(), length - count, count);
}

Text textMid(const Text& t, std::int32_t pos, std::int32_t n) {
  const std::size_t length = t.view().size();
  if (pos < 1 || n <= 0 || static_cast<std::size_t>(pos) > length) return Text();
  const std::size_t start = static_cast<std::size_t>(pos) - 1;
  return sliceText(t.view(), start,
                   std::min<std::size_t>(static_cast<std::size_t>(n), length - start));
}

Text toLowerCase(const Text& t) {
  std::string out(t.view());
  std::size_t i = 0;
  while (i < out.size()) {
    const auto b = static_cast<unsigned char>(out[i]);
    if (isFirstByte(b)) {
      i += 2;  // both bytes of a two-byte character stay; a lone first byte too
    } else {
      out[i] = static_cast<char>(kFold[b]);
      i += 1;
    }
  }
  return Text::take(std::move(out));
}

Text trimBoth(const Text& t) {
  const std::string_view s = t.view();
  const std::size_t length = s.size();
  auto isFullWidthSpace = [&](std::size_t i) {
    return byteAt(s, i) == kFullWidthSpaceByte && i + 1 < length &&
           byteAt(s, i + 1) == kFullWidthSpaceByte;
  };

  std::size_t start = 0;
  while (start < length) {
    if (byteAt(s, start) == kSpace) {
      start += 1;
    } else if (isFullWidthSpace(start)) {
      start += 2;
    } else {
      break;
    }
  }

  constexpr std::size_t kNoRun = std::string_view::npos;
  std::size_t runStart = kNoRun;
  std::size_t end = length;
  std::size_t i = start;
  while (i < length) {
    const unsigned char b = byteAt(s, i);
    if (b == kSpace) {
      if (runStart == kNoRun) runStart = i;
      i += 1;
    } else if (isFirstByte(b)) {
      if (i + 1 == length) {
        // A lone first byte at the end goes; the spaces before it stay.
        end = i;
        runStart = kNoRun;
        break;
      }
      if (isFullWidthSpace(i)) {
        if (runStart == kNoRun) runStart = i;
      } else {
        runStart = kNoRun;
      }
      i += 2;
    } else {
      runStart = kNoRun;
      i += 1;
    }
  }
  if (runStart != kNoRun) end = runStart;
  return sliceText(s, start, end - start);
}

Text removeSpaces(const Text& t) {
  const std::string_view s = t.view();
  const std::size_t length = s.size();
  std::string out;
  out.reserve(length);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char b = byteAt(s, i);
    if (b == kSpace) {
      i += 1;
    } else if (isFirstByte(b)) {
      if (i + 1 == length) break;  // a lone first byte at the end is dropped
      if (b != kFullWidthSpaceByte || byteAt(s, i + 1) != kFullWidthSpaceByte) {
        out.append(s.substr(i, 2));
      }
      i += 2;
    } else {
      out.push_back(static_cast<char>(b));
      i += 1;
    }
  }
  return Text::take(std::move(out));
}

Text replaceText(const Text& t, const Text& sub, const Text& repl) {
  if (t.empty() || sub.empty()) return toText(t);
  const std::string_view s = t.view();
  const std::string_view pattern = sub.view();
  const std::string_view replacement = repl.view();
  const std::size_t length = s.size();
  const std::size_t m = pattern.size();

  std::string out;
  out.reserve(length);
  // The scan resumes after each occurrence, so the text emitted for repl is never searched.
  std::size_t i = 0;
  for (;;) {
    const std::size_t c = findAtCharacterStart(s, pattern, i);
    if (c == std::string_view::npos) break;
    out.append(s.substr(i, c - i));
    out.append(replacement);
    i = c + m;
  }
  // Only a one-byte sub lets the character scan reach the last byte; when that byte is a lone
  // first byte (and, since no occurrence was left, not sub) it is dropped.
  std::size_t tailEnd = length;
  if (m == 1 && i < length && isFirstByte(byteAt(s, length - 1)) &&
      startsCharacter(s, i, length - 1)) {
    tailEnd = length - 1;
  }
  out.append(s.substr(i, tailEnd - i));
  return Text::take(std::move(out));
}

TextArray splitText(const Text& t, const Text& delimiter) {
  TextArray pieces;
  if (t.empty()) return pieces;
  if (delimiter.empty()) {
    pieces.append(toText(t));
    return pieces;
  }
  const std::string_view s = t.view();
  const std::string_view pattern = delimiter.view();
  std::size_t pieceStart = 0;
  for (;;) {
    const std::size_t c = findAtCharacterStart(s, pattern, pieceStart);
    if (c == std::string_view::npos) break;
    pieces.append(sliceText(s, pieceStart, c - pieceStart));
    pieceStart = c + pattern.size();
  }
  // A lone first byte at the end only ends the scan; it belongs to the last piece.
  if (pieceStart < s.size()) pieces.append(sliceText(s, pieceStart, s.size() - pieceStart));
  return pieces;
}

Text charFromCode(int n) {
  const auto byte = static_cast<char>(static_cast<unsigned int>(n) & 0xFFu);
  if (byte == '\0') return Text();
  return Text::take(std::string(1, byte));
}

Text blankText(std::int32_t n) {
  if (n < 1) return Text();
  return Text::take(std::string(static_cast<std::size_t>(n), ' '));
}

std::int32_t textToInt(const Text& t) {
  const std::string_view s = t.view();
  const std::size_t length = s.size();
  // Full-width forms fold to their ASCII counterparts first.
  std::string f;
  f.reserve(length);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char b = byteAt(s, i);
    if (!isFirstByte(b) || i + 1 == length) {
      f.push_back(static_cast<char>(b));
      i += 1;
      continue;
    }
    const unsigned char b2 = byteAt(s, i + 1);
    if (b == 0xA3 && b2 >= 0xA1 && b2 <= 0xFE) {
      f.push_back(static_cast<char>(b2 - 0x80));
    } else if (b == 0xA1 && b2 == 0xA1) {
      f.push_back(' ');
    } else if (b == 0xA1 && b2 == 0xAB) {
      f.push_back('~');
    } else if (b == 0xA1 && (b2 == 0xEE || b2 == 0xEF)) {
      f.push_back('*');
    } else {
      f.append(s.substr(i, 2));
    }
    i += 2;
  }

  std::size_t k = 0;
  while (k < f.size() && (f[k] == ' ' || (f[k] >= 0x09 && f[k] <= 0x0D))) ++k;
  bool negative = false;
  if (k < f.size() && (f[k] == '+' || f[k] == '-')) {
    negative = f[k] == '-';
    ++k;
  }
  // Unsigned arithmetic: the value wraps around at 32 bits by design.
  std::uint32_t value = 0;
  while (k < f.size() && f[k] >= '0' && f[k] <= '9') {
    value = value * 10u + static_cast<std::uint32_t>(f[k] - '0');
    ++k;
  }
  if (negative) value = 0u - value;
  return static_cast<std::int32_t>(value);
}

Text toText(std::int32_t v) {
  char buffer[16];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  return Text::take(std::string(buffer, result.ptr));
}

Text toText(const Text& t) { return Text::take(std::string(t.view())); }

std::int32_t floorToInt(double x) {
  if (!std::isfinite(x)) return 0;
  double integral = 0.0;
  const double fraction = std::modf(x, &integral);
  // A value a hair below the next whole number counts as that number. Below zero the next
  // whole number away from the integer part is the one below it, which floor reaches anyway.
  if (fraction > 0.999999999999) x = integral + 1.0;
  const double whole = std::floor(x);
  // The low 32 bits of the whole number, taken exactly (no out-of-range conversion).
  double low = std::fmod(whole, 4294967296.0);
  if (low < 0) low += 4294967296.0;
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(low));
}

std::int32_t bitOr(std::int32_t a, std::int32_t b) { return a | b; }

// ---- Bytes -------------------------------------------------------------------------------

Bytes textToBytes(const Text& t) { return Bytes(t.view()); }

Text bytesToText(const Bytes& b) { return Text::take(std::string(b.view())); }

std::int32_t bytesLength(const Bytes& b) { return b.count(); }

Bytes bytesLeft(const Bytes& b, std::int32_t n) {
  if (n <= 0 || b.empty()) return Bytes();
  return Bytes(b.view().substr(0, static_cast<std::size_t>(n)));
}

Bytes blankBytes(std::int32_t n) {
  if (n <= 0) return Bytes();
  return Bytes(std::vector<unsigned char>(static_cast<std::size_t>(n), 0));
}

Bytes concatBytes(std::initializer_list<const Bytes*> parts) {
  std::size_t total = 0;
  for (const Bytes* p : parts) total += p->view().size();
  Bytes out;
  if (total == 0) return out;
  out.reserve(total);
  for (const Bytes* p : parts) {
    if (!p->empty()) out.append(p->data(), p->view().size());
  }
  return out;
}

bool bytesEqual(const Bytes& a, const Bytes& b) { return a.view() == b.view(); }

// ---- TextArrays --------------------------------------------------------------------------

std::int32_t arraySize(const TextArray& a) { return a.size(); }

const Text& arrayElement(const TextArray& a, std::int32_t i) { return a[i]; }

void arrayAppend(TextArray& a, const Text& t) { a.append(t); }

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && startsWithIgnoringAsciiCase(a, b);
}

bool startsWithIgnoringAsciiCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (asciiLower(s[i]) != asciiLower(prefix[i])) return false;
  }
  return true;
}

}  // namespace zemvo
