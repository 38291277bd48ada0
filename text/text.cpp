#include "text/text.h"

#include <algorithm>
#include <string>

#include "text/text_internal.h"

namespace zemvo {

using namespace text_detail;

namespace {

constexpr unsigned char kSpace = 0x20;
constexpr unsigned char kFullWidthSpaceByte = 0xA1;  // the full-width space is A1 A1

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

Text toText(const Text& t) { return Text::take(std::string(t.view())); }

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
