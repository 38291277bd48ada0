// The secure-redirect rule.
#include "http/secure_redirect.h"

#include <string_view>

namespace zemvo {

bool isSecureUrl(const Text& url) {
  return compareText(toLowerCase(textLeft(url, 8)), "https://") == 0;
}

bool redirectAllowed(const Text& from, const Text& to) {
  if (!isSecureUrl(from)) return true;
  // A location without a scheme ("/x", "x", "//host/x") stays on the scheme of `from`.
  const std::string_view target = to.view();
  const std::size_t colon = target.find(':');
  const std::size_t end = target.find_first_of("/?#");
  const bool hasScheme = colon != std::string_view::npos && colon > 0 && colon < end;
  return !hasScheme || isSecureUrl(to);
}

}  // namespace zemvo
