// How a request reaches its server when its caller names no proxy server of its own: the
// "proxy" setting (--proxy=system|direct|URL), and the reading of a WinINet proxy list.
//
// Pure functions without state: safe from any thread; every result is the caller's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zemvo {

struct ProxyAccess {
  enum class Mode {
    direct,  // no proxy, and nothing from the system's settings or the environment
    system,  // the system's proxy: WinINet's preconfigured settings on Windows, the proxy
             // environment variables on Linux (docs/http.md)
    given,   // the HTTP proxy below
  };
  Mode mode = Mode::direct;
  // given: the proxy's host as it stands in a URL (an IPv6 address in its brackets), its
  // port, and the user name and password of its basic authentication, percent-decoded
  // (empty user: none).
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
};

// "system", "direct" or "http://[user[:password]@]host[:port][/]" (a host name, an IPv4
// address or a bracketed IPv6 address; the port 1 to 65535, 80 when absent); nothing else.
// Letter case of the two words and of the scheme does not count.
std::optional<ProxyAccess> parseProxySetting(std::string_view text);

// "host:port" of a given proxy; empty for the other modes.
std::string proxyServer(const ProxyAccess& access);

// The setting as a person reads it: "system", "direct", or the URL with the password left
// out ("http://user:***@host:port").
std::string proxySettingText(const ProxyAccess& access);

// The server a WinINet proxy list names for a scheme ("http" or "https"): entries are
// separated by spaces or semicolons, "scheme=server" serves that scheme, a bare "server"
// every scheme. Empty when the list names none ("http=" with nothing after it included).
std::string proxyListServer(std::string_view list, std::string_view scheme);

}  // namespace zemvo
