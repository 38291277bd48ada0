// One HTTP exchange through the platform: open the Internet, connection and request handles,
// send the completed request, read the whole body, query the raw response headers, close.
//
// The page request (http/request.h) works out every value of the request itself (agent,
// proxy list, host, port, verb, path, flags, the completed header text, the body) and hands
// them over here; this layer adds only what HTTP itself needs on the wire (Host, the framing
// of the body, the connection's own lines; docs/http.md lists them per platform).
//
// Threads: performHttpRequest runs on its caller's thread and blocks it for the whole
// exchange; calls on different threads are independent. While it runs on a worker started by
// platform/thread.h, stopThread on that worker cuts the exchange short from the stopping
// thread, and the call returns promptly with `cancelled` set.
// Ownership: the request is only read; the result is the caller's. Every platform handle is
// owned inside the call and closed before it returns.
// Failure: a handle that cannot be opened gives `opened` false and `failure`, nothing else.
// Every other exchange says in `end` whether the final answer's body arrived whole, and in
// `failure` why not; a failed send, read or header query leaves what was received so far
// (the raw header buffer untouched as 5000 spaces when no head arrived).
// Redirects: followed (unless kFlagNoAutoRedirect) only where redirectAllowed of
// wire/secure_redirect.h allows them, so an exchange that started over https never goes on
// over plain http; a redirect that the rule refuses ends the exchange with `refused`, before
// anything is sent to its target.
#pragma once

#include <cstdint>

#include "text/text.h"
#include "wire/proxy.h"

namespace zemvo::platform {

// The request flags, as WinINet numbers them. The Linux transport gives each the same meaning.
inline constexpr std::uint32_t kFlagReload = 0x80000000;          // nothing from a cache
inline constexpr std::uint32_t kFlagNeedFile = 0x00000010;        // (a cache file; no effect)
inline constexpr std::uint32_t kFlagNoCookies = 0x00080000;       // no cookie store of our own
inline constexpr std::uint32_t kFlagNoAutoRedirect = 0x00200000;  // redirects not followed
inline constexpr std::uint32_t kFlagSecure = 0x00800000;          // TLS, certificate verified
inline constexpr std::uint32_t kFlagIgnoreRedirectToHttps = 0x00004000;  // http->https allowed

// Redirects an exchange follows in a row at most (unless kFlagNoAutoRedirect); one more ends
// it as failed with "too many redirects".
inline constexpr int kMaxPageRedirects = 20;

// Size of the buffer the raw response headers are queried into; it starts as that many
// spaces, and headers that do not fit it with a terminating zero leave it untouched.
inline constexpr std::int32_t kRawHeaderBufferSize = 5000;

struct HttpRequest {
  Text userAgent;
  // Proxy mode with proxyList (a WinINet proxy list such as "http=host:port"; an empty
  // server after "http=" means none), else direct access.
  bool viaProxy = false;
  Text proxyList;
  // How the request goes when proxyList names no server for its scheme (or viaProxy is
  // false): direct, the system's proxy, or the given one.
  ProxyAccess access;
  Text host;
  std::int32_t port = 0;  // 0: the service's default port
  Text verb;              // "GET" or "POST"
  Text path;              // object name, query included
  std::uint32_t flags = 0;
  // The completed header text, lines separated by CR LF, sent as it stands.
  Text headers;
  // Sends with the body form (body's data and length, possibly empty) or without a body.
  bool withBody = false;
  Bytes body;
  // The most body bytes taken in; a longer body ends the exchange with `overLimit` as soon
  // as it is seen (an announced Content-Length above it included), so no more is read.
  // The page request passes its own limit (kNoticeBodyLimit of http/request.h by default).
  std::int32_t bodyLimit = 16 * 1024 * 1024;
};

// How an opened exchange ended.
enum class HttpEnd {
  complete,   // the final answer and all of its body arrived
  failed,     // no answer, or a body cut short (a reset, a failed read, less than announced)
  overLimit,  // the body is longer than bodyLimit; reading stopped there
  refused,    // a redirect not followed: redirectAllowed refuses it (https to http), or its
              // scheme is neither http nor https
};

struct HttpExchange {
  // False when one of the three handles could not be opened; then nothing was sent.
  bool opened = false;
  // The exchange was cut short by stopThread; the rest of the result means nothing.
  bool cancelled = false;
  // How the exchange ended; anything but `complete` means the body is not the answer's.
  HttpEnd end = HttpEnd::failed;
  // The body exactly as read, up to the first failed read or the limit.
  Bytes body;
  // The raw header buffer read as text up to its first zero byte: the final response's status
  // line and header lines, each ended by CR LF, then an empty line; or 5000 spaces when the
  // headers did not arrive or do not fit the buffer.
  Text rawHeaders;
  // Why the exchange gave no whole answer, in one short line for people ("connection
  // refused", "no such host", "timed out", "the answer was cut", ...); the Windows transport
  // adds WinINet's code in brackets. Empty when `end` is complete.
  std::string failure;
};

// Limits of one exchange, in milliseconds. connectMs, sendMs and receiveMs are WinINet's own
// defaults; a server that accepts and then never answers ends the exchange after receiveMs
// of silence. totalMs bounds the whole exchange, redirects included, whatever the server
// sends (a trickle of a byte now and then never meets the silence limit): the exchange then
// ends as failed with "timed out".
struct HttpTimeouts {
  std::int32_t connectMs = 60000;
  std::int32_t sendMs = 30000;
  std::int32_t receiveMs = 30000;
  std::int32_t totalMs = 60000;
};

HttpExchange performHttpRequest(const HttpRequest& request);

// The same with other limits. Internal: only tests pass other values (to see a limit without
// waiting for the default one). Linux hands every limit to libcurl. Windows keeps totalMs
// with a timer of its own (WinINet's own timeouts do not hold everywhere: under Wine a
// black-holed address takes two minutes whatever they say) and gives the others to WinINet.
HttpExchange performHttpRequest(const HttpRequest& request, const HttpTimeouts& timeouts);

}  // namespace zemvo::platform
