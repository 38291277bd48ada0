// splitText: the pieces joined with the delimiter give the text back, short of a delimiter
// that ended it, and they are the pieces of the character-stepping reference.
#include <cstdlib>
#include <string>

#include "fuzz/text_fuzz_input.h"
#include "tests/text/text_reference.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zemvo;
  fuzz::InputCutter in(data, size);
  const Text delimiter(in.operand(6));
  const Text text(in.rest());

  const TextArray pieces = splitText(text, delimiter);

  const std::string_view t = text.view();
  const std::string_view d = delimiter.view();
  std::string joined;
  for (std::int32_t i = 1; i <= arraySize(pieces); ++i) {
    if (i > 1) joined.append(d);
    joined.append(arrayElement(pieces, i).view());
  }
  if (t.empty()) {
    if (arraySize(pieces) != 0) std::abort();
  } else if (joined != t && joined + std::string(d) != t) {
    std::abort();
  }
  const std::vector<std::string> expected = reference::split(t, d);
  if (expected.size() != static_cast<std::size_t>(arraySize(pieces))) std::abort();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    if (arrayElement(pieces, static_cast<std::int32_t>(i + 1)).view() != expected[i]) {
      std::abort();
    }
  }
  return 0;
}
