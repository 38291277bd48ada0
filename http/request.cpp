// The page request: works out the request from the arguments, lets the platform transport
// carry it, then reads the cookies, the location and the status out of the raw headers.
#include "http/request.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "platform/http_transport.h"
#include "text/markers.h"
#include "wire/cookies.h"
#include "wire/secure_redirect.h"
#include "wire/url.h"

namespace zemvo {
namespace {

constexpr const char* kDefaultUserAgent =
    "Mozilla/4.0 (compatible; MSIE 9.0; Windows NT 6.1; QTK9X; .NET CLR 2.0.50727; .NET CLR "
    "3.0.04506.648; .NET CLR 3.5.21022)";
constexpr const char* kCrLf = "\r\n";

// The variables one request works on. An absent argument is a fresh local; the flags record
// which of cookies and proxy the caller gave, since only those two tell given from absent.
struct RequestArgs {
  int method;
  const Text* postText;
  Text* cookies;
  bool cookiesGiven;
  Text* responseCookies;
  Text* headers;
  Text* location;
  bool noRedirect;
  Bytes* postBytes;
  const Text* proxy;
  bool proxyGiven;
  Text* rawHeaders;
  std::int32_t bodyLimit;
  const ProxyAccess* access;
};

// kFailed: the answer's head was taken in, but its body is not to be had (cut, too long, or
// a redirect refused); kNoResult: nothing was taken in.
enum class Outcome { kDone, kMoved, kFailed, kNoResult };

struct OnceResult {
  Outcome outcome;
  Bytes body;
  bool secure;         // the request went out over TLS
  std::string reason;  // why there is no whole answer (empty when there is one)
};

bool contains(const Text& text, const Text& sub) { return findText(text, sub) != -1; }

Text userAgentFrom(const Text& headers) {
  if (findText(headers, "User-Agent:", 1, true) == -1) return kDefaultUserAgent;
  Text agent = trimBoth(textBetween(headers, "User-Agent:", kCrLf));
  if (textLength(agent) == 0) agent = textAfterColon(headers);
  return agent;
}

std::uint32_t requestFlags(const Text& url, const RequestArgs& args) {
  std::uint32_t flags = platform::kFlagReload | platform::kFlagNeedFile;
  if (args.cookiesGiven) flags |= platform::kFlagNoCookies;
  if (args.noRedirect) flags |= platform::kFlagNoAutoRedirect;
  if (compareText(toLowerCase(textLeft(url, 5)), "https") == 0) {
    flags |= platform::kFlagSecure;
  } else {
    flags |= platform::kFlagIgnoreRedirectToHttps;
  }
  return flags;
}

// The caller's header text with the routine's own lines appended. Searches count letter case,
// and nothing is put after the caller's last line before the first appended one.
Text completedHeaders(const Text& url, Text headers, const Text& cookies) {
  if (!contains(headers, "Referer:")) {
    // A name and password in the address go to its server as credentials, not as a header.
    const Text referer = urlWithoutUserInfo(url);
    headers = textLength(headers) == 0 ? concatText("Referer: ", referer)
                                       : concatText(headers, kCrLf, "Referer: ", referer);
  }
  if (!contains(headers, "Accept:")) headers = concatText(headers, kCrLf, "Accept: */*");
  if (!contains(headers, "Accept-Language:")) {
    headers = concatText(headers, kCrLf, "Accept-Language: zh-cn");
  }
  if (!contains(headers, "Content-Type:")) {
    headers = concatText(headers, kCrLf, "Content-Type: application/x-www-form-urlencoded");
  }
  if (textLength(cookies) != 0) headers = concatText(headers, kCrLf, "Cookie: ", cookies);
  return headers;
}

// The header scan: the last line holding "Location:" and every "Set-Cookie" line.
void scanHeaders(const Text& rawHeaders, Text& location, Text& responseCookies) {
  TextArray lines = splitText(rawHeaders, kCrLf);
  Text cookies = Text::emptyString();
  for (std::int32_t i = 1; i <= arraySize(lines); ++i) {
    const Text& line = arrayElement(lines, i);
    if (contains(line, "Location:")) location = textAfterColon(line);
    if (contains(line, "Set-Cookie")) {
      cookies = concatText(cookies, trimBoth(textBetween(line, "Set-Cookie:", ";")), "; ");
    }
  }
  responseCookies = textLeft(cookies, textLength(cookies) - 2);
}

// The status of the raw headers' status line ("HTTP/1.1 404 Not Found"); 0 without one.
std::int32_t statusOf(const Text& rawHeaders) {
  const std::string_view text = rawHeaders.view();
  if (text.substr(0, 5) != "HTTP/") return 0;
  const std::size_t space = text.find(' ');
  std::int32_t status = 0;
  for (std::size_t i = space + 1;
       space != std::string_view::npos && i < text.size() && i < space + 4; ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    status = status * 10 + (text[i] - '0');
  }
  return status;
}

OnceResult requestOnce(const Text& url, RequestArgs& args,
                       std::chrono::steady_clock::time_point deadline) {
  platform::HttpRequest request;
  request.userAgent = userAgentFrom(*args.headers);
  request.viaProxy = args.proxyGiven;
  if (args.proxyGiven) request.proxyList = concatText("http=", *args.proxy);
  request.access = *args.access;
  request.host = urlHost(url);
  request.port = urlPort(url);
  request.verb = args.method == 1 ? "POST" : "GET";
  request.path = urlPath(url);
  request.flags = requestFlags(url, args);
  // Worked out before the exchange but written back only once the handles are open, so that
  // a request that cannot be set up changes no argument.
  request.headers = completedHeaders(url, *args.headers, *args.cookies);
  if (args.method != 0) {
    request.withBody = true;
    request.body =
        bytesLength(*args.postBytes) == 0 ? textToBytes(*args.postText) : *args.postBytes;
  }

  request.bodyLimit = std::max<std::int32_t>(args.bodyLimit, 0);
  const bool secure = (request.flags & platform::kFlagSecure) != 0;

  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return {Outcome::kNoResult, {}, secure, "timed out"};
  platform::HttpTimeouts timeouts;
  timeouts.totalMs = static_cast<std::int32_t>(std::min<std::int64_t>(left.count(), INT32_MAX));
  platform::HttpExchange exchange = platform::performHttpRequest(request, timeouts);
  if (exchange.cancelled) return {Outcome::kNoResult, {}, secure, "stopped"};
  if (!exchange.opened) return {Outcome::kNoResult, {}, secure, std::move(exchange.failure)};

  *args.headers = std::move(request.headers);
  if (args.method != 0) *args.postBytes = std::move(request.body);
  *args.rawHeaders = exchange.rawHeaders;
  scanHeaders(*args.rawHeaders, *args.location, *args.responseCookies);
  if (args.cookiesGiven) mergeCookies(*args.cookies, *args.responseCookies);
  if (textLength(*args.location) == 0) *args.location = *args.rawHeaders;

  // A body that did not arrive whole is no answer: never a part of it, never a repetition.
  if (exchange.end != platform::HttpEnd::complete) {
    return {Outcome::kFailed, {}, secure, std::move(exchange.failure)};
  }
  Outcome outcome = compareText(textBetween(*args.rawHeaders, "HTTP/1.1 ", " Moved"), "301") == 0
                        ? Outcome::kMoved
                        : Outcome::kDone;
  return {outcome, std::move(exchange.body), secure, {}};
}

// Fills the caller's failure, when given, at every return.
class FailureNote {
 public:
  explicit FailureNote(PageFailure* failure, const Text* rawHeaders)
      : failure_(failure), rawHeaders_(rawHeaders) {}
  Bytes give(Bytes body, std::string reason) {
    if (failure_ == nullptr) return body;
    failure_->status = statusOf(*rawHeaders_);
    if (reason.empty() && failure_->status >= 400) {
      reason = "HTTP " + std::to_string(failure_->status);
    }
    failure_->reason = std::move(reason);
    return body;
  }

