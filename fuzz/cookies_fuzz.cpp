// Any two cookie texts: mergeCookies never crashes, and its result has no space character
// outside the "; " separators, no item that repeats another exactly, no item ending
// "=deleted", and equals what it wrote into cookies.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/cookies.h"

namespace {

using zemvo::Text;

void checkMerged(const Text& merged) {
  // Walk by character; an item ends at a "; " that starts at a character boundary.
  const std::string_view bytes = merged.view();
  const std::int32_t n = merged.length();
  zemvo::TextArray items;
  std::int32_t itemStart = 0;
  for (std::int32_t i = 0; i < n;) {
    const unsigned char c = merged.at(i);
    if (c == ';' && i + 1 < n && merged.at(i + 1) == ' ') {
      items.append(Text(bytes.substr(itemStart, i - itemStart)));
      i += 2;
      itemStart = i;
      continue;
    }
    if (c == ' ') std::abort();                                            // a space outside "; "
    if (c == 0xA1 && i + 1 < n && merged.at(i + 1) == 0xA1) std::abort();  // full-width space
    i += c < 0x80 ? 1 : 2;
  }
  items.append(Text(bytes.substr(itemStart)));

  for (std::int32_t i = 1; i <= items.size(); ++i) {
    const std::string_view item = items[i].view();
    if (item.size() >= 8 && item.substr(item.size() - 8) == "=deleted") std::abort();
    // An empty item counts as well: it is kept once, wherever it stands.
    for (std::int32_t j = 1; j < i; ++j) {
      if (items[j] == items[i]) std::abort();
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first 0x00 byte (or the end) divides the input into the two cookie texts.
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t cut = input.find('\0');
  Text cookies(input.substr(0, cut));
  Text responseCookies(cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1));
  const Text merged = zemvo::mergeCookies(cookies, responseCookies);
  if (!(merged == cookies)) std::abort();
  checkMerged(merged);
  return 0;
}
