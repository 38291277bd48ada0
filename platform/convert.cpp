// UTF-8 to code page 936 over the platform's two conversions. The platform works on
// char16_t units; the Bytes in between hold the same units as little-endian byte pairs.
#include "platform/convert.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/codepage.h"

namespace zemvo {

std::optional<Text> utf8ToCp936Exactly(std::string_view utf8) {
  if (utf8.empty()) return Text();
  if (utf8.find('\0') != std::string_view::npos) return std::nullopt;
  const std::optional<std::string> bytes =
      platform::utf16ToCp936Exactly(platform::utf8ToUtf16(utf8));
  if (!bytes || bytes->empty()) return std::nullopt;
  return Text(std::string_view(*bytes));
}

Bytes utf8ToWide(const Bytes& utf8) {
  if (utf8.empty()) return Bytes();
  const std::u16string units = platform::utf8ToUtf16(utf8.view());
  if (units.empty()) return Bytes();
  std::vector<unsigned char> bytes(units.size() * 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    bytes[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
  }
  return Bytes(std::move(bytes));
}

Text wideToCp936(const Bytes& wide) {
  const std::size_t count = static_cast<std::size_t>(bytesLength(wide)) / 2;
  if (count == 0) return Text();
  const unsigned char* bytes = wide.data();
  std::u16string units(count, u'\0');
  for (std::size_t i = 0; i < count; ++i) {
    units[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  }
  return Text::take(platform::utf16ToCp936(units));
}

// wideToCp936(utf8ToWide(utf8)) without turning the units into byte pairs and back: the
// platform's units go straight into the second step, which gives the same Text and saves two
// copies of the page. The intermediate is a temporary, freed at the end of the statement.
Text utf8ToCp936(const Bytes& utf8) {
  if (utf8.empty()) return Text();
  return Text::take(platform::utf16ToCp936(platform::utf8ToUtf16(utf8.view())));
}

}  // namespace zemvo
