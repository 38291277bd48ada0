// The HTTP exchange of a Windows transfer, on its transfer thread: one request per address
// of the redirect walk, the final answer's head read from WinINet's raw header text, and its
// body read as it arrives.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/transfer.h"
#include "platform/transfer_internal.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/ip_literal_windows.h"
#include "platform/windows/proxy_windows.h"
#include "platform/windows/transfer_windows.h"
#include "platform/windows/wininet_error_text.h"
#include "wire/secure_redirect.h"

namespace zemvo::platform::wininet_transfer {
namespace {

using namespace transfer_detail;

BoundFunction<decltype(&::HttpOpenRequestA)> openHttpRequest{"wininet.dll", "HttpOpenRequestA"};
BoundFunction<decltype(&::HttpSendRequestA)> sendHttpRequest{"wininet.dll", "HttpSendRequestA"};
BoundFunction<decltype(&::HttpQueryInfoA)> queryHttpInfo{"wininet.dll", "HttpQueryInfoA"};
BoundFunction<decltype(&::InternetReadFile)> readInternetFile{"wininet.dll", "InternetReadFile"};
BoundFunction<decltype(&::InternetQueryDataAvailable)> queryDataAvailable{
    "wininet.dll", "InternetQueryDataAvailable"};

// A certificate refused in the TLS handshake: trying again cannot help. Empty for any other
// error.
std::string certificateError(DWORD code, const std::string& host) {
  switch (code) {
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return "certificate is not for host " + host;
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
      return "certificate not trusted (WinINet error " + std::to_string(code) + ")";
    default:
      return {};
  }
}

// A Location against the URL asked for: absolute, "//host/...", "/path", "?query" or a path
// relative to the current folder.
std::string resolveReference(const WireUrl& base, const std::string& location) {
  const std::size_t colon = location.find(':');
  const std::size_t stop = location.find_first_of("/?#");
  if (colon != std::string::npos && colon > 0 && colon < stop) return location;
  const std::string scheme = base.scheme == Scheme::https ? "https:" : "http:";
  if (location.rfind("//", 0) == 0) return scheme + location;
  const std::size_t authorityEnd = base.url.find('/', base.url.find("://") + 3);
  const std::string root =
      authorityEnd == std::string::npos ? base.url : base.url.substr(0, authorityEnd);
  if (!location.empty() && location.front() == '/') return root + location;
  std::string object = base.object;
  if (!location.empty() && location.front() == '?') {
    return root + object.substr(0, object.find('?')) + location;
  }
  object = object.substr(0, object.find('?'));
  return root + object.substr(0, object.rfind('/') + 1) + location;
}

// The final answer's status and header lines, from the raw header text.
TransferHead readHead(HINTERNET request, std::string& location, std::string& encoding) {
  TransferHead head;
  std::string raw(8192, '\0');
  DWORD length = static_cast<DWORD>(raw.size());
  if (!queryHttpInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length, nullptr)) {
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && length < 256 * 1024) {
      raw.assign(length + 1, '\0');
      if (!queryHttpInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length, nullptr)) {
        length = 0;
      }
    } else {
      length = 0;
    }
  }
  raw.resize(std::min<std::size_t>(length, raw.size()));
  const std::int64_t now = unixNow();
  std::string_view rest(raw);
  while (!rest.empty()) {
    std::size_t end = rest.find("\r\n");
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    if (readStatusLine(line, head)) {
      encoding.clear();
      continue;
    }
    readHeaderLine(line, head, now);
    if (std::string coding = contentEncodingOf(line); !coding.empty()) encoding = coding;
    if (line.size() > 9 && (line[0] | 0x20) == 'l') {
      std::string name(line.substr(0, 9));
      for (char& c : name) c = static_cast<char>(c | 0x20);
      if (name == "location:") {
        std::string_view value = line.substr(9);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        location = std::string(value.substr(0, 8192));
      }
    }
  }
  if (head.status == 0) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (queryHttpInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr)) {
      head.status = static_cast<std::int32_t>(status);
    }
  }
  return head;
}

// The body of request, each read handing over what has arrived: a synchronous read waits
// until it has all it asked for, so what has arrived is asked first.
void readHttpBody(TransferSteps& steps, HINTERNET request, std::int64_t expected,
                  ExchangeEnd& end) {
  readBody(
      steps, expected, -1,
      [request](char* buffer, DWORD want) {
        BodyRead read;
        DWORD got = 0;
        DWORD available = 0;
        BOOL ok = queryDataAvailable(request, &available, 0, 0);
        if (ok) {
          if (available > 0) want = std::min(want, available);
          ok = readInternetFile(request, buffer, want, &got);
        }
        read.got = got;
        if (!ok) {
          const DWORD code = GetLastError();
          read.got = -1;
          read.failure = resultOfError(code);
          read.error = errorText("a read", code);
        }
        return read;
      },
      end);
}

}  // namespace

