// The HTTP exchange of a Windows transfer, on its transfer thread: one request for each hop of
// the core's redirect walk, its answer's head read line by line from WinINet's raw header
// text, and the final answer's body read as it arrives.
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

namespace zemvo::platform::wininet_transfer {
namespace {

using namespace transfer_detail;

BoundFunction<decltype(&::InternetQueryDataAvailable)> queryDataAvailable{
    "wininet.dll", "InternetQueryDataAvailable"};

// A certificate refused in the TLS handshake: trying again cannot help. Empty for any other
// error.
std::string certificateError(DWORD code, const std::string& host) {
  switch (code) {
    case ERROR_INTERNET_SEC_CERT_CN_INVALID:
      return wrongHostCertificateError(host);
    case ERROR_INTERNET_INVALID_CA:
    case ERROR_INTERNET_SEC_CERT_ERRORS:
    case ERROR_INTERNET_SEC_INVALID_CERT:
    case ERROR_INTERNET_SEC_CERT_DATE_INVALID:
    case ERROR_INTERNET_SEC_CERT_REVOKED:
      return untrustedCertificateError("WinINet error " + std::to_string(code));
    default:
      return {};
  }
}

// A request that could not be sent (no connection, TLS, a timeout).
TransferOutcome sendFailure(DWORD code, const WireUrl& url) {
  TransferOutcome out;
  out.result = resultOfError(code);
  out.error = errorText("the request", code, url);
  if (std::string refusal = certificateError(code, url.host); !refusal.empty()) {
    out.result = TransferResult::refused;
    out.error = std::move(refusal);
  }
  out.secureFailed = url.scheme == Scheme::https && code == ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
  return out;
}

// The answer's status and header lines, from the raw header text, into answer.
void readHead(HINTERNET request, AnswerHead& answer) {
  std::string raw(8192, '\0');
  DWORD length = static_cast<DWORD>(raw.size());
  if (!httpQueryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length, nullptr)) {
    if (GetLastError() == ERROR_INSUFFICIENT_BUFFER && length < 256 * 1024) {
      raw.assign(length + 1, '\0');
      if (!httpQueryInfo(request, HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length, nullptr)) {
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
    const std::size_t end = rest.find("\r\n");
    answer.readLine(rest.substr(0, end), now);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
  }
  if (answer.head.status == 0) {
    DWORD status = 0;
    DWORD size = sizeof status;
    if (httpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &size,
                      nullptr)) {
      answer.head.status = static_cast<std::int32_t>(status);
    }
  }
  answer.settle();
}

// The body of request, each read handing over what has arrived: a synchronous read waits
// until it has all it asked for, so what has arrived is asked first.
TransferOutcome readHttpBody(TransferSteps& steps, HINTERNET request, const WireUrl& url,
                             std::int64_t expected) {
  return readBody(steps, expected, -1, [request, &url](char* buffer, DWORD want) {
    BodyRead read;
    DWORD got = 0;
    DWORD available = 0;
    BOOL ok = queryDataAvailable(request, &available, 0, 0);
    if (ok) {
      if (available > 0) want = std::min(want, available);
      ok = internetReadFile(request, buffer, want, &got);
    }
    read.got = got;
    if (!ok) {
      const DWORD code = GetLastError();
      read.got = -1;
      read.failure = resultOfError(code);
      read.error = errorText("a read", code, url);
    }
    return read;
  });
}

// One request of the walk on the transfer's Internet handle, and what became of its answer.
class HttpExchange {
 public:
  HttpExchange(TransferSteps& steps, HINTERNET internet)
      : steps_(steps),
        internet_(internet),
        request_(steps.request()),
        // The given proxy's own credentials answer its 407; no server's are ever sent.
        proxyAccess_(request_.proxy.empty() ? request_.access : ProxyAccess{}) {
    const std::string range = rangeSpec(request_);
    // The bytes as the server keeps them: no compression asked for (WinINet adds its own
    // Accept-Encoding only with INTERNET_OPTION_HTTP_DECODING, which stays off).
    lines_ = (range.empty() ? std::string() : "Range: bytes=" + range + "\r\n") +
             "Accept-Encoding: identity\r\n";
  }

