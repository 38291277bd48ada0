// One HTTP exchange over WinINet, its functions bound by name from wininet.dll at their
// first use (wininet_functions.h, shared with the transfer). Synchronous handles (flags 0).
// The Internet, connection and request handles are opened on the caller's thread and then
// belong to the exchange, whose own thread sends, follows redirects, reads and queries, and
// closes them: no other thread ever uses or closes one. stopThread only flags the exchange
// and ends the caller's wait.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/http_transport.h"
#include "platform/live_threads.h"
#include "platform/thread.h"
#include "platform/windows/ip_literal_windows.h"
#include "platform/windows/library_pin.h"
#include "platform/windows/proxy_windows.h"
#include "platform/windows/wininet_error_text.h"
#include "platform/windows/wininet_functions.h"
#include "wire/secure_redirect.h"
#include "wire/url.h"

namespace zemvo::platform {
namespace {

constexpr DWORD kReadChunk = 1024;
// The longest Location value taken from an answer.
constexpr DWORD kMaxLocation = 8192;

// A text argument as WinINet takes it: an empty Text is the empty string, never a null
// pointer (a null agent would mean no agent at all, which a given line cannot then remove).
const char* textArgument(const Text& text) { return text.isNull() ? "" : text.c_str(); }

// The server name for InternetConnectA: an IPv6 literal without its brackets.
std::string serverName(const Text& host) {
  const std::string_view address = bracketedAddress(host.view());
  return std::string(address.empty() ? host.view() : address);
}

std::string toString(const Text& text) { return std::string(text.view()); }

// The URL that the request names, as the redirect rule reads it.
Text requestUrl(bool secure, const Text& host, std::int32_t port, const Text& path) {
  const auto bits = static_cast<std::uint16_t>(port);
  const std::string portText = bits == 0 ? std::string() : ":" + std::to_string(bits);
  return concatText(secure ? "https://" : "http://", host, portText, path);
}

// A number of a header, or -1 when the answer has none (or an unreadable one).
std::int64_t headerNumber(HINTERNET request, DWORD query) {
  char buffer[32] = {};
  DWORD length = sizeof buffer - 1;
  if (!httpQueryInfo(request, query, buffer, &length, nullptr)) return -1;
  std::int64_t value = 0;
  const std::string_view digits(buffer, std::min<DWORD>(length, sizeof buffer - 1));
  if (digits.empty()) return -1;
  for (char c : digits) {
    if (c < '0' || c > '9' || value > (INT64_MAX - 9) / 10) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The value of the answer's Location header; empty when there is none or it is too long.
Text locationOf(HINTERNET request) {
  std::string buffer(kMaxLocation, '\0');
  DWORD length = kMaxLocation - 1;
  if (!httpQueryInfo(request, HTTP_QUERY_LOCATION, buffer.data(), &length, nullptr)) return {};
  buffer.resize(std::min<DWORD>(length, kMaxLocation - 1));
  return Text(std::string_view(buffer));
}

bool isRedirectStatus(std::int64_t status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// One exchange after its first handles are open, run on a thread of its own. The caller
// waits for it or, when stopThread comes first, returns at once and leaves it behind: a
// blocked synchronous WinINet call does not end everywhere when its handle is closed from
// another thread, and the stopped worker must not wait for it. The exchange then stops at
// its next step and closes its handles itself, on its own thread.
class Exchange {
 public:
  Exchange(InternetHandle internet, InternetHandle connection, InternetHandle request,
           const HttpRequest& r)
      : internet_(std::move(internet)),
        connection_(std::move(connection)),
        request_(std::move(request)),
        r_(r),
        url_(requestUrl((r.flags & kFlagSecure) != 0, r.host, r.port, r.path)) {}

  // The caller's side: marks the exchange stopped and wakes the caller's wait. Any thread;
  // touches no handle.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

  enum class Waited { finished, stopped, timedOut };

  // Waits for the end, a stop or the deadline; on `finished` the results are moved out. At
  // the deadline the exchange is stopped as by stopThread: it ends at its next step, and a
  // call blocked inside WinINet is left to end on its own thread.
  Waited wait(HttpExchange& result, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!changed_.wait_until(lock, deadline, [&] { return finished_ || stopped_; })) {
      stopped_ = true;
      return Waited::timedOut;
    }
    if (stopped_) return Waited::stopped;
    result.end = end_;
    result.body = std::move(received_);
    result.rawHeaders = std::move(rawHeaders_);
    result.failure = std::move(failure_);
    return Waited::finished;
  }

  void run() {
    Bytes bodyRead;
    std::string raw(kRawHeaderBufferSize, ' ');
    HttpEnd end = exchange(bodyRead);
    // The query leaves the buffer alone when the headers and their terminating zero do not
    // fit; a buffer without any zero is the same case (nothing beyond it is ever read).
    if (!stopSeen() && request_.get()) {
      DWORD length = kRawHeaderBufferSize;
      httpQueryInfo(request_.get(), HTTP_QUERY_RAW_HEADERS_CRLF, raw.data(), &length, nullptr);
      if (raw.find('\0') == std::string::npos) raw.assign(kRawHeaderBufferSize, ' ');
    }
    // The handles go here, on this thread, in the order request, connection, Internet.
    request_.reset();
    connection_.reset();
    internet_.reset();

    std::lock_guard<std::mutex> lock(mutex_);
    end_ = end;
    failure_ = std::move(failureSeen_);
    received_ = std::move(bodyRead);
    rawHeaders_ = Text(std::string_view(raw));
    finished_ = true;
    changed_.notify_all();
  }

 private:
  bool stopSeen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stopped_;
  }

  bool send() {
    const bool secure = (r_.flags & kFlagSecure) != 0;
    std::string headers =
        ipv6HostLine(bracketedAddress(r_.host.view()), r_.port, secure ? 443 : 80);
    if (!headers.empty() && !r_.headers.empty()) headers += r_.headers.view();
    const char* text = headers.empty() ? r_.headers.c_str() : headers.c_str();
    const DWORD textLength =
        static_cast<DWORD>(headers.empty() ? r_.headers.length() : headers.size());
    if (r_.withBody) {
      return httpSendRequest(request_.get(), text, textLength,
                             const_cast<unsigned char*>(r_.body.data()),
                             static_cast<DWORD>(r_.body.count())) != FALSE;
    }
    static char kNoData[] = "";
    return httpSendRequest(request_.get(), text, textLength, kNoData, 0) != FALSE;
  }

  // The send, the redirects and the body. WinINet is never let follow a redirect itself
  // (every request is opened with INTERNET_FLAG_NO_AUTO_REDIRECT); unless the caller asked
  // for none, each redirect is followed here under the rule of wire/secure_redirect.h.
  HttpEnd exchange(Bytes& body) {
    const bool follow = (r_.flags & kFlagNoAutoRedirect) == 0;
    for (int redirects = 0;; ++redirects) {
      const bool sent = send();
      const DWORD code = sent ? 0 : GetLastError();
      if (stopSeen()) return HttpEnd::failed;
      if (!sent) return failWith(internetFailure(code));
      if (!follow || !isRedirectStatus(headerNumber(request_.get(), HTTP_QUERY_STATUS_CODE))) {
        break;
      }
      const Text location = locationOf(request_.get());
      if (location.empty()) break;  // a redirect without a target is the final answer
      if (redirects == kMaxPageRedirects) return failWith("too many redirects");
      const Text next = redirectTarget(url_, location);
      const bool http = isSecureUrl(next) || startsWithIgnoringAsciiCase(next.view(), "http://");
      if (!http || !redirectAllowed(url_, next)) {
        failureSeen_ = redirectRefusal(url_.view(), next.view());
        return HttpEnd::refused;
      }
      if (!redirectTo(next, headerNumber(request_.get(), HTTP_QUERY_STATUS_CODE))) {
        return failWith(internetFailure(GetLastError()));
      }
    }
    return readBody(body);
  }

  // Opens the request for the next address in place of the current one. As WinINet and
  // libcurl do, a 303, and a 301 or 302 of anything but GET or HEAD, goes on as a GET without
  // a body; 307 and 308 keep the verb and the body.
  bool redirectTo(const Text& next, std::int64_t status) {
    const bool secure = isSecureUrl(next);
    const Text host = urlHost(next);
    const std::int32_t port = urlPort(next);
    const Text path = urlPath(next);
    const std::string verb = toString(r_.verb);
    if (status == 303 || ((status == 301 || status == 302) && verb != "GET" && verb != "HEAD")) {
      if (verb != "HEAD") r_.verb = "GET";
      r_.withBody = false;
      r_.body = Bytes();
    }
    request_.reset();
    if (host.empty()) return false;
    if (compareText(host, r_.host) != 0 || port != r_.port) {
      connection_.reset(internetConnect(internet_.get(), serverName(host).c_str(),
                                        static_cast<INTERNET_PORT>(port), nullptr, nullptr,
                                        INTERNET_SERVICE_HTTP, 0, 0));
      if (!connection_.get()) return false;
      setProxyCredentials(connection_.get(), r_.access);
      r_.host = host;
      r_.port = port;
    }
    r_.flags = secure ? (r_.flags | kFlagSecure) & ~kFlagIgnoreRedirectToHttps
                      : (r_.flags & ~kFlagSecure) | kFlagIgnoreRedirectToHttps;
    r_.path = path;
    request_.reset(
        httpOpenRequest(connection_.get(), r_.verb.c_str(), textArgument(path), "HTTP/1.1", nullptr,
                        nullptr, static_cast<DWORD>(r_.flags) | INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
    url_ = next;
    setProxyCredentials(request_.get(), r_.access);
    return request_.get() != nullptr;
  }

  // Reads the final answer's body, in 1024-byte reads, up to the body limit. Complete only
  // when the last read succeeded with nothing more and the announced length (if any) came.
  HttpEnd readBody(Bytes& body) {
    const auto limit = static_cast<std::size_t>(std::max<std::int32_t>(r_.bodyLimit, 0));
    const std::int64_t announced = headerNumber(request_.get(), HTTP_QUERY_CONTENT_LENGTH);
    const std::string overLimit = "the answer is longer than " + std::to_string(limit) + " bytes";
    if (announced > static_cast<std::int64_t>(limit)) {
      failureSeen_ = overLimit;
      return HttpEnd::overLimit;
    }
    unsigned char buffer[kReadChunk];
    for (;;) {
      if (stopSeen()) return HttpEnd::failed;
      DWORD count = 0;
      const bool read = internetReadFile(request_.get(), buffer, kReadChunk, &count) != FALSE;
      const DWORD code = read ? 0 : GetLastError();
      if (count > limit - std::min<std::size_t>(limit, body.view().size())) {
        failureSeen_ = overLimit;
        return HttpEnd::overLimit;
      }
      if (count > 0) body.append(buffer, count);
      if (!read) return failWith(internetFailure(code));
      if (count == 0) break;
    }
    if (announced >= 0 && static_cast<std::int64_t>(body.view().size()) != announced) {
      return failWith("the answer was cut");
    }
    return HttpEnd::complete;
  }

  HttpEnd failWith(std::string why) {
    failureSeen_ = std::move(why);
    return HttpEnd::failed;
  }

  InternetHandle internet_;
  InternetHandle connection_;
  InternetHandle request_;
  HttpRequest r_;            // the request as it now stands (a redirect changes it)
  Text url_;                 // the address of the request now under way
  std::string failureSeen_;  // the exchange thread's own, until it publishes it

  std::mutex mutex_;
  std::condition_variable changed_;
  bool finished_ = false;
  bool stopped_ = false;
  HttpEnd end_ = HttpEnd::failed;
  std::string failure_;
  Bytes received_;
  Text rawHeaders_;
};

// What the exchange thread owns: the library pin first, so that it goes last, after the
// exchange (and its handles).
struct PinnedExchange {
  std::unique_ptr<LibraryPin> pin;
  std::shared_ptr<Exchange> exchange;
};

// The exchange threads still running, cut loose by a stop or not: a program's end waits for
// them (waitForLibraryThreads).
LiveThreads& exchangeThreads() {
  static LiveThreads* threads = new LiveThreads;
  return *threads;
}

}  // namespace

HttpExchange performHttpRequest(const HttpRequest& request) {
  return performHttpRequest(request, HttpTimeouts{});
}

HttpExchange performHttpRequest(const HttpRequest& request, const HttpTimeouts& timeouts) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(std::max<std::int32_t>(timeouts.totalMs, 1));
  HttpExchange result;

  const WinInetAccess access =
      winInetAccess(request.viaProxy ? request.proxyList.view() : std::string_view(),
                    (request.flags & kFlagSecure) != 0 ? "https" : "http", request.access);
  InternetHandle internet(internetOpen(textArgument(request.userAgent), access.type, access.name(),
                                       access.bypass(), 0));
  if (!internet.get()) {
    result.failure = internetFailure(GetLastError());
    return result;
  }
  setProxyCredentials(internet.get(), request.access);
  for (const auto& [option, value] :
       {std::pair{INTERNET_OPTION_CONNECT_TIMEOUT, timeouts.connectMs},
        std::pair{INTERNET_OPTION_SEND_TIMEOUT, timeouts.sendMs},
        std::pair{INTERNET_OPTION_RECEIVE_TIMEOUT, timeouts.receiveMs}}) {
    DWORD ms = static_cast<DWORD>(std::max<std::int32_t>(value, 1));
    internetSetOption(internet.get(), option, &ms, sizeof ms);
  }
  InternetHandle connection(internetConnect(internet.get(), serverName(request.host).c_str(),
                                            static_cast<INTERNET_PORT>(request.port), nullptr,
                                            nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection.get()) {
    result.failure = internetFailure(GetLastError());
    return result;
  }
  setProxyCredentials(connection.get(), request.access);
  InternetHandle handle(httpOpenRequest(
      connection.get(), request.verb.c_str(), request.path.c_str(), "HTTP/1.1", nullptr, nullptr,
      static_cast<DWORD>(request.flags) | INTERNET_FLAG_NO_AUTO_REDIRECT, 0));
  if (!handle.get()) {
    result.failure = internetFailure(GetLastError());
    return result;
  }
  setProxyCredentials(handle.get(), request.access);
  result.opened = true;

  auto exchange = std::make_shared<Exchange>(std::move(internet), std::move(connection),
                                             std::move(handle), request);
  // The pin is taken here, before the thread exists: a stop and the orderly end that may
  // follow it at once cannot free the library before the thread holds it.
  PinnedExchange owned{std::make_unique<LibraryPin>("wininet.dll"), exchange};
  std::thread worker;
  exchangeThreads().enter();
  try {
    worker = std::thread([owned = std::move(owned)]() mutable {
      owned.exchange->run();
      owned.exchange.reset();  // the last reference may go here, still under the pin
      owned.pin.reset();
      exchangeThreads().leave();
    });
  } catch (const std::system_error&) {
    exchangeThreads().notStarted();
    exchange->run();  // no thread to spare: the exchange runs here, without the early return
  }

  Exchange::Waited waited = Exchange::Waited::stopped;
  {
    // The stop only flags; the exchange thread closes its handles itself.
    StopCallback onStop([exchange] { exchange->stop(); });
    waited = exchange->wait(result, deadline);
  }
  const bool finished = waited == Exchange::Waited::finished;
  if (worker.joinable()) {
    if (finished) {
      worker.join();
    } else {
      worker.detach();
    }
  }
  result.cancelled = waited == Exchange::Waited::stopped;
  if (waited == Exchange::Waited::timedOut) {
    result.end = HttpEnd::failed;
    result.rawHeaders = blankText(kRawHeaderBufferSize);
    result.failure = "timed out";
  }
  return result;
}

}  // namespace zemvo::platform
