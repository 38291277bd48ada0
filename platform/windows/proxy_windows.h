// The access of one WinINet Internet handle, shared by the page request's transport and the
// downloader's transfer.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <string>
#include <string_view>

#include "wire/proxy.h"

namespace zemvo::platform {

struct WinInetAccess {
  DWORD type = INTERNET_OPEN_TYPE_DIRECT;
  std::string proxyName;  // for INTERNET_OPEN_TYPE_PROXY
  const char* name() const {
    return type == INTERNET_OPEN_TYPE_PROXY ? proxyName.c_str() : nullptr;
  }
  // An empty bypass list: nothing bypasses a named proxy.
  const char* bypass() const { return type == INTERNET_OPEN_TYPE_PROXY ? "" : nullptr; }
};

// callerList: a WinINet proxy list the caller named, used as it stands when it names a
// server for the scheme ("http" or "https"); otherwise `access`: direct, the preconfigured
// settings (the user's proxy, its bypass list, automatic configuration), or the given proxy.
WinInetAccess winInetAccess(std::string_view callerList, std::string_view scheme,
                            const ProxyAccess& access);

// The given proxy's user name and password on a handle (Internet, connection or request);
// nothing when the access names none. Used only when winInetAccess took the given proxy.
void setProxyCredentials(HINTERNET handle, const ProxyAccess& access);

}  // namespace zemvo::platform
