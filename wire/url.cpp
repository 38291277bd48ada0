#include "wire/url.h"

#include <algorithm>
#include <cctype>
#include <optional>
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

namespace {

// A reference split into the five parts of RFC 3986 (section 3), the fragment left out.
struct ReferenceParts {
  std::optional<std::string_view> scheme;
  std::optional<std::string_view> authority;
  std::string_view path;
  std::optional<std::string_view> query;
};

bool isSchemeName(std::string_view name) {
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name.front()))) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

ReferenceParts splitReference(std::string_view text) {
  ReferenceParts parts;
  text = text.substr(0, text.find('#'));
  const std::size_t colon = text.find(':');
  if (colon != std::string_view::npos && colon < text.find_first_of("/?") &&
      isSchemeName(text.substr(0, colon))) {
    parts.scheme = text.substr(0, colon);
    text.remove_prefix(colon + 1);
  }
  if (text.substr(0, 2) == "//") {
    const std::size_t end = std::min(text.find_first_of("/?", 2), text.size());
    parts.authority = text.substr(2, end - 2);
    text.remove_prefix(end);
  }
  const std::size_t question = text.find('?');
  parts.path = text.substr(0, question);
  if (question != std::string_view::npos) parts.query = text.substr(question + 1);
  return parts;
}

// RFC 3986 section 5.2.4.
std::string withoutDotSegments(std::string_view path) {
  std::string in(path);
  std::string out;
  auto dropLastSegment = [&out] {
    const std::size_t slash = out.rfind('/');
    out.erase(slash == std::string::npos ? 0 : slash);
  };
  while (!in.empty()) {
    if (in.rfind("../", 0) == 0) {
      in.erase(0, 3);
    } else if (in.rfind("./", 0) == 0) {
      in.erase(0, 2);
    } else if (in.rfind("/./", 0) == 0 || in == "/.") {
      in.replace(0, in == "/." ? 2 : 3, "/");
    } else if (in.rfind("/../", 0) == 0 || in == "/..") {
      in.replace(0, in == "/.." ? 3 : 4, "/");
      dropLastSegment();
    } else if (in == "." || in == "..") {
      in.clear();
    } else {
      const std::size_t end = std::min(in.find('/', in.front() == '/' ? 1 : 0), in.size());
      out.append(in, 0, end);
      in.erase(0, end);
    }
  }
  return out;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  const char lower = static_cast<char>(c | 0x20);
  if (lower >= 'a' && lower <= 'f') return lower - 'a' + 10;
  return -1;
}

// Decodes text; a '%' without two hex digits stays (lenient) or refuses the whole (strict).
std::optional<std::string> decodePercents(std::string_view text, bool strict) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int high = text[i] == '%' && i + 2 < text.size() ? hexDigit(text[i + 1]) : -1;
    const int low = high >= 0 ? hexDigit(text[i + 2]) : -1;
    if (low >= 0) {
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (text[i] == '%' && strict) {
      return std::nullopt;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string resolveReference(std::string_view base, std::string_view reference) {
  while (!reference.empty() && (reference.front() == ' ' || reference.front() == '\t')) {
    reference.remove_prefix(1);
  }
  while (!reference.empty() && (reference.back() == ' ' || reference.back() == '\t')) {
    reference.remove_suffix(1);
  }
  if (reference.empty()) return {};
  const ReferenceParts r = splitReference(reference);
  const ReferenceParts b = splitReference(base);
  ReferenceParts t;
  std::string path;
  if (r.scheme) {
    t = r;
    path = withoutDotSegments(r.path);
  } else if (r.authority) {
    t = r;
    t.scheme = b.scheme;
    path = withoutDotSegments(r.path);
  } else {
    t.scheme = b.scheme;
    t.authority = b.authority;
    t.query = r.query;
    if (r.path.empty()) {
      path = withoutDotSegments(b.path);
      if (!r.query) t.query = b.query;
    } else if (r.path.front() == '/') {
      path = withoutDotSegments(r.path);
    } else {
      // Merged with the base's folder (section 5.2.3).
      std::string merged;
      if (b.authority && b.path.empty()) {
        merged = "/";
      } else if (const std::size_t slash = b.path.rfind('/'); slash != std::string_view::npos) {
        merged = std::string(b.path.substr(0, slash + 1));
      }
      merged += r.path;
      path = withoutDotSegments(merged);
    }
  }
  std::string out;
  if (t.scheme) out.append(*t.scheme).append(":");
  if (t.authority) out.append("//").append(*t.authority);
  out += path;
  if (t.query) out.append("?").append(*t.query);
  return out;
}

std::string percentEncoded(std::string_view bytes, bool (*mustEncode)(unsigned char byte)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (mustEncode(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string percentDecoded(std::string_view text) { return *decodePercents(text, false); }

std::optional<std::string> percentDecodedStrictly(std::string_view text) {
  return decodePercents(text, true);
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
