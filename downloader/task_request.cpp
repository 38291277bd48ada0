/*
 * Turns a task record into the transfer request its connections start from, and checks beforehand
 * that its address can be used. baseRequest copies the record's own fields and fills in the rest
 * through the helpers here, which replace missing or out-of-range values instead of failing. Only
 * hasKnownSchemeAndHost refuses anything, and baseRequest doesn't call it. Nothing here keeps
 * state between calls.
 */
#include "downloader/task_request.h"

#include <algorithm>

#include "wire/url.h"

#ifndef ZEMVO_VERSION
#error "ZEMVO_VERSION must name the project's version"
#endif

namespace zemvo::downloader {
namespace {

// The length of "scheme://" when the address has a known scheme; 0 otherwise.
std::size_t schemeLength(std::string_view url) {
  for (const std::string_view scheme : {"http://", "https://", "ftp://"}) {
    if (startsWithIgnoringAsciiCase(url, scheme)) return scheme.size();
  }
  return 0;
}

std::int32_t positiveOr(std::int32_t value, std::int32_t fallback) {
  return value > 0 ? value : fallback;
}

}  // namespace

const char* userAgent() { return "Zemvo-Updater/" ZEMVO_VERSION; }

bool hasKnownSchemeAndHost(const Text& url) {
  const std::string_view bytes = url.view();
  const std::size_t start = schemeLength(bytes);
  if (start == 0) return false;
  std::string_view authority = bytes.substr(start);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the user information, so a password may hold one itself: "u:p@q@host:80"
  // leaves "host:80".
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string_view host = authority;
  if (!host.empty() && host[0] == '[') {
    // A bracketed IPv6 host holds colons, so it is cut after ']' and not at the first ':'. Without
    // a closing bracket the host becomes empty and is refused below.
    host = host.substr(0, host.find(']') == std::string_view::npos ? 0 : host.find(']') + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host.empty() || host == "[]") return false;
  // The cast matters where char is signed: bytes from 0x80 up would be negative and count as
  // control characters.
  return std::none_of(host.begin(), host.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= 0x20 || c == '\\'; });
}

Text refererFor(const TaskParam& param) {
  if (!param.referer.isNull()) return param.referer;
  // Without "user:password@": the address's credentials are not a header for its server.
  const Text withoutUser = urlWithoutUserInfo(param.remoteUrl);
  const std::string_view url = withoutUser.view();
  const std::size_t start = schemeLength(url);
  const std::size_t slash = url.rfind('/');
  if (slash == std::string_view::npos || slash < start) {
    return Text(std::string_view(std::string(url) + "/"));
  }
  return Text(url.substr(0, slash + 1));
}

bool ftpBinaryFor(const TaskParam& param) {
  if (param.ftpTransferType == 2) return false;
  if (param.ftpTransferType != 3) return true;
  std::string_view path = param.remoteUrl.view();
  path = path.substr(0, path.find_first_of("?#"));
  const std::string_view name = path.substr(path.rfind('/') + 1);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  // The extension keeps its dot, so list items match only when written like ".jpg|.png".
  const std::string_view extension = name.substr(dot);
  std::string_view list = param.imageExtensions.view();
  while (true) {
    const std::size_t bar = list.find('|');
    if (equalsIgnoringAsciiCase(list.substr(0, bar), extension)) return true;
    // No further bar means the last item was just compared, which ends the loop.
    if (bar == std::string_view::npos) return false;
    list.remove_prefix(bar + 1);
  }
}

platform::TransferRequest baseRequest(const TaskParam& param) {
  platform::TransferRequest request;
  request.url = param.remoteUrl;
  request.referer = refererFor(param);
  request.userAgent = Text(userAgent());
  request.proxy = param.httpProxy;
  request.access = param.proxyAccess;
  request.ftpUser = param.ftpUser;
  request.ftpPassword = param.ftpPassword;
  request.ftpBinary = ftpBinaryFor(param);
  request.connectTimeoutMs = positiveOr(param.connectTimeout, 20000);
  request.sendTimeoutMs = positiveOr(param.sendTimeout, 20000);
  request.receiveTimeoutMs = positiveOr(param.receiveTimeout, 20000);
  request.receiveBlockSize = std::clamp(positiveOr(param.receiveBlockSize, 20480), 1, 20480);
  // Under a speed limit the blocks shrink, so a connection's wait for its share of the
  // budget stays short (about a twentieth of a second of the whole budget); a block asked
  // smaller stays as asked.
  if (param.speedLimit > 0) {
    // A limit of 100000 gives blocks of 5000 bytes; 10000 gives 500, raised to 1024. From 409600
    // up, the 20480 cap decides.
    request.receiveBlockSize =
        std::min(request.receiveBlockSize, std::max(param.speedLimit / 20, 1024));
  }
  return request;
}

}  // namespace zemvo::downloader
