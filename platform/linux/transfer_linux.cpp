// One transfer over libcurl: an easy handle per answer (a followed redirect is a new one),
// driven through a multi handle in steps of at most 50 ms, so that a cancel and the receive
// limit are seen at once whatever the server does. Redirects are followed here, not by
// libcurl, each under redirectAllowed.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "http/secure_redirect.h"
#include "platform/linux/curl_handles.h"
#include "platform/linux/http_transport_trust.h"
#include "platform/transfer.h"
#include "platform/transfer_internal.h"

namespace zemvo::platform {
namespace {

using namespace transfer_detail;
using Clock = std::chrono::steady_clock;

using namespace curl_detail;

// How one answer ended, beyond libcurl's own code.
enum class Stop { none, cancelled, timedOut, abandoned, errorBody, wrongRange, lengthReached };

// The state of one answer, shared with libcurl's callbacks.
struct Answer {
  const TransferRequest* request = nullptr;
  const TransferSink* sink = nullptr;
  const TransferCancel* cancel = nullptr;
  bool ftp = false;
  std::int64_t limit = -1;  // FTP: body bytes wanted (the transfer stops there); -1 all
  TransferHead head;
  std::string location;  // the Location line of the current answer, as sent
  bool headDelivered = false;
  bool headAbandoned = false;
  std::int64_t received = 0;
  Stop stop = Stop::none;
  Clock::time_point lastActivity = Clock::now();
  std::size_t blockSize = 20480;

