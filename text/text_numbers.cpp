// Texts made from numbers and numbers read from Texts: a byte by its code, a run of spaces,
// the integer a Text starts with (full-width digits and signs included), a number's decimal
// Text, and the floor of a double and a bitwise or, both in 32 bits that wrap.
#include <charconv>
#include <cmath>
#include <string>

#include "text/text.h"
#include "text/text_internal.h"

namespace zemvo {

using namespace text_detail;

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

}  // namespace zemvo
