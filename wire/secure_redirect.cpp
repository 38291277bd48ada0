// The secure-redirect rule.
#include "wire/secure_redirect.h"

#include <string>
#include <string_view>

#include "wire/url.h"

namespace zemvo {
namespace {

// Whether text starts with a scheme and its ':' (letters first, before any '/', '?' or '#').
bool hasScheme(std::string_view text) {
  const std::size_t colon = text.find(':');
  const std::size_t end = text.find_first_of("/?#");
  return colon != std::string_view::npos && colon > 0 && colon < end;
}

}  // namespace

bool isSecureUrl(const Text& url) { return startsWithIgnoringAsciiCase(url.view(), "https://"); }

bool redirectAllowed(const Text& from, const Text& to) {
  if (!isSecureUrl(from)) return true;
  // A location without a scheme ("/x", "x", "//host/x") stays on the scheme of `from`.
  return !hasScheme(to.view()) || isSecureUrl(to);
}

Text redirectTarget(const Text& from, const Text& location) {
  return Text(std::string_view(resolveReference(from.view(), location.view())));
}

std::string redirectRefusal(std::string_view from, std::string_view to) {
  auto scheme = [](std::string_view url) {
    const std::size_t colon = url.find(':');
    std::string out;
    if (colon == std::string_view::npos || colon == 0 || colon > 10) return std::string("?");
    for (char c : url.substr(0, colon)) out += asciiLower(c);
    return out;
  };
  return "redirect from " + scheme(from) + " to " + scheme(to) + " refused";
}

}  // namespace zemvo