  // Hands the head over once; false when the sink gave up.
  bool deliverHead() {
    if (headDelivered) return !headAbandoned;
    headDelivered = true;
    if (!ftp) {
      settleHttpHead(head, *request);
    } else if (head.bodyLength < 0 && head.totalSize >= 0) {
      head.bodyLength = head.totalSize - std::max<std::int64_t>(0, request->offset);
    }
    if (sink->onHead && !sink->onHead(head)) headAbandoned = true;
    return !headAbandoned;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  const size_t n = size * count;
  a->lastActivity = Clock::now();
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (a->ftp) {
    // The server's replies: "213 <size>" answers SIZE (no MDTM is asked), "350" a REST.
    if (line.size() > 4 && line.substr(0, 4) == "213 ") {
      std::int64_t total = 0;
      std::string_view digits = line.substr(4);
      if (!digits.empty() && digits.size() < 19 &&
          digits.find_first_not_of("0123456789") == std::string_view::npos) {
        total = std::stoll(std::string(digits));
        a->head.totalSize = total;
      }
    } else if (line.substr(0, 4) == "350 ") {
      a->head.acceptRanges = true;
    }
    return n;
  }
  if (readStatusLine(line, a->head)) {
    a->location.clear();
  } else {
    readHeaderLine(line, a->head, unixNow());
    if (line.size() > 9 && (line[0] == 'L' || line[0] == 'l') && line[8] == ':') {
      std::string name(line.substr(0, 8));
      for (char& c : name) c = static_cast<char>(c | 0x20);
      if (name == "location") {
        std::string_view value = line.substr(9);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
          value.remove_prefix(1);
        }
        a->location = std::string(value.substr(0, 8192));
      }
    }
  }
  return n;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  const size_t n = size * count;
  a->lastActivity = Clock::now();
  if (a->cancel->cancelled()) {
    a->stop = Stop::cancelled;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!a->ftp) {
    // A redirect's body, or an error's, is nobody's business.
    if (a->head.status >= 300) {
      a->stop = Stop::errorBody;
      return CURL_WRITEFUNC_ERROR;
    }
  }
  if (!a->deliverHead()) {
    a->stop = Stop::abandoned;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!a->ftp && a->head.status == 206 && !a->head.partial) {
    a->stop = Stop::wrongRange;
    return CURL_WRITEFUNC_ERROR;
  }
  size_t take = n;
  if (a->limit >= 0) take = static_cast<size_t>(std::min<std::int64_t>(n, a->limit - a->received));
  for (size_t done = 0; done < take;) {
    if (a->cancel->cancelled()) {
      a->stop = Stop::cancelled;
      return CURL_WRITEFUNC_ERROR;
    }
    const size_t block = std::min(a->blockSize, take - done);
    if (a->sink->onData && !a->sink->onData(data + done, block)) {
      a->received += static_cast<std::int64_t>(block);
      a->stop = Stop::abandoned;
      return CURL_WRITEFUNC_ERROR;
    }
    a->received += static_cast<std::int64_t>(block);
    done += block;
  }
  if (a->limit >= 0 && a->received >= a->limit) {
    a->stop = Stop::lengthReached;
    return CURL_WRITEFUNC_ERROR;
  }
  return n;
}

struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// A Location, relative or not, against the URL that was asked for; empty when unusable.
std::string resolveLocation(const std::string& base, const std::string& location) {
  UrlHandle u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return {};
  // Bytes a server may send raw (spaces, UTF-8) are encoded, not refused.
  if (curl_url_set(u.get(), CURLUPART_URL, location.c_str(), CURLU_URLENCODE) != CURLUE_OK) {
    return {};
  }
  char* joined = nullptr;
  if (curl_url_get(u.get(), CURLUPART_URL, &joined, 0) != CURLUE_OK || !joined) return {};
  std::string out(joined);
  curl_free(joined);
  return out;
}

// One answer: sets the handle up for the request at url, runs it to its end and returns
// libcurl's code; the answer's state says the rest.
struct RunResult {
  CURLcode code = CURLE_OK;
  std::string redirect;  // the Location of a 3xx, resolved; empty when none
  std::string error;
};

RunResult runAnswer(const TransferRequest& request, const WireUrl& url, Answer& a, bool restZero) {
  RunResult out;
  EasyHandle easy(curl_easy_init());
  MultiHandle multi(curl_multi_init());
  if (!easy || !multi) {
    out.code = CURLE_OUT_OF_MEMORY;
    return out;
  }
  CURL* h = easy.get();
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_URL, url.url.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  // An HTTP proxy, for http and https only: FTP goes direct. "" also keeps the environment's
  // proxies out.
  const std::string proxy = a.ftp ? std::string() : std::string(request.proxy.view());
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.c_str());
  const std::string agent(request.userAgent.view());
  if (!agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int32_t>(1, request.connectTimeoutMs)));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 128L * 1024L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);

  const std::string referer(request.referer.view());
  const std::string range = rangeSpec(request);
  const std::string user(request.ftpUser.view());
  const std::string password(request.ftpPassword.view());
  StringList prequote;
  if (a.ftp) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    if (!user.empty()) {
      curl_easy_setopt(h, CURLOPT_USERNAME, user.c_str());
      curl_easy_setopt(h, CURLOPT_PASSWORD, password.c_str());
    } else if (!url.user.empty()) {
      // The URL's own "user:password@" stands (libcurl reads it).
    } else {
      curl_easy_setopt(h, CURLOPT_USERNAME, "anonymous");
      curl_easy_setopt(h, CURLOPT_PASSWORD, password.empty() ? "anonymous@" : password.c_str());
    }
    if (!request.ftpBinary) {
      curl_easy_setopt(h, CURLOPT_TRANSFERTEXT, 1L);
    } else if (request.offset > 0) {
      curl_easy_setopt(h, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(request.offset));
    } else if (restZero) {
      // Asks whether the server can resume at all; a refusal is no failure ('*').
      prequote.reset(curl_slist_append(nullptr, "*REST 0"));
      curl_easy_setopt(h, CURLOPT_PREQUOTE, prequote.get());
    }
  } else {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    if (!referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, referer.c_str());
    if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    if (const char* bundle = trustedAuthorityBundle()) {
      curl_easy_setopt(h, CURLOPT_CAINFO, bundle);
    }
  }

  MultiMembership membership(multi.get(), h);
  if (!membership.added()) {
    out.code = CURLE_FAILED_INIT;
    return out;
  }
  // The receive limit counts from the moment the connection stands (libcurl bounds the
  // connect itself) and from each arrival since.
  const auto receiveLimit =
      std::chrono::milliseconds(std::max<std::int32_t>(1, request.receiveTimeoutMs));
  const bool secure = url.scheme == Scheme::https;
  bool connected = false;
  CURLM* m = multi.get();
  int running = 1;
  while (a.stop == Stop::none) {
    if (curl_multi_perform(m, &running) != CURLM_OK || running == 0) break;
    if (a.stop != Stop::none) break;
    if (a.cancel->cancelled()) {
      a.stop = Stop::cancelled;
      break;
    }
    if (!connected) {
      curl_off_t t = 0;
      curl_easy_getinfo(h, secure ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &t);
      if (t > 0) {
        connected = true;
        a.lastActivity = std::max(a.lastActivity, Clock::now());
      }
    } else if (Clock::now() - a.lastActivity >= receiveLimit) {
      a.stop = Stop::timedOut;
      break;
    }
    if (curl_multi_poll(m, nullptr, 0, 50, nullptr) != CURLM_OK) break;
  }
  if (running == 0) {
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == h) out.code = msg->data.result;
    }
  } else {
    out.code = CURLE_ABORTED_BY_CALLBACK;
  }
  if (!a.ftp && isRedirectStatus(a.head.status) && !a.location.empty()) {
    out.redirect = resolveLocation(url.url, a.location);
  }
  if (a.ftp && out.code != CURLE_OK) {
    long reply = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply);
    if (reply >= 400) a.head.status = static_cast<std::int32_t>(reply);
  }
  out.error = errorText[0] ? errorText : curl_easy_strerror(out.code);
  return out;
}

