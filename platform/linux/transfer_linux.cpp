// One transfer over libcurl: an easy handle per answer (a followed redirect is a new one),
// driven through a multi handle in steps of at most 50 ms, so that a cancel and the receive
// limit are seen at once whatever the server does. This file does one exchange; the transfer
// core (platform/transfer_internal.h) walks the redirects (libcurl follows none), reads the
// head, and names the outcomes. The connections outlive the call: each calling thread keeps
// its own (transfer_connections_linux.h), so the next range of that thread goes on the same
// TCP/TLS connection without a new handshake and slow start. FTP runs on sockets of its own
// (ftp_session_linux.h), which keep a logged-in session between a thread's ranges.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/linux/curl_handles.h"
#include "platform/linux/ftp_session_linux.h"
#include "platform/linux/proxy_linux.h"
#include "platform/linux/receive_mark_linux.h"
#include "platform/linux/transfer_connections_linux.h"
#include "platform/transfer.h"
#include "platform/transfer_internal.h"

namespace zemvo::platform {
namespace {

using namespace transfer_detail;
using Clock = std::chrono::steady_clock;

using namespace curl_detail;

// How one answer ended, beyond libcurl's own code.
enum class Stop {
  none,
  cancelled,
  timedOut,
  headTimedOut,
  abandoned,
  errorBody,
  wrongRange,
  encoded
};

// The state of one answer, shared with libcurl's callbacks.
struct Answer {
  explicit Answer(const TransferRequest& asked) : request(&asked), reading(asked) {}
  const TransferRequest* request;
  const TransferSink* sink = nullptr;
  const TransferCancel* cancel = nullptr;
  CURLSH* share = nullptr;  // the thread's kept connections; nullptr: none
  // The answer's head, read line by line.
  AnswerHead reading;
  bool headDelivered = false;
  bool headAbandoned = false;
  bool heard = false;      // a header line or body bytes arrived
  bool connected = false;  // the connection stood (or a kept one was taken)
  std::int64_t received = 0;
  Stop stop = Stop::none;
  Clock::time_point lastActivity = Clock::now();
  std::size_t blockSize = 20480;
  // How many bytes the socket gathers before the thread wakes (http and https).
  ReceiveMark mark;
  bool secure = false;

  TransferHead& head() { return reading.head; }

  ReceiveProgress progress() const {
    ReceiveProgress p;
    p.received = received;
    p.delivering = headDelivered && !headAbandoned && bodyRule(reading) == BodyRule::deliver;
    p.length = p.delivering ? reading.head.bodyLength : -1;
    p.secure = secure;
    return p;
  }

  // Hands the head over once; false when the sink gave up.
  bool deliverHead() {
    if (headDelivered) return !headAbandoned;
    headDelivered = true;
    reading.settle();
    if (sink->onHead && !sink->onHead(head())) headAbandoned = true;
    return !headAbandoned;
  }
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  const size_t n = size * count;
  a->lastActivity = Clock::now();
  a->heard = true;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  a->reading.readLine(line, unixNow());
  return n;
}

// Hands the body over in blocks of the sink's size; a Stop ends the answer.
Stop deliverBody(Answer& a, const char* data, size_t n) {
  const BodyRule rule = bodyRule(a.reading);
  // A redirect's body, or an error's, is nobody's business.
  if (rule == BodyRule::statusError) return Stop::errorBody;
  if (rule == BodyRule::encoded) return Stop::encoded;
  if (!a.deliverHead()) return Stop::abandoned;
  if (rule == BodyRule::wrongRange) return Stop::wrongRange;
  switch (handToSink(*a.sink, *a.cancel, a.blockSize, data, n, a.received)) {
    case Handed::cancelled:
      return Stop::cancelled;
    case Handed::refused:
      return Stop::abandoned;
    case Handed::all:
      break;
  }
  return Stop::none;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* a = static_cast<Answer*>(user);
  const size_t n = size * count;
  a->lastActivity = Clock::now();
  a->heard = true;
  a->stop = a->cancel->cancelled() ? Stop::cancelled : deliverBody(*a, data, n);
  a->mark.delivered(a->progress());
  return a->stop == Stop::none ? n : CURL_WRITEFUNC_ERROR;
}

// One answer: sets the handle up for the request at url, runs it to its end and returns
// libcurl's code; the answer's state says the rest.
struct RunResult {
  CURLcode code = CURLE_OK;
  std::string error;
  bool untrusted = false;  // the peer's certificate was refused
};

RunResult runAnswer(const TransferRequest& request, const WireUrl& url, const std::string& referer,
                    Answer& a) {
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
  setCurlProxy(h, request.proxy.view(), request.access, false);
  const std::string agent(request.userAgent.view());
  if (!agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int32_t>(1, request.connectTimeoutMs)));
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kTransferBufferBytes);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
  if (a.share) curl_easy_setopt(h, CURLOPT_SHARE, a.share);

