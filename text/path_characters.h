// How the system's code page 936 conversion reads the bytes of a path, for the searches for
// separators in paths. Pure, any thread.
#pragma once

#include <cstddef>
#include <string_view>

namespace zemvo {

// The byte count of the character that begins at bytes[at]: two for a lead byte (0x81 to
// 0xFE) followed by a trail byte (0x40 to 0x7E, 0x80 to 0xFE), else one. The text
// operations pair every byte of 0x80 or more with the next, but the conversion that turns a
// path into the one the file system sees reads 0x80 as the euro sign on its own: a '\' or
// '/' after it is a separator there, and so it must be here.
inline std::size_t pathCharacterLength(std::string_view bytes, std::size_t at) {
  const auto lead = static_cast<unsigned char>(bytes[at]);
  if (lead < 0x81 || lead > 0xFE || at + 1 >= bytes.size()) return 1;
  const auto trail = static_cast<unsigned char>(bytes[at + 1]);
  return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFE) ? 2 : 1;
}

}  // namespace zemvo
