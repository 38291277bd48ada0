/*
 * Maps the caller's server or the access settings onto one handle's proxy options, the first
 * matching case deciding.
 */
#include "platform/linux/proxy_linux.h"

#include <string>

namespace zemvo::platform {

void setCurlProxy(CURL* handle, std::string_view server, const ProxyAccess& access, bool ftp) {
  if (ftp || (server.empty() && access.mode == ProxyAccess::Mode::direct)) {
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
    return;
  }
  if (server.empty() && access.mode == ProxyAccess::Mode::system) return;
  const std::string proxy = server.empty() ? "http://" + proxyServer(access) : std::string(server);
  // libcurl copies the string, so the local may end here.
  curl_easy_setopt(handle, CURLOPT_PROXY, proxy.c_str());
  // Left unset, no_proxy from the environment could still bypass this proxy.
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "");
  // The user and password in access are never sent to a server the caller named.
  if (server.empty() && !access.user.empty()) {
    curl_easy_setopt(handle, CURLOPT_PROXYUSERNAME, access.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYPASSWORD, access.password.c_str());
    curl_easy_setopt(handle, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_BASIC));
  }
}

}  // namespace zemvo::platform
