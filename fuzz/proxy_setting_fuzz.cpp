// Any text as the proxy setting (the command line's --proxy=, the build's ZEMVO_PROXY) and
// as a WinINet proxy list: nothing crashes; a given proxy has a host and a port of 1 to
// 65535, a user whenever it has a password, and its shown text never holds the password.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "wire/proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<zemvo::ProxyAccess> access = zemvo::parseProxySetting(text);
  if (access && access->mode == zemvo::ProxyAccess::Mode::given) {
    if (access->host.empty() || access->port == 0) std::abort();
    if (!access->password.empty() && access->user.empty()) std::abort();
    const std::string shown = zemvo::proxySettingText(*access);
    // (A password of "***" is the mask itself.)
    if (!access->password.empty() && access->password != "***" &&
        shown.find(":" + access->password + "@") != std::string::npos) {
      std::abort();
    }
  } else if (access && !zemvo::proxyServer(*access).empty()) {
    std::abort();
  }
  const std::string http = zemvo::proxyListServer(text, "http");
  if (http.size() > text.size()) std::abort();
  return 0;
}
