// Cuts one fuzzer input into the operands of a text operation: a few leading control bytes,
// then operands whose lengths the control bytes choose, then the text. Each operand is a Text,
// so it ends at its first NUL as every Text does. Used by the fuzzers only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace zemvo::fuzz {

class InputCutter {
 public:
  InputCutter(const std::uint8_t* data, std::size_t size)
      : rest_(reinterpret_cast<const char*>(data), size) {}

  // The next control byte, 0 when the input is used up.
  std::uint8_t control() {
    if (rest_.empty()) return 0;
    const auto b = static_cast<std::uint8_t>(rest_.front());
    rest_.remove_prefix(1);
    return b;
  }
  // The next operand of at most maxLength bytes.
  std::string_view operand(std::size_t maxLength) {
    const std::size_t n = rest_.empty() ? 0 : control() % (maxLength + 1);
    const std::string_view piece = rest_.substr(0, n);
    rest_.remove_prefix(piece.size());
    return piece;
  }
  // Whatever is left.
  std::string_view rest() const { return rest_; }

 private:
  std::string_view rest_;
};

}  // namespace zemvo::fuzz
