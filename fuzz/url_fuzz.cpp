// Any text as a URL: the three routines never crash, the path always begins with '/', the
// host has no upper-case ASCII letter, and without keepPort it has no ':' character unless
// it is a bracketed IP literal. The text up to its first line end as a base and the rest as
// a reference: the resolved address has no fragment, and its path no "." or ".." segment
// once it has an authority; against a base with a scheme, the address resolves to itself.
// Percent-encoding every byte and decoding it gives the bytes back, strictly and leniently.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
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

// The path of an address with an authority ("scheme://host/path?query").
std::string_view pathOf(std::string_view address) {
  address = address.substr(0, address.find('?'));
  const std::size_t authority = address.find("//");
  if (authority == std::string_view::npos) return {};
  const std::size_t start = address.find('/', authority + 2);
  if (start == std::string_view::npos) return {};
  return address.substr(start);
}

bool hasScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0 || text.find_first_of("/?#") < colon ||
      !std::isalpha(static_cast<unsigned char>(text.front()))) {
    return false;
  }
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
      return false;
    }
  }
  return true;
}

void checkResolution(std::string_view text) {
  const std::size_t end = text.find('\n');
  const std::string_view base = text.substr(0, end);
  const std::string_view reference =
      end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  const std::string target = zemvo::resolveReference(base, reference);
  if (target.find('#') != std::string::npos) std::abort();
  const std::string_view path = pathOf(target);
  const std::string slashed = std::string(path) + "/";
  if (slashed.find("/./") != std::string::npos || slashed.find("/../") != std::string::npos) {
    std::abort();
  }
  // (Against a base without a scheme a merged path such as "../a:b" may come out looking
  // like one, as RFC 3986 allows; the updater's bases always have one.)
  if (hasScheme(base) && target.back() != ' ' && target.back() != '\t' &&
      target.find('\n') == std::string::npos && zemvo::resolveReference(base, target) != target) {
    std::abort();
  }
}

void checkPercents(std::string_view bytes) {
  const std::string every = zemvo::percentEncoded(bytes, [](unsigned char) { return true; });
  if (every.size() != bytes.size() * 3) std::abort();
  if (zemvo::percentDecodedStrictly(every) != std::string(bytes)) std::abort();
  const std::string some =
      zemvo::percentEncoded(bytes, [](unsigned char c) { return c == '%' || c >= 0x80; });
  if (zemvo::percentDecoded(some) != bytes) std::abort();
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
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  checkResolution(text);
  checkPercents(text.substr(0, 4096));
  return 0;
}
