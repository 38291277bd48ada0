// Any text as a URL: the three routines never crash, the path always begins with '/', the
// host has no upper-case ASCII letter, and without keepPort it has no ':' character unless
// it is a bracketed IP literal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "wire/url.h"

namespace {

using zemvo::Text;

// Calls visit(first byte, is a single-byte character) for each character of t, stepping as
// code page 936 does: a byte of 0x80 or more takes the following byte with it.
template <typename Visit>
void forEachCharacter(const Text& t, Visit visit) {
  const std::int32_t n = t.length();
  for (std::int32_t i = 0; i < n;) {
    const unsigned char c = t.at(i);
    const bool single = c < 0x80;
    visit(c, single);
    i += single ? 1 : 2;
  }
}

void checkHost(const Text& host, bool keepPort) {
  // A bracketed IP literal ("[::1]") keeps its colons: they are no port's.
  const std::int32_t n = host.length();
  const bool literal = n >= 2 && host.at(0) == '[' && host.at(n - 1) == ']';
  forEachCharacter(host, [&](unsigned char c, bool single) {
    if (single && c >= 'A' && c <= 'Z') std::abort();
    if (single && c == ':' && !keepPort && !literal) std::abort();
  });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const Text url(std::string_view(reinterpret_cast<const char*>(data), size));
  for (int options = 0; options < 4; ++options) {
    const bool stripToDomain = (options & 1) != 0;
    const bool keepPort = (options & 2) != 0;
    checkHost(zemvo::urlHost(url, stripToDomain, keepPort), keepPort);
  }
  const std::int32_t port = zemvo::urlPort(url);
  (void)port;
  const Text path = zemvo::urlPath(url);
  if (path.length() < 1 || path.at(0) != '/') std::abort();
  return 0;
}
