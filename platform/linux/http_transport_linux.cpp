// One HTTP exchange over libcurl, with what WinINet does under the same flags: the header
// lines go out as the caller completed them, the raw response headers come back in WinINet's
// form, and the exchange can be cut short from another thread.
#include <curl/curl.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http_transport.h"
#include "platform/linux/curl_handles.h"
#include "platform/linux/http_transport_trust.h"
#include "platform/linux/proxy_linux.h"
#include "platform/thread.h"
#include "wire/secure_redirect.h"
#include "wire/url.h"

namespace zemvo::platform {
namespace {

using namespace curl_detail;
using HeaderList = StringList;

// The platform's own cookie store, as WinINet keeps one for requests without
// INTERNET_FLAG_NO_COOKIES: shared by every such request of the process, in memory.
class CookieStore {
 public:
  CookieStore() : share_(curl_share_init()) {
    if (!share_) return;
    curl_share_setopt(share_.get(), CURLSHOPT_LOCKFUNC, &CookieStore::lock);
    curl_share_setopt(share_.get(), CURLSHOPT_UNLOCKFUNC, &CookieStore::unlock);
    curl_share_setopt(share_.get(), CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
  }
  CURLSH* handle() const { return share_.get(); }

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<CookieStore*>(self)->mutexes_[data % kLocks].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<CookieStore*>(self)->mutexes_[data % kLocks].unlock();
  }
  static constexpr int kLocks = CURL_LOCK_DATA_LAST;
  std::mutex mutexes_[kLocks];
  ShareHandle share_;
};

CookieStore& cookieStore() {
  static CookieStore store;
  return store;
}

// What the callbacks of one exchange fill in.
struct Transfer {
  CURL* easy = nullptr;
  std::vector<unsigned char> body;
  std::size_t bodyLimit = 0;
  bool overLimit = false;
  std::string headers;  // the current response's lines, each ended by CR LF
  bool headersComplete = false;
  std::string lastUrl;  // the URL of the request sent last, for the redirect rule
  std::string refusal;  // why a redirect was not followed; empty: none was refused
  std::atomic<bool> stop{false};
};

// Room for the body the answer announces, up to this much; beyond it, or without an
// announced length, the body grows by doubling.
constexpr curl_off_t kMaxBodyReservation = 256 * 1024 * 1024;

// A large body lands in memory the process has not touched yet; huge pages spare most of
// the page faults that filling it would otherwise take (three quarters of the time of a
// 100 MB fetch on the development machine).
void preferHugePages(std::vector<unsigned char>& buffer) {
  constexpr std::uintptr_t kHugePage = 2 * 1024 * 1024;
  if (buffer.capacity() < 2 * kHugePage) return;
  auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
  std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
  std::uintptr_t last = (begin + buffer.capacity()) & ~(kHugePage - 1);
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

// Returning less than it was handed ends the transfer (CURLE_WRITE_ERROR): so a body
// beyond the limit is not read on, and one announced beyond it is not read at all.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::vector<unsigned char>& body = transfer->body;
  if (n > transfer->bodyLimit - body.size()) {
    transfer->overLimit = true;
    return 0;
  }
  if (body.size() + n > body.capacity()) {
    size_t room = std::max({body.capacity() * 2, body.size() + n, size_t{64 * 1024}});
    if (body.capacity() == 0) {
      curl_off_t announced = -1;
      curl_easy_getinfo(transfer->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      if (announced > static_cast<curl_off_t>(transfer->bodyLimit)) {
        transfer->overLimit = true;
        return 0;
      }
      if (announced > 0) {
        room = std::max(room, static_cast<size_t>(std::min(announced, kMaxBodyReservation)));
      }
    }
    room = std::min(room, transfer->bodyLimit);
    body.reserve(room);
    preferHugePages(body);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  body.insert(body.end(), bytes, bytes + n);  // same element type: one block copy
  return n;
}

// libcurl hands over every header line of every response (interim ones and followed
// redirects included) and the trailers of a chunked body; only the last response's block is
// kept, in WinINet's CR LF form, and trailers are no part of it.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  size_t n = size * count;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    transfer->headers.clear();
    transfer->headersComplete = false;
  } else if (transfer->headersComplete) {
    return n;
  }
  transfer->headers.append(line);
  transfer->headers.append("\r\n");
  if (line.empty()) transfer->headersComplete = true;
  return n;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(user)->stop.load() ? 1 : 0;
}

// Runs once the connection for a request stands and before the request goes out, for the
// first request and for each redirect libcurl follows: a redirect that the rule refuses (a
// request that was sent over https going on over http) is cut here, so its target receives
// no request at all.
int beforeRequest(void* user, char*, char*, int, int) {
  auto* transfer = static_cast<Transfer*>(user);
  char* url = nullptr;
  curl_easy_getinfo(transfer->easy, CURLINFO_EFFECTIVE_URL, &url);
  std::string current = url ? url : "";
  if (!transfer->lastUrl.empty() && !redirectAllowed(Text(std::string_view(transfer->lastUrl)),
                                                     Text(std::string_view(current)))) {
    transfer->refusal = redirectRefusal(transfer->lastUrl, current);
    return CURL_PREREQFUNC_ABORT;
  }
  transfer->lastUrl = std::move(current);
  return CURL_PREREQFUNC_OK;
}

// Server names are passed to the resolver as they stand; a name that could change what the
// URL means to the parser (a '/', '?', '@', ':' ...) cannot be a server name at all.
bool plainServerName(std::string_view host) {
  if (!bracketedAddress(host).empty()) return true;  // an IPv6 literal, as a URL writes it
  if (host.empty()) return false;
  for (char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '.' || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The completed header text as libcurl's list: one entry per non-empty line, plus empty
// overrides that keep libcurl from adding lines of its own the caller did not send.
HeaderList headerList(std::string_view text, bool& hasUserAgent) {
  curl_slist* list = nullptr;
  bool hasAccept = false, hasContentType = false;
  hasUserAgent = false;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(pos, end - pos));
    pos = end + 2;
    if (line.empty()) continue;
    hasAccept = hasAccept || startsWithIgnoringAsciiCase(line, "accept:");
    hasContentType = hasContentType || startsWithIgnoringAsciiCase(line, "content-type:");
    hasUserAgent = hasUserAgent || startsWithIgnoringAsciiCase(line, "user-agent:");
    list = curl_slist_append(list, line.c_str());
  }
  if (!hasAccept) list = curl_slist_append(list, "Accept:");
  if (!hasContentType) list = curl_slist_append(list, "Content-Type:");
  list = curl_slist_append(list, "Expect:");
  return HeaderList(list);
}

// The object name as WinINet sends it, spaces escaped as "%20"; libcurl would refuse a URL
// with a space in it and send nothing at all.
std::string objectName(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

Text rawHeaderBuffer(const Transfer& transfer) {
  // WinINet's query writes the headers and a terminating zero into the buffer only when both
  // fit; otherwise the buffer keeps its spaces.
  if (!transfer.headersComplete ||
      transfer.headers.size() + 1 > static_cast<size_t>(kRawHeaderBufferSize)) {
    return blankText(kRawHeaderBufferSize);
  }
  return Text(std::string_view(transfer.headers));
}

// How the transfer ended: libcurl's result for it, read with what the callbacks saw, and
// why it gave no whole answer. A transfer that did not finish at all (the multi handle
// failed) counts as failed.
HttpEnd exchangeEnd(CURLM* multi, const Transfer& transfer, std::string& failure) {
  if (!transfer.refusal.empty()) {
    failure = transfer.refusal;
    return HttpEnd::refused;
  }
  if (transfer.overLimit) {
    failure = "the answer is longer than " + std::to_string(transfer.bodyLimit) + " bytes";
    return HttpEnd::overLimit;
  }
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg != CURLMSG_DONE || message->easy_handle != transfer.easy) continue;
    const CURLcode code = message->data.result;
    if (code == CURLE_OK) return HttpEnd::complete;
    if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      // A redirect to a scheme libcurl is not let follow (for a secure request: http).
      long status = 0;
      curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
      // The target: libcurl names it as the address it went on to.
      char* to = nullptr;
      curl_easy_getinfo(transfer.easy, CURLINFO_EFFECTIVE_URL, &to);
      if (status >= 300 && status < 400) {
        failure = redirectRefusal(transfer.lastUrl, to ? to : "");
        return HttpEnd::refused;
      }
    }
    failure = failureText(code, transfer.easy);
    return HttpEnd::failed;
  }
  failure = "the request could not be made";
  return HttpEnd::failed;
}

}  // namespace

