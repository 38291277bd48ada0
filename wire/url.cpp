#include "wire/url.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "text/markers.h"

namespace zemvo {

namespace {

// The length of a bracketed IP literal ("[::1]") at the start of a host with port, its
// brackets included; 0 when the host does not start with one.
std::int32_t ipLiteralLength(const Text& hostWithPort) {
  const std::string_view host = hostWithPort.view();
  if (host.empty() || host.front() != '[') return 0;
  const std::size_t close = host.find(']');
  return close == std::string_view::npos ? 0 : static_cast<std::int32_t>(close + 1);
}

}  // namespace

Text urlHost(const Text& url, bool stripToDomain, bool keepPort) {
  Text working = toLowerCase(url);
  // A closing '/' lets the host always end at one, with or without a path.
  if (compareText(textRight(working, 1), "/") != 0) working = concatText(working, "/");

  Text host;
  if (compareText(textLeft(working, 8), "https://") == 0) {
    host = textBetween(working, "https://", "/");
  } else {
    // An "http://" anywhere counts as the scheme, so a scheme-less URL that carries one in
    // its query takes its host from there.
    if (findText(working, "http://") == -1) working = concatText("http://", working);
    host = textBetween(working, "http://", "/");
  }

  // An IP literal in brackets is the host as RFC 3986 reads it: its colons are no port's,
  // and it has no domain to strip to.
  if (const std::int32_t literal = ipLiteralLength(host); literal != 0) {
    return keepPort ? host : textLeft(host, literal);
  }

  if (stripToDomain) {
    const TextArray labels = splitText(host, ".");
    const std::int32_t n = arraySize(labels);
    if (n >= 2) host = concatText(arrayElement(labels, n - 1), ".", arrayElement(labels, n));
  }
  if (keepPort) return host;

  const std::int32_t colon = findText(host, ":");
  if (colon == -1) return host;
  return textLeft(host, colon - 1);
}

std::int32_t urlPort(const Text& url) {
  Text host = urlHost(url, false, true);
  // The port of a bracketed IP literal follows its closing bracket.
  const std::int32_t literal = ipLiteralLength(host);
  host = textRight(host, textLength(host) - literal);
  const std::int32_t colon = findTextFromEnd(host, ":");
  if (colon == -1) {
    return compareText(textLeft(toLowerCase(url), 5), "https") == 0 ? 443 : 80;
  }
  return textToInt(textRight(host, textLength(host) - colon));
}

namespace {

// Where the host search in urlPath begins: just after a leading "http://" or "https://"
// (any letter case), so that a host such as "h" or "t" is not found inside the scheme
// itself; otherwise at the start.
std::int32_t hostSearchStart(const Text& url) {
  const Text lower = toLowerCase(url);
  if (compareText(textLeft(lower, 8), "https://") == 0) return 9;
  if (compareText(textLeft(lower, 7), "http://") == 0) return 8;
  return 1;
}

}  // namespace

Text urlPath(const Text& url) {
  const Text host = urlHost(url);
  // The host is lower-cased, the URL is not: both searches ignore letter case.
  const std::int32_t hostPos = findText(url, host, hostSearchStart(url), true);
  const std::int32_t slash = findText(url, "/", hostPos, true);
  if (slash <= 0) return Text("/");
  return textRight(url, textLength(url) - slash + 1);
}

Text urlWithoutUserInfo(const Text& url) {
  const std::string_view bytes = url.view();
  std::size_t start = 0;
  const std::size_t schemeEnd = bytes.find("://");
  if (schemeEnd != std::string_view::npos && schemeEnd > 0 &&
      std::all_of(
          bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(schemeEnd), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
          })) {
    start = schemeEnd + 3;
  }
  const std::string_view authority = bytes.substr(start, bytes.find_first_of("/?#", start) - start);
  const std::size_t at = authority.rfind('@');
  if (at == std::string_view::npos) return url;
  std::string result(bytes.substr(0, start));
  result += bytes.substr(start + at + 1);
  return Text(std::string_view(result));
}

std::string_view bracketedAddress(std::string_view host) {
  if (host.size() < 4 || host.front() != '[' || host.back() != ']') return {};
  const std::string_view inside = host.substr(1, host.size() - 2);
  if (inside.find(':') == std::string_view::npos) return {};
  for (char c : inside) {
    if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.') return {};
  }
  return inside;
}

}  // namespace zemvo
