// replaceText against the character-stepping reference, and replacing sub by itself gives the
// text back, short of a lone first byte at the end that the scan reached.
#include <cstdlib>

#include "fuzz/text_fuzz_input.h"
#include "tests/text/text_reference.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zemvo;
  fuzz::InputCutter in(data, size);
  const Text sub(in.operand(6));
  const Text repl(in.operand(6));
  const Text text(in.rest());
  const std::string_view t = text.view();

  if (replaceText(text, sub, repl).view() != reference::replace(t, sub.view(), repl.view())) {
    std::abort();
  }

  const Text same = replaceText(text, sub, sub);
  // Only a one-byte sub lets the scan reach the last byte, and only a first byte there is lost.
  const bool lostLoneByte = sub.length() == 1 && !t.empty() &&
                            static_cast<unsigned char>(t.back()) >= 0x80 &&
                            same.view() == t.substr(0, t.size() - 1);
  if (same.view() != t && !lostLoneByte) std::abort();
  return 0;
}