TransferOutcome finish(Answer& a, const RunResult& run) {
  TransferOutcome out;
  out.received = a.received;
  auto result = [&](TransferResult r, std::string error) {
    out.result = r;
    out.error = std::move(error);
    out.head = a.head;
    return out;
  };
  switch (a.stop) {
    case Stop::cancelled:
      return result(TransferResult::cancelled, "cancelled");
    case Stop::timedOut:
      return result(TransferResult::timedOut, "nothing received within the receive timeout");
    case Stop::abandoned:
      return result(TransferResult::abandoned, "stopped by the receiver");
    case Stop::wrongRange:
      return result(TransferResult::failed, "the answer is not the range asked for");
    case Stop::lengthReached:
      return result(TransferResult::complete, "");
    case Stop::errorBody:
    case Stop::none:
      break;
  }
  if (a.cancel->cancelled()) return result(TransferResult::cancelled, "cancelled");
  const bool answered = a.ftp ? run.code == CURLE_OK : a.head.status != 0;
  if (a.head.status >= 300 && !a.ftp) {
    if (!a.deliverHead()) return result(TransferResult::abandoned, "stopped by the receiver");
    return result(TransferResult::httpError, "HTTP status " + std::to_string(a.head.status));
  }
  if (run.code == CURLE_OK && answered) {
    if (!a.deliverHead()) return result(TransferResult::abandoned, "stopped by the receiver");
    if (!a.ftp && a.head.status == 206 && !a.head.partial) {
      return result(TransferResult::failed, "the answer is not the range asked for");
    }
    return result(TransferResult::complete, "");
  }
  if (run.code == CURLE_OPERATION_TIMEDOUT) return result(TransferResult::timedOut, run.error);
  std::string error = run.error;
  if (a.ftp && a.head.status >= 400) error = "FTP " + std::to_string(a.head.status) + ": " + error;
  return result(TransferResult::failed, error);
}

TransferOutcome fetchFtp(const TransferRequest& request, const WireUrl& url,
                         const TransferSink& sink, const TransferCancel& cancel) {
  // TYPE A never resumes: its byte counts depend on the line ends.
  TransferRequest asked = request;
  if (!request.ftpBinary) {
    asked.offset = 0;
    asked.length = -1;
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    Answer a;
    a.request = &asked;
    a.sink = &sink;
    a.cancel = &cancel;
    a.ftp = true;
    a.blockSize = sinkBlockSize(request);
    a.head.ftp = true;
    a.limit = asked.length;
    a.head.partial = asked.offset > 0 || asked.length >= 0;
    if (asked.length >= 0) a.head.bodyLength = asked.length;
    RunResult run = runAnswer(asked, url, a, asked.offset == 0 && request.ftpBinary);
    if (asked.offset > 0 && !a.headDelivered && run.code == CURLE_FTP_COULDNT_USE_REST) {
      // The server cannot resume: the whole file, from its first byte.
      asked.offset = 0;
      asked.length = -1;
      continue;
    }
    if (a.head.totalSize >= 0 && a.head.bodyLength < 0) {
      a.head.bodyLength = a.head.totalSize - asked.offset;
    }
    if (asked.offset == 0 && asked.length < 0) a.head.partial = false;
    return finish(a, run);
  }
  return TransferOutcome{};
}

}  // namespace

TransferOutcome fetchRange(const TransferRequest& request, const TransferSink& sink,
                           const TransferCancel& cancel) {
  initCurlOnce();
  WireUrl url = parseWireUrl(wireForm(request.url));
  if (url.scheme == Scheme::unknown) {
    TransferOutcome out;
    out.result = TransferResult::refused;
    out.error = "not an http, https or ftp address with a server name";
    return out;
  }
  if (url.scheme == Scheme::ftp) return fetchFtp(request, url, sink, cancel);

  for (int redirects = 0;; ++redirects) {
    Answer a;
    a.request = &request;
    a.sink = &sink;
    a.cancel = &cancel;
    a.blockSize = sinkBlockSize(request);
    RunResult run = runAnswer(request, url, a, false);
    if (run.redirect.empty() || a.stop == Stop::cancelled || a.stop == Stop::timedOut ||
        cancel.cancelled()) {
      return finish(a, run);
    }
    WireUrl next = parseWireUrl(run.redirect);
    const bool web = next.scheme == Scheme::http || next.scheme == Scheme::https;
    if (!web ||
        !redirectAllowed(Text(std::string_view(url.url)), Text(std::string_view(next.url)))) {
      TransferOutcome out;
      out.result = TransferResult::refused;
      out.head = a.head;
      out.error = "a redirect that would leave https (or http) was not followed";
      return out;
    }
    if (redirects >= kMaxRedirects) {
      TransferOutcome out;
      out.result = TransferResult::failed;
      out.head = a.head;
      out.error = "more than 10 redirects";
      return out;
    }
    url = std::move(next);
  }
}

bool waitForTransferThreads(std::chrono::steady_clock::time_point) { return true; }

}  // namespace zemvo::platform