  const std::string range = rangeSpec(request);
  StringList lines;
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  if (!referer.empty()) curl_easy_setopt(h, CURLOPT_REFERER, referer.c_str());
  if (!range.empty()) curl_easy_setopt(h, CURLOPT_RANGE, range.c_str());
  // The bytes as the server keeps them: no compression asked for, and libcurl decodes
  // none (an answer that is encoded all the same is refused, see bodyRule).
  lines.reset(curl_slist_append(nullptr, "Accept-Encoding: identity"));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
  curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  // The process's one store of authorities; libcurl reads no bundle of its own. (A plain
  // request opens no TLS connection: a redirect to https is a new handle.)
  if (url.scheme == Scheme::https) useSharedTrustStore(h);

  // The slot's idle connections count against this multi handle's limit.
  curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, kConnectionsPerSlot);
  MultiMembership membership(multi.get(), h);
  if (!membership.added()) {
    out.code = CURLE_FAILED_INIT;
    return out;
  }
  // The receive limit counts from the moment the connection stands (libcurl bounds the
  // connect itself) and from each arrival since. The HTTP head must also be whole within the
  // receive limit of the connection standing: a server that sends a header line now and then
  // is never silent, and the lowest speed rule of the task starts only with the head.
  const auto receiveLimit =
      std::chrono::milliseconds(std::max<std::int32_t>(1, request.receiveTimeoutMs));
  const bool secure = url.scheme == Scheme::https;
  a.secure = secure;
  bool& connected = a.connected;
  Clock::time_point connectedAt;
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
      // A kept connection makes no connect: its times stay 0, and the request goes out at
      // once (the pre-transfer time), or the server's first bytes show it stands.
      curl_off_t t = 0;
      curl_easy_getinfo(h, secure ? CURLINFO_APPCONNECT_TIME_T : CURLINFO_CONNECT_TIME_T, &t);
      curl_off_t sent = 0;
      curl_easy_getinfo(h, CURLINFO_PRETRANSFER_TIME_T, &sent);
      if (t > 0 || sent > 0 || a.heard) {
        connected = true;
        connectedAt = Clock::now();
        a.lastActivity = std::max(a.lastActivity, connectedAt);
      }
    } else if (Clock::now() - a.lastActivity >= receiveLimit) {
      a.stop = Stop::timedOut;
      break;
    } else if (!a.reading.ended && Clock::now() - connectedAt >= receiveLimit) {
      a.stop = Stop::headTimedOut;
      break;
    }
    a.mark.step(m, a.progress(), a.lastActivity, Clock::now());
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
  // The same words as the page request's where there are some (libcurl's own text names the
  // address and the milliseconds, and differs from the Windows build's).
  const std::string libraryText = errorText[0] ? errorText : curl_easy_strerror(out.code);
  const std::string words = failureWords(out.code, h);
  out.error = !words.empty() ? words : libraryText;
  // A connection that could not be made names the server, as the Windows build does.
  if (out.code == CURLE_COULDNT_RESOLVE_HOST) {
    out.error = noSuchHostError(url.host);
  } else if (out.code == CURLE_COULDNT_CONNECT) {
    out.error = cannotConnectError(url.host, url.port, words == "cannot connect" ? "" : words);
  }
  if (out.code == CURLE_PEER_FAILED_VERIFICATION) {
    // One code for both: libcurl checks the host name itself once OpenSSL has verified the
    // chain, and says so in its text ("... does not match target host name ...", "no
    // alternative certificate subject name matches target host name ...").
    out.untrusted = true;
    out.error = libraryText.find("target host name") != std::string::npos
                    ? wrongHostCertificateError(url.host)
                    : untrustedCertificateError(libraryText);
  }
  return out;
}

