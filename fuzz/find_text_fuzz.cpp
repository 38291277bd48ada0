// findText (exact and ignoring case) and findTextFromEnd against the character-stepping
// reference.
#include <cstdlib>

#include "fuzz/text_fuzz_input.h"
#include "tests/text/text_reference.h"
#include "text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zemvo;
  fuzz::InputCutter in(data, size);
  // The signed cast turns a control byte of 0xFF into -1, so zero and negative start positions are
  // tried as well as positive ones.
  const std::int32_t startPos = static_cast<std::int8_t>(in.control());
  const Text sub(in.operand(8));
  const Text text(in.rest());

  for (bool ignoreCase : {false, true}) {
    if (findText(text, sub, startPos, ignoreCase) !=
        reference::find(text.view(), sub.view(), startPos, ignoreCase)) {
      std::abort();
    }
  }
  // The search from the end takes no start position or case choice, so one exact comparison per
  // input is enough.
  if (findTextFromEnd(text, sub) != reference::find(text.view(), sub.view(), 1, false, true)) {
    std::abort();
  }
  return 0;
}
