// The secure-redirect rule.
#include "wire/secure_redirect.h"

#include <algorithm>
#include <string_view>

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
  std::string_view to = location.view();
  while (!to.empty() && (to.front() == ' ' || to.front() == '\t')) to.remove_prefix(1);
  while (!to.empty() && (to.back() == ' ' || to.back() == '\t')) to.remove_suffix(1);
  if (to.empty()) return Text();
  if (hasScheme(to)) return Text(to);

  const std::string_view base = from.view();
  const std::size_t schemeEnd = base.find("://");
  const std::size_t authority = schemeEnd == std::string_view::npos ? 0 : schemeEnd + 3;
  const std::string_view scheme =
      schemeEnd == std::string_view::npos ? std::string_view() : base.substr(0, schemeEnd + 1);
  if (to.substr(0, 2) == "//") return concatText(scheme, to);
  const std::size_t pathStart = std::min(base.find_first_of("/?#", authority), base.size());
  const std::string_view origin = base.substr(0, pathStart);
  if (to.front() == '/') return concatText(origin, to);
  std::string_view path = base.substr(pathStart);
  path = path.substr(0, path.find_first_of("?#"));
  if (to.front() == '?') return concatText(origin, path.empty() ? "/" : path, to);
  const std::size_t lastSlash = path.rfind('/');
  const std::string_view directory =
      lastSlash == std::string_view::npos ? std::string_view("/") : path.substr(0, lastSlash + 1);
  return concatText(origin, directory, to);
}

}  // namespace zemvo
