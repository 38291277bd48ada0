// The searches in a Text: each steps the text character by character, so that a match never
// begins on the second byte of a two-byte character (findText, findTextFromEnd), and the
// operations built on them (replaceText, splitText).
#include <algorithm>
#include <string>

#include "text/text.h"
#include "text/text_internal.h"

namespace zemvo {

using namespace text_detail;

namespace {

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

}  // namespace zemvo
