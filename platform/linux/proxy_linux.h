// The proxy of one libcurl request, shared by the page request's transport and the
// downloader's transfer.
#pragma once

#include <curl/curl.h>

#include <string_view>

#include "wire/proxy.h"

namespace zemvo::platform {

// A server the caller named ("host:port") goes first: nothing else takes its place, the
// environment's no_proxy included. Without one, `access`: direct sets no proxy and keeps the
// environment's out; system leaves libcurl to take the proxy environment variables with
// their usual meaning (http_proxy, https_proxy or HTTPS_PROXY, all_proxy, no_proxy); given
// names the proxy with its basic authentication. ftp: always direct.
void setCurlProxy(CURL* handle, std::string_view server, const ProxyAccess& access, bool ftp);

}  // namespace zemvo::platform