TransferOutcome finish(Answer& a, const RunResult& run) {
  auto ended = [&a](TransferOutcome out) {
    out.received = a.received;
    return out;
  };
  auto endedAs = [&](Ending ending) { return ended(endedBy(ending, a.head())); };
  auto result = [&](TransferResult r, std::string error) {
    TransferOutcome out;
    out.result = r;
    out.error = std::move(error);
    out.head = a.head();
    return ended(std::move(out));
  };
  switch (a.stop) {
    case Stop::cancelled:
      return endedAs(Ending::cancelled);
    case Stop::timedOut:
      return endedAs(Ending::silence);
    case Stop::headTimedOut:
      return endedAs(Ending::slowHead);
    case Stop::abandoned:
      return endedAs(Ending::abandoned);
    case Stop::wrongRange:
      return endedAs(Ending::wrongRange);
    case Stop::encoded:
      return ended(encodedOutcome(a.reading));
    case Stop::errorBody:
    case Stop::none:
      break;
  }
  if (a.cancel->cancelled()) return endedAs(Ending::cancelled);
  if (run.untrusted) return result(TransferResult::refused, run.error);
  const BodyRule rule = bodyRule(a.reading);
  if (rule == BodyRule::statusError) {
    if (!a.deliverHead()) return endedAs(Ending::abandoned);
    return result(TransferResult::httpError, httpStatusError(a.head().status));
  }
  const bool answered = a.head().status != 0;
  if (run.code == CURLE_OK && answered) {
    if (rule == BodyRule::encoded) return ended(encodedOutcome(a.reading));
    if (!a.deliverHead()) return endedAs(Ending::abandoned);
    // A head that never ended is settled by its delivery, so the rule is read again.
    if (bodyRule(a.reading) == BodyRule::wrongRange) return endedAs(Ending::wrongRange);
    return result(TransferResult::complete, "");
  }
  if (run.code == CURLE_OPERATION_TIMEDOUT) {
    return a.connected ? result(TransferResult::timedOut, run.error)
                       : endedAs(Ending::noConnection);
  }
  TransferOutcome out = result(TransferResult::failed, run.error);
  out.secureFailed = run.code == CURLE_SSL_CONNECT_ERROR || run.code == CURLE_SSL_CERTPROBLEM ||
                     run.code == CURLE_SSL_CIPHER || run.code == CURLE_SSL_CACERT_BADFILE ||
                     run.code == CURLE_SSL_ISSUER_ERROR || run.code == CURLE_SSL_INVALIDCERTSTATUS;
  return out;
}

}  // namespace

TransferOutcome fetchRange(const TransferRequest& request, const TransferSink& sink,
                           const TransferCancel& cancel) {
  initCurlOnce();
  const WireUrl url = parseWireUrl(wireForm(request.url));
  if (url.scheme == Scheme::unknown) return endedBy(Ending::notAWebAddress);
  if (url.scheme == Scheme::ftp) return ftp_linux::fetchFtp(request, url, sink, cancel);
  const SlotLease slot;
  return walkRedirects(request, url, [&](const Hop& hop) {
    Answer a(request);
    a.sink = &sink;
    a.cancel = &cancel;
    a.share = slot.share();
    a.blockSize = sinkBlockSize(request);
    a.head().finalUrl = hop.finalUrl;
    const RunResult run = runAnswer(request, hop.url, hop.referer, a);
    HopEnd end;
    const bool stopped = a.stop == Stop::cancelled || a.stop == Stop::timedOut ||
                         a.stop == Stop::headTimedOut || cancel.cancelled();
    if (!stopped) end.location = a.reading.redirectLocation();
    if (end.location.empty()) {
      end.outcome = finish(a, run);
    } else {
      end.outcome.head = a.head();
    }
    return end;
  });
}

bool waitForTransferThreads(std::chrono::steady_clock::time_point) { return true; }

}  // namespace zemvo::platform
