// textBetween against the character-stepping reference search: the result must be exactly the
// bytes after the first front marker and before the next back marker, and never a crash.
#include <cstdlib>

#include "fuzz/text_fuzz_input.h"
#include "tests/text/text_reference.h"
#include "text/markers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zemvo;
  fuzz::InputCutter in(data, size);
  const std::uint8_t flags = in.control();
  const std::int32_t startPos = static_cast<std::int8_t>(in.control());
  const bool caseSensitive = (flags & 1) != 0;
  const Text front(in.operand(12));
  const Text back(in.operand(12));
  const Text text(in.rest());

  const Text result = textBetween(text, front, back, startPos, caseSensitive);

  const std::string_view t = text.view();
  const std::string frontCopy = reference::replace(front.view(), "#\xD2\xFD\xBA\xC5", "\"");
  const std::string backCopy = reference::replace(back.view(), "#\xD2\xFD\xBA\xC5", "\"");
  const std::int32_t p = reference::find(t, frontCopy, startPos, !caseSensitive);
  if (p == -1) {
    if (!result.empty() || result.isNull()) std::abort();
    return 0;
  }
  const std::int32_t after = p + static_cast<std::int32_t>(frontCopy.size());
  const std::int32_t q = reference::find(t, backCopy, after, !caseSensitive);
  if (q == -1) {
    if (!result.empty() || result.isNull()) std::abort();
    return 0;
  }
  // An empty back marker is "found" at 1, before the front marker: nothing lies between.
  if (q < after) {
    if (!result.empty()) std::abort();
    return 0;
  }
  // A sub-range of the text that begins right after the front marker and ends at the back one.
  if (result.view() !=
      t.substr(static_cast<std::size_t>(after - 1), static_cast<std::size_t>(q - after))) {
    std::abort();
  }
  return 0;
}
