/*
 * Maps a caller's proxy list or the configured access to WinINet's open type and proxy name, and
 * separately puts a given proxy's credentials on an existing handle.
 */
#include "platform/windows/proxy_windows.h"

#include "platform/windows/bound_function.h"

namespace zemvo::platform {
namespace {

BoundFunction<decltype(&::InternetSetOptionA)> setOption{"wininet.dll", "InternetSetOptionA"};

}  // namespace

WinInetAccess winInetAccess(std::string_view callerList, std::string_view scheme,
                            const ProxyAccess& access) {
  WinInetAccess out;
  if (!proxyListServer(callerList, scheme).empty()) {
    out.type = INTERNET_OPEN_TYPE_PROXY;
    // The whole list is kept, not just the server found; the copy also gives name() a
    // zero-terminated string, which a string_view does not promise.
    out.proxyName = std::string(callerList);
    return out;
  }
  switch (access.mode) {
    case ProxyAccess::Mode::direct:
      // Keeps the default INTERNET_OPEN_TYPE_DIRECT, so name() and bypass() are null.
      break;
    case ProxyAccess::Mode::system:
      out.type = INTERNET_OPEN_TYPE_PRECONFIG;
      break;
    case ProxyAccess::Mode::given:
      // A bare server serves every scheme: https goes through it by CONNECT.
      out.type = INTERNET_OPEN_TYPE_PROXY;
      out.proxyName = proxyServer(access);
      break;
  }
  return out;
}

void setProxyCredentials(HINTERNET handle, const ProxyAccess& access) {
  // Without a user name the password is not set either.
  if (handle == nullptr || access.mode != ProxyAccess::Mode::given || access.user.empty()) return;
  // The option's buffer parameter is not const, hence the cast; the length leaves out the
  // terminating zero.
  setOption(handle, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(access.user.c_str()),
            static_cast<DWORD>(access.user.size()));
  setOption(handle, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(access.password.c_str()),
            static_cast<DWORD>(access.password.size()));
}

}  // namespace zemvo::platform
