// IPv6 literals on WinINet, shared by the page request's transport and the downloader's
// transfer: InternetConnectA takes the address without its brackets, and then writes its
// Host line without them too ("Host: ::1:8080", which servers refuse), so the transports
// send their own.
#pragma once

#include <string>
#include <string_view>

namespace zemvo::platform {

// "Host: [ADDRESS]" with ":port" unless it is the scheme's default, then CR LF, for an IPv6
// address (one with a colon); empty for any other server name.
inline std::string ipv6HostLine(std::string_view address, int port, int defaultPort) {
  if (address.find(':') == std::string_view::npos) return {};
  std::string line = "Host: [" + std::string(address) + "]";
  if (port != 0 && port != defaultPort) line += ":" + std::to_string(port);
  return line + "\r\n";
}

}  // namespace zemvo::platform