 private:
  PageFailure* failure_;
  const Text* rawHeaders_;
};

}  // namespace

PageRequestSettings& pageRequestSettings() {
  static PageRequestSettings settings;
  return settings;
}

Bytes requestPage(const Text& url, int method, const Text& postText, Text* cookies,
                  Text* responseCookies, Text* headers, Text* location, bool noRedirect,
                  Bytes* postBytes, const Text* proxy, Text* rawHeaders, std::int32_t bodyLimit,
                  PageFailure* failure, const ProxyAccess& access) {
  // Fresh variables stand in for absent arguments; a repeated request uses them as given.
  Text localCookies, localResponseCookies, localHeaders, localLocation, localRawHeaders;
  Text localProxy;
  Bytes localPostBytes;
  RequestArgs args{method,
                   &postText,
                   cookies ? cookies : &localCookies,
                   cookies != nullptr,
                   responseCookies ? responseCookies : &localResponseCookies,
                   headers ? headers : &localHeaders,
                   location ? location : &localLocation,
                   noRedirect,
                   postBytes ? postBytes : &localPostBytes,
                   proxy ? proxy : &localProxy,
                   proxy != nullptr,
                   rawHeaders ? rawHeaders : &localRawHeaders,
                   bodyLimit,
                   &access};

  // The answer's status is read from the raw headers the request saw last: a request that
  // got no answer leaves a caller's rawHeaders as it was, but says status 0.
  Text seenHeaders;
  FailureNote note(failure, &seenHeaders);
  const auto deadline = std::chrono::steady_clock::now() + pageRequestSettings().deadline;
  Text currentUrl = url;
  for (int repetition = 0;; ++repetition) {
    OnceResult result = requestOnce(currentUrl, args, deadline);
    if (result.outcome != Outcome::kNoResult) seenHeaders = *args.rawHeaders;
    if (result.outcome != Outcome::kMoved) {
      return note.give(std::move(result.body), std::move(result.reason));
    }
    // A server that answers "301" every time would otherwise keep the caller forever.
    if (repetition == kMaxMovedRepetitions) return note.give({}, "too many redirects");
    // The new address is the location with the current path right after it, as it stands.
    Text nextUrl = concatText(*args.location, urlPath(currentUrl));
    // The redirect rule: a secure request never goes on over plain http. The next URL is
    // requested as it stands, and one without a scheme is read as an http URL, so here the
    // next URL itself must be an https one (redirectAllowed would keep a scheme-less location
    // on https, which only a transport that resolves it does).
    if (result.secure && !isSecureUrl(nextUrl)) {
      return note.give({}, "redirect from https to http refused");
    }
    *args.location = Text();
    args.cookiesGiven = true;
    args.proxyGiven = true;
    currentUrl = std::move(nextUrl);
  }
}

}  // namespace zemvo
