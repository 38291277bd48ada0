// utf8ToCp936 on any bytes: no crash, no NUL in the Text, ASCII unchanged (up to the first NUL),
// and the same Text as the two steps utf8ToWide and wideToCp936 taken one by one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "platform/convert.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const zemvo::Bytes input(data, size);
  const zemvo::Text text = zemvo::utf8ToCp936(input);
  if (text.view().find('\0') != std::string_view::npos) std::abort();
  if (text.empty() && !text.isNull()) std::abort();

  bool ascii = true;
  for (std::size_t i = 0; i < size; ++i) ascii = ascii && data[i] < 0x80;
  if (ascii) {
    std::string_view expected(reinterpret_cast<const char*>(data), size);
    expected = expected.substr(0, expected.find('\0'));
    if (text.view() != expected) std::abort();
  }

  const zemvo::Bytes wide = zemvo::utf8ToWide(input);
  if (wide.count() % 2 != 0) std::abort();
  if (!(zemvo::wideToCp936(wide) == text)) std::abort();
  return 0;
}