void runHttp(TransferSteps& steps, HINTERNET internet, WireUrl url, ExchangeEnd& end) {
  const TransferRequest& request = steps.request();
  const std::string givenReferer(request.referer.view());
  const WireUrl first = url;
  const std::string range = rangeSpec(request);
  // The bytes as the server keeps them: no compression asked for (WinINet adds its own
  // Accept-Encoding only with INTERNET_OPTION_HTTP_DECODING, which stays off).
  const std::string lines = (range.empty() ? std::string() : "Range: bytes=" + range + "\r\n") +
                            "Accept-Encoding: identity\r\n";
  // The given proxy's own credentials answer its 407; no server's are ever sent.
  const ProxyAccess noProxyAccess;
  const ProxyAccess& proxyAccess = request.proxy.empty() ? request.access : noProxyAccess;
  const bool proxyLogin = proxyAccess.mode == ProxyAccess::Mode::given && !proxyAccess.user.empty();
  for (int redirects = 0;; ++redirects) {
    OwnedHandle connection(connectInternet(internet, url.host.c_str(),
                                           static_cast<INTERNET_PORT>(url.port), nullptr, nullptr,
                                           INTERNET_SERVICE_HTTP, 0, steps.context()));
    if (!connection.get()) {
      end.error = errorText("InternetConnectA", GetLastError());
      return;
    }
    const std::string referer = refererFor(givenReferer, first, url);
    setProxyCredentials(connection.get(), proxyAccess);
    DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD |
                  INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                  INTERNET_FLAG_PRAGMA_NOCACHE;
    if (!proxyLogin) flags |= INTERNET_FLAG_NO_AUTH;
    if (url.scheme == Scheme::https) flags |= INTERNET_FLAG_SECURE;
    OwnedHandle handle(openHttpRequest(connection.get(), "GET", url.object.c_str(), "HTTP/1.1",
                                       referer.empty() ? nullptr : referer.c_str(), nullptr, flags,
                                       steps.context()));
    if (!handle.get()) {
      end.error = errorText("HttpOpenRequestA", GetLastError());
      return;
    }
    setProxyCredentials(handle.get(), proxyAccess);
    // Inherited from the Internet handle already; set on the request too, since a call on it
    // must end by WinINet's own limits once nobody waits for it.
    steps.setTimeouts(handle.get());
    if (!steps.enter(Phase::connecting)) return;
    const std::string sentLines =
        ipv6HostLine(url.host, url.port, url.scheme == Scheme::https ? 443 : 80) + lines;
    const BOOL sent = sendHttpRequest(handle.get(), sentLines.c_str(),
                                      static_cast<DWORD>(sentLines.size()), nullptr, 0);
    const DWORD sendCode = sent ? 0 : GetLastError();
    if (!steps.leave()) return;
    if (!sent) {
      end.result = resultOfError(sendCode);
      end.error = winInetErrorText("the request", sendCode, url.host, url.port);
      if (std::string refusal = certificateError(sendCode, url.host); !refusal.empty()) {
        end.result = TransferResult::refused;
        end.error = std::move(refusal);
      }
      end.secureFailed =
          url.scheme == Scheme::https && sendCode == ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
      return;
    }
    std::string location;
    std::string encoding;
    TransferHead head = readHead(handle.get(), location, encoding);
    if (redirects > 0) head.finalUrl = url.url;
    if (isRedirectStatus(head.status) && !location.empty()) {
      WireUrl next = parseWireUrl(resolveReference(url, location));
      const bool web = next.scheme == Scheme::http || next.scheme == Scheme::https;
      if (!web ||
          !redirectAllowed(Text(std::string_view(url.url)), Text(std::string_view(next.url)))) {
        end.result = TransferResult::refused;
        end.error = redirectRefusedError(url.url, next.url);
        return;
      }
      if (const int limit = redirectLimit(request); redirects >= limit) {
        end.error = "more than " + std::to_string(limit) + " redirects";
        return;
      }
      url = std::move(next);
      continue;
    }
    settleHttpHead(head, request);
    if (!encoding.empty() && head.status >= 200 && head.status < 300) {
      // Never decoded: the file is written from the bytes as sent.
      steps.publishFailureHead(head);
      end.result = TransferResult::refused;
      end.error = encodedAnswerError(encoding);
      return;
    }
    steps.publishHead(head);
    if (head.status >= 300) {
      end.result = TransferResult::httpError;
      end.error = "HTTP status " + std::to_string(head.status);
      return;
    }
    if (head.status == 206 && !head.partial) {
      end.error = "the answer is not the range asked for";
      return;
    }
    readHttpBody(steps, handle.get(), head.bodyLength, end);
    return;
  }
}

}  // namespace zemvo::platform::wininet_transfer
