#include "wire/proxy.h"

#include <charconv>

#include "text/text.h"
#include "wire/url.h"

namespace zemvo {
namespace {

constexpr std::size_t kMaxSettingBytes = 2048;

bool hostNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '-' || c == '_';
}

bool hexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

// Percent-decoded user information; nullopt for a broken escape or a control character.
std::optional<std::string> decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      if (i + 2 >= text.size() || !hexDigit(text[i + 1]) || !hexDigit(text[i + 2])) {
        return std::nullopt;
      }
      c = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    out += c;
  }
  return out;
}

// A host as it stands in a URL: a name or IPv4 address, or an IPv6 address in brackets.
bool validHost(std::string_view host) {
  if (host.empty() || host.size() > 255) return false;
  if (host.front() == '[') return !bracketedAddress(host).empty();
  for (char c : host) {
    if (!hostNameCharacter(c)) return false;
  }
  return true;
}

}  // namespace

std::optional<ProxyAccess> parseProxySetting(std::string_view text) {
  if (text.size() > kMaxSettingBytes) return std::nullopt;
  ProxyAccess access;
  if (equalsIgnoringAsciiCase(text, "system")) {
    access.mode = ProxyAccess::Mode::system;
    return access;
  }
  if (equalsIgnoringAsciiCase(text, "direct")) return access;
  constexpr std::string_view kScheme = "http://";
  if (!startsWithIgnoringAsciiCase(text, kScheme)) return std::nullopt;
  std::string_view rest = text.substr(kScheme.size());
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  if (rest.find_first_of("/?#") != std::string_view::npos) return std::nullopt;
  access.mode = ProxyAccess::Mode::given;

  const std::size_t at = rest.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view info = rest.substr(0, at);
    const std::size_t colon = info.find(':');
    std::optional<std::string> user = decoded(info.substr(0, colon));
    std::optional<std::string> password =
        decoded(colon == std::string_view::npos ? std::string_view() : info.substr(colon + 1));
    if (!user || !password || user->empty()) return std::nullopt;
    access.user = std::move(*user);
    access.password = std::move(*password);
    rest.remove_prefix(at + 1);
  }

  if (rest.empty()) return std::nullopt;
  // The port follows the last ':' after the host; a bracketed host keeps its own colons.
  const std::size_t close = rest.front() == '[' ? rest.find(']') : 0;
  if (close == std::string_view::npos) return std::nullopt;
  const std::size_t colon = rest.find(':', close);
  const std::string_view host = rest.substr(0, colon);
  if (!validHost(host)) return std::nullopt;
  access.host = std::string(host);
  access.port = 80;
  if (colon != std::string_view::npos) {
    const std::string_view digits = rest.substr(colon + 1);
    unsigned value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (digits.empty() || digits.size() > 5 || error != std::errc() ||
        end != digits.data() + digits.size() || value == 0 || value > 65535) {
      return std::nullopt;
    }
    access.port = static_cast<std::uint16_t>(value);
  }
  return access;
}

std::string proxyServer(const ProxyAccess& access) {
  if (access.mode != ProxyAccess::Mode::given) return {};
  return access.host + ":" + std::to_string(access.port);
}

std::string proxySettingText(const ProxyAccess& access) {
  switch (access.mode) {
    case ProxyAccess::Mode::direct:
      return "direct";
    case ProxyAccess::Mode::system:
      return "system";
    case ProxyAccess::Mode::given:
      break;
  }
  std::string text = "http://";
  if (!access.user.empty()) text += access.user + (access.password.empty() ? "@" : ":***@");
  return text + proxyServer(access);
}

std::string proxyListServer(std::string_view list, std::string_view scheme) {
  std::string any;
  std::size_t pos = 0;
  while (pos < list.size()) {
    std::size_t end = list.find_first_of(" ;", pos);
    if (end == std::string_view::npos) end = list.size();
    const std::string_view entry = list.substr(pos, end - pos);
    pos = end + 1;
    if (entry.empty()) continue;
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) {
      if (any.empty()) any = std::string(entry);
    } else if (entry.substr(0, eq) == scheme) {
      return std::string(entry.substr(eq + 1));
    }
  }
  return any;
}

}  // namespace zemvo