HttpExchange performHttpRequest(const HttpRequest& request) {
  return performHttpRequest(request, HttpTimeouts{});
}

HttpExchange performHttpRequest(const HttpRequest& request, const HttpTimeouts& timeouts) {
  HttpExchange result;
  // WinINet refuses a connection to an empty server name outright, before anything is sent.
  if (request.host.empty()) {
    result.failure = "no server name";
    return result;
  }
  initCurlOnce();
  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) {
    result.failure = "the request could not be made";
    return result;
  }
  result.opened = true;

  Transfer transfer;
  CURL* h = easy.get();
  transfer.easy = h;
  const bool secure = (request.flags & kFlagSecure) != 0;
  const std::string host(request.host.view());
  const bool resolvable = plainServerName(host);
  // The port as WinINet takes it: 16 bits, 0 meaning the service's default.
  const long requestedPort = static_cast<std::uint16_t>(request.port);
  const long port = requestedPort != 0 ? requestedPort : (secure ? 443 : 80);
  if (!resolvable) {
    // Nothing to connect to: the exchange fails as a name that does not resolve does.
    result.rawHeaders = rawHeaderBuffer(transfer);
    result.failure = "no such host";
    return result;
  }
  const std::string url = std::string(secure ? "https://" : "http://") + host + ":" +
                          std::to_string(port) + objectName(request.path.view());
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);

  // The request as completed by the caller.
  bool hasUserAgent = false;
  HeaderList headers = headerList(request.headers.view(), hasUserAgent);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  std::string agent(request.userAgent.view());
  if (!hasUserAgent) curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  std::string verb(request.verb.view());
  if (request.withBody) {
    static const char kNoData[] = "";
    const char* data =
        request.body.empty() ? kNoData : reinterpret_cast<const char*>(request.body.data());
    curl_easy_setopt(h, CURLOPT_POST, 1L);
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.count()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, data);
    if (verb != "POST") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
    if (verb != "GET") curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, verb.c_str());
  }

  // Access: the list's server for the request's scheme, else the request's access.
  std::string proxy;
  if (request.viaProxy) {
    proxy = proxyListServer(request.proxyList.view(), secure ? "https" : "http");
  }
  setCurlProxy(h, proxy, request.access, false);

  // The flags. RELOAD: there is no cache here to read from. NO_COOKIES: without it the
  // process-wide store sends and keeps cookies.
  if ((request.flags & kFlagNoCookies) == 0 && cookieStore().handle()) {
    curl_easy_setopt(h, CURLOPT_SHARE, cookieStore().handle());
    curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  }
  if ((request.flags & kFlagNoAutoRedirect) == 0) {
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(kMaxPageRedirects));
    // A secure request is not led to plain http; a plain one may go on to https.
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  }
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The system's store; only a test program puts another bundle in its place.
  if (const char* bundle = trustedAuthorityBundle()) {
    curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
  }

  // Limits: connecting, then silence in either direction, and the whole exchange.
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connectMs));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max(timeouts.totalMs, 1)));
  const long silenceSeconds =
      std::max(1L, (std::max(timeouts.sendMs, timeouts.receiveMs) + 999L) / 1000L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, silenceSeconds);

  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 256L * 1024L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &onProgress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, &beforeRequest);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &transfer);
  transfer.bodyLimit = static_cast<std::size_t>(std::max<std::int32_t>(request.bodyLimit, 0));

  MultiMembership membership(multi.get(), h);
  if (!membership.added()) {
    result.rawHeaders = rawHeaderBuffer(transfer);
    result.failure = "the request could not be made";
    return result;
  }
  {
    // stopThread on this worker: the progress callback aborts, and the wake-up ends the
    // wait at once instead of at the next poll timeout.
    CURLM* m = multi.get();
    StopCallback onStop([&transfer, m] {
      transfer.stop.store(true);
      curl_multi_wakeup(m);
    });
    int running = 1;
    while (!transfer.stop.load()) {
      if (curl_multi_perform(m, &running) != CURLM_OK || running == 0) break;
      if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
    }
  }
  if (transfer.stop.load()) {
    result.cancelled = true;
    return result;
  }
  result.end = exchangeEnd(multi.get(), transfer, result.failure);
  result.body = Bytes(std::move(transfer.body));
  result.rawHeaders = rawHeaderBuffer(transfer);
  return result;
}

}  // namespace zemvo::platform