  HopEnd send(const Hop& hop) {
    const WireUrl& url = hop.url;
    HopEnd end;
    InternetHandle connection(internetConnect(internet_, url.host.c_str(),
                                              static_cast<INTERNET_PORT>(url.port), nullptr,
                                              nullptr, INTERNET_SERVICE_HTTP, 0, steps_.context()));
    if (!connection.get()) {
      end.outcome.error = errorText("InternetConnectA", GetLastError(), url);
      return end;
    }
    setProxyCredentials(connection.get(), proxyAccess_);
    DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD |
                  INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                  INTERNET_FLAG_PRAGMA_NOCACHE;
    if (proxyAccess_.mode != ProxyAccess::Mode::given || proxyAccess_.user.empty()) {
      flags |= INTERNET_FLAG_NO_AUTH;
    }
    if (url.scheme == Scheme::https) flags |= INTERNET_FLAG_SECURE;
    InternetHandle handle(httpOpenRequest(connection.get(), "GET", url.object.c_str(), "HTTP/1.1",
                                          hop.referer.empty() ? nullptr : hop.referer.c_str(),
                                          nullptr, flags, steps_.context()));
    if (!handle.get()) {
      end.outcome.error = errorText("HttpOpenRequestA", GetLastError(), url);
      return end;
    }
    setProxyCredentials(handle.get(), proxyAccess_);
    // Inherited from the Internet handle already; set on the request too, since a call on it
    // must end by WinINet's own limits once nobody waits for it.
    steps_.setTimeouts(handle.get());
    if (!steps_.enter(Phase::connecting)) return end;
    const std::string sentLines =
        ipv6HostLine(url.host, url.port, url.scheme == Scheme::https ? 443 : 80) + lines_;
    const BOOL sent = httpSendRequest(handle.get(), sentLines.c_str(),
                                      static_cast<DWORD>(sentLines.size()), nullptr, 0);
    const DWORD sendCode = sent ? 0 : GetLastError();
    if (!steps_.leave()) return end;
    if (!sent) {
      end.outcome = sendFailure(sendCode, url);
      return end;
    }
    AnswerHead answer(request_);
    answer.head.finalUrl = hop.finalUrl;
    readHead(handle.get(), answer);
    end.location = answer.redirectLocation();
    end.outcome.head = answer.head;
    if (!end.location.empty()) return end;
    const BodyRule rule = bodyRule(answer);
    if (rule == BodyRule::encoded) {
      end.outcome = encodedOutcome(answer);  // never decoded: the file is the bytes as sent
      return end;
    }
    steps_.publishHead(answer.head);
    if (rule == BodyRule::statusError) {
      end.outcome.result = TransferResult::httpError;
      end.outcome.error = httpStatusError(answer.head.status);
    } else if (rule == BodyRule::wrongRange) {
      end.outcome = endedBy(Ending::wrongRange, answer.head);
    } else {
      end.outcome = readHttpBody(steps_, handle.get(), url, answer.head.bodyLength);
    }
    return end;
  }

 private:
  TransferSteps& steps_;
  HINTERNET internet_;
  const TransferRequest& request_;
  const ProxyAccess proxyAccess_;
  std::string lines_;  // the Range and Accept-Encoding lines of every request
};

}  // namespace

TransferOutcome runHttp(TransferSteps& steps, HINTERNET internet, const WireUrl& url) {
  HttpExchange exchange(steps, internet);
  return walkRedirects(steps.request(), url,
                       [&exchange](const Hop& hop) { return exchange.send(hop); });
}

}  // namespace zemvo::platform::wininet_transfer
