// One transfer over libcurl: an easy handle per answer (a followed redirect is a new one),
// driven through a multi handle in steps of at most 50 ms, so that a cancel and the receive
// limit are seen at once whatever the server does. Redirects are followed here, not by
// libcurl, each under redirectAllowed. The connections outlive the call: each calling thread
// keeps its own (see ConnectionSlots), so the next range of that thread goes on the same
// TCP/TLS connection without a new handshake and slow start.
#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/linux/curl_handles.h"
#include "platform/linux/http_transport_trust.h"
#include "platform/linux/proxy_linux.h"
#include "platform/transfer.h"
#include "platform/transfer_internal.h"
#include "wire/secure_redirect.h"

namespace zemvo::platform {
namespace {

using namespace transfer_detail;
using Clock = std::chrono::steady_clock;

using namespace curl_detail;

// The trusted authorities, read once for the process. libcurl reads its bundle again for every
// TLS connection it opens (OpenSSL decodes each of its some 140 certificates anew), and ten
// connections opening together spent seconds of CPU on it, contending for OpenSSL's locks.
// Each connection's context takes this one store instead (OpenSSL's stores may be shared
// between threads); libcurl still verifies the peer's chain against it and then the host
// name. The authorities are libcurl's own bundle and folder, or a test program's bundle in
// place of the bundle, as libcurl would read them. A file that cannot be read leaves the
// store without its authorities: a peer they would vouch for is refused, never let through.
// Never freed: a transfer may still hold it when the program ends.
X509_STORE* sharedTrustStore(CURL* h) {
  static X509_STORE* const store = [h] {
    const char* file = trustedAuthorityBundle();
    const char* folder = nullptr;
    if (file == nullptr) curl_easy_getinfo(h, CURLINFO_CAINFO, &file);
    curl_easy_getinfo(h, CURLINFO_CAPATH, &folder);
    X509_STORE* made = X509_STORE_new();
    if (made == nullptr) return made;
    if (file != nullptr && *file != '\0') X509_STORE_load_file(made, file);
    if (folder != nullptr && *folder != '\0') X509_STORE_load_path(made, folder);
    // libcurl's own verification flags: the store's issuers before the peer's, and an
    // authority in the store may be an intermediate one.
    X509_STORE_set_flags(made, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    ERR_clear_error();
    return made;
  }();
  return store;
}

CURLcode takeSharedTrustStore(CURL*, void* context, void* store) {
  auto* shared = static_cast<X509_STORE*>(store);
  if (shared == nullptr || X509_STORE_up_ref(shared) != 1) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(context), shared);
  return CURLE_OK;
}

// How one answer ended, beyond libcurl's own code.
enum class Stop {
  none,
  cancelled,
  timedOut,
  headTimedOut,
  abandoned,
  errorBody,
  wrongRange,
  lengthReached,
  encoded
};

// Kept connections (HTTP and HTTPS). libcurl may not share one connection cache between threads
// that use it at once, so every calling thread has a slot of its own: a share object holding that
// thread's idle connections, its DNS answers and its TLS sessions, used by one transfer at a
// time. A transfer takes its thread's slot for the call and gives it back at the end, so the
// thread's next range finds its connection there (libcurl reuses it when the last answer on
// it was read to its end; one abandoned, cut or cancelled part-way is closed, never kept).
// Bounded: at most kMaxSlots slots (beyond them a thread takes over the slot left idle
// longest, or keeps nothing while every slot is in use), at most
// kConnectionsPerSlot idle connections in each; a slot that no transfer has used for
// kSlotIdle (its thread gone, or resting) is closed by the next transfer that takes a slot.
// Every libcurl call on a slot, its clean-up included, runs inside a fetchRange, so no
// thread is in libcurl for them once the transfers have returned.
constexpr std::size_t kMaxSlots = 32;
constexpr long kConnectionsPerSlot = 4;
constexpr auto kSlotIdle = std::chrono::seconds(30);

struct Slot {
  ShareHandle share;
  // The share's own locks, one per kind of data (the handover between threads is ordered
  // by the pool's mutex already; these keep libcurl's rule for a share used from several
  // threads).
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::thread::id owner;
  bool inUse = false;
  Clock::time_point lastUsed = Clock::now();
};

void lockSlot(CURL*, curl_lock_data data, curl_lock_access, void* slot) {
  static_cast<Slot*>(slot)->locks[data].lock();
}
void unlockSlot(CURL*, curl_lock_data data, void* slot) {
  static_cast<Slot*>(slot)->locks[data].unlock();
}

class ConnectionSlots {
 public:
  // The calling thread's slot, marked in use; nullptr when none can be had (the transfer
  // then keeps no connection).
  Slot* acquire() {
    std::vector<std::unique_ptr<Slot>> closing;
    Slot* chosen = nullptr;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto now = Clock::now();
      const auto self = std::this_thread::get_id();
      for (auto it = slots_.begin(); it != slots_.end();) {
        Slot* slot = it->get();
        if (!slot->inUse && slot->owner == self) {
          chosen = slot;
        } else if (!slot->inUse && now - slot->lastUsed >= kSlotIdle) {
          closing.push_back(std::move(*it));
          it = slots_.erase(it);
          continue;
        }
        ++it;
      }
      if (!chosen && slots_.size() < kMaxSlots) {
        auto slot = std::make_unique<Slot>();
        if (makeShare(*slot)) {
          chosen = slot.get();
          slots_.push_back(std::move(slot));
        }
      }
      if (!chosen) {
        // All taken: the one left idle longest changes hands (its thread, if still there,
        // opens a new connection next time).
        for (const auto& slot : slots_) {
          if (!slot->inUse && (!chosen || slot->lastUsed < chosen->lastUsed)) chosen = slot.get();
        }
      }
      if (chosen) {
        chosen->owner = self;
        chosen->inUse = true;
      }
    }
    // The idle ones close their connections here, outside the pool's lock.
    closing.clear();
    return chosen;
  }

  void release(Slot* slot) {
    std::lock_guard<std::mutex> lock(mutex_);
    slot->inUse = false;
    slot->lastUsed = Clock::now();
  }

 private:
  static bool makeShare(Slot& slot) {
    slot.share.reset(curl_share_init());
    CURLSH* share = slot.share.get();
    if (!share) return false;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &lockSlot);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &unlockSlot);
    curl_share_setopt(share, CURLSHOPT_USERDATA, &slot);
    return curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK &&
           curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK;
  }

  std::mutex mutex_;
  std::vector<std::unique_ptr<Slot>> slots_;
};

// Never destroyed: a slot is only closed by a transfer (above), never by the program's end.
ConnectionSlots& connectionSlots() {
  static ConnectionSlots* slots = new ConnectionSlots;
  return *slots;
}

// The calling thread's slot for the length of one fetchRange.
class SlotLease {
 public:
  SlotLease() : slot_(connectionSlots().acquire()) {}
  ~SlotLease() {
    if (slot_) connectionSlots().release(slot_);
  }
  SlotLease(const SlotLease&) = delete;
  SlotLease& operator=(const SlotLease&) = delete;
  CURLSH* share() const { return slot_ ? slot_->share.get() : nullptr; }

 private:
  Slot* slot_;
};

// The state of one answer, shared with libcurl's callbacks.
struct Answer {
  const TransferRequest* request = nullptr;
  const TransferSink* sink = nullptr;
  const TransferCancel* cancel = nullptr;
  CURLSH* share = nullptr;  // the thread's kept connections; nullptr: none
  bool ftp = false;
  std::int64_t limit = -1;  // FTP: body bytes wanted (the transfer stops there); -1 all
  TransferHead head;
  std::string location;  // the Location line of the current answer, as sent
  bool headDelivered = false;
  bool headAbandoned = false;
  bool heard = false;      // a header line or body bytes arrived
  bool headEnded = false;  // HTTP: the current answer's head ended (its empty line came)
  bool connected = false;  // the connection stood (or a kept one was taken)
  std::int64_t received = 0;
  Stop stop = Stop::none;
  Clock::time_point lastActivity = Clock::now();
  std::size_t blockSize = 20480;
  std::string encoding;  // a Content-Encoding other than identity of the current answer
  // FTP: the server's last reply, and whether it refused the command right after a REST
  // above 0 was accepted (the RETR).
  FtpReply reply;
  bool restAccepted = false;
  bool restartRefused = false;

  // True for an answer whose body would reach the sink in an encoding the file cannot be
  // written from.
  bool encodedBody() const {
    return !ftp && !encoding.empty() && head.status >= 200 && head.status < 300;
  }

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
  a->heard = true;
  std::string_view line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (a->ftp) {
    // The server's replies, the last line of each ("NNN text"): "213 <size>" answers SIZE
    // (no MDTM is asked), "350" a REST, and a refusal right after an accepted REST above 0
    // is the RETR's.
    if (line.size() >= 4 && line[0] >= '1' && line[0] <= '5' && line[3] == ' ') {
      const FtpReply reply = readFtpReply(line);
      // The first refusal is the one that ended the transfer: the QUIT's 221 (a connection
      // that is not kept says goodbye) comes after it.
      if (reply.code != 0 && a->reply.code < 400) {
        if (a->restAccepted && reply.code >= 400) a->restartRefused = true;
        a->restAccepted = reply.code == 350 && a->request->offset > 0;
        a->reply = reply;
      }
    }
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
    a->encoding.clear();
    a->headEnded = false;
  } else if (line.empty()) {
    // An interim answer's head (100 Continue) is not the answer's.
    a->headEnded = a->head.status >= 200;
  } else {
    readHeaderLine(line, a->head, unixNow());
    if (std::string encoding = contentEncodingOf(line); !encoding.empty()) {
      a->encoding = std::move(encoding);
    }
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
  a->heard = true;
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
    if (a->encodedBody()) {
      a->stop = Stop::encoded;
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
  bool untrusted = false;  // the peer's certificate was refused
};

RunResult runAnswer(const TransferRequest& request, const WireUrl& url, const std::string& referer,
                    Answer& a, bool restZero) {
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
  // An HTTP proxy, for http and https only: FTP goes direct.
  setCurlProxy(h, request.proxy.view(), request.access, a.ftp);
  const std::string agent(request.userAgent.view());
  if (!agent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::max<std::int32_t>(1, request.connectTimeoutMs)));
  // Blocks of 32 KiB: the task gathers them into runs of its own before writing
  // (downloader/task.cpp), so a larger buffer would only hold the bytes twice.
  curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 32L * 1024L);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &onHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &a);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &onBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &a);
  if (a.share) curl_easy_setopt(h, CURLOPT_SHARE, a.share);

  const std::string range = rangeSpec(request);
  const std::string user(request.ftpUser.view());
  const std::string password(request.ftpPassword.view());
  StringList prequote;
  StringList lines;
  if (a.ftp) {
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "ftp");
    // FTP keeps no connection: a range that stops at its length closes its control
    // connection anyway, and an idle session kept for later counts against a server's limit
    // of sessions per address (vsftpd's max_per_ip), turning the next task's connections away.
    curl_easy_setopt(h, CURLOPT_FORBID_REUSE, 1L);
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
    // The bytes as the server keeps them: no compression asked for, and libcurl decodes
    // none (an answer that is encoded all the same is refused, see encodedBody).
    lines.reset(curl_slist_append(nullptr, "Accept-Encoding: identity"));
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, lines.get());
    curl_easy_setopt(h, CURLOPT_HTTP_CONTENT_DECODING, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // The process's one store of authorities; libcurl reads no bundle of its own. (A plain
    // request opens no TLS connection: a redirect to https is a new handle.)
    if (url.scheme == Scheme::https) {
      X509_STORE* store = sharedTrustStore(h);
      curl_easy_setopt(h, CURLOPT_CAINFO, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_CAPATH, static_cast<char*>(nullptr));
      curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &takeSharedTrustStore);
      curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, store);
    }
  }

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
    } else if (!a.ftp && !a.headEnded && Clock::now() - connectedAt >= receiveLimit) {
      a.stop = Stop::headTimedOut;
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
    // libcurl reports any 421 as a timeout (it takes 421 for an idle session closed by the
    // server); the reply itself says what happened.
    if (a.reply.code >= 400) a.head.status = a.reply.code;
  }
  // The same words as the page request's where there are some (libcurl's own text names the
  // address and the milliseconds, and differs from the Windows build's).
  const std::string libraryText = errorText[0] ? errorText : curl_easy_strerror(out.code);
  const std::string words = failureWords(out.code, h);
  out.error = !words.empty() ? words : libraryText;
  // A connection that could not be made names the server, as the Windows build does.
  if (out.code == CURLE_COULDNT_RESOLVE_HOST) {
    out.error = "no such host: " + url.host;
  } else if (out.code == CURLE_COULDNT_CONNECT) {
    out.error = "cannot connect to " + url.host + " port " + std::to_string(url.port) +
                (words == "cannot connect" ? std::string() : ": " + words);
  }
  if (out.code == CURLE_PEER_FAILED_VERIFICATION) {
    // One code for both: libcurl checks the host name itself once OpenSSL has verified the
    // chain, and says so in its text ("... does not match target host name ...", "no
    // alternative certificate subject name matches target host name ...").
    out.untrusted = true;
    out.error = libraryText.find("target host name") != std::string::npos
                    ? "certificate is not for host " + url.host
                    : "certificate not trusted (" + libraryText + ")";
  }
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
    case Stop::headTimedOut:
      return result(TransferResult::timedOut,
                    "the answer's head did not end within the receive timeout");
    case Stop::abandoned:
      return result(TransferResult::abandoned, "stopped by the receiver");
    case Stop::wrongRange:
      return result(TransferResult::failed, "the answer is not the range asked for");
    case Stop::lengthReached:
      return result(TransferResult::complete, "");
    case Stop::encoded:
      return result(TransferResult::refused, encodedAnswerError(a.encoding));
    case Stop::errorBody:
    case Stop::none:
      break;
  }
  if (a.cancel->cancelled()) return result(TransferResult::cancelled, "cancelled");
  if (run.untrusted) return result(TransferResult::refused, run.error);
  if (a.ftp && run.code != CURLE_OK && a.reply.code >= 400) {
    if (a.reply.tooManyConnections) {
      out.tooManyConnections = true;
      return result(TransferResult::failed, ftpReplyError(a.reply));
    }
    if (a.restartRefused) {
      out.restartRefused = true;
      return result(TransferResult::failed, ftpReplyError(a.reply) + " (the RETR after REST " +
                                                std::to_string(a.request->offset) + ")");
    }
  }
  const bool answered = a.ftp ? run.code == CURLE_OK : a.head.status != 0;
  if (a.head.status >= 300 && !a.ftp) {
    if (!a.deliverHead()) return result(TransferResult::abandoned, "stopped by the receiver");
    return result(TransferResult::httpError, "HTTP status " + std::to_string(a.head.status));
  }
  if (run.code == CURLE_OK && answered) {
    if (a.encodedBody()) return result(TransferResult::refused, encodedAnswerError(a.encoding));
    if (!a.deliverHead()) return result(TransferResult::abandoned, "stopped by the receiver");
    if (!a.ftp && a.head.status == 206 && !a.head.partial) {
      return result(TransferResult::failed, "the answer is not the range asked for");
    }
    return result(TransferResult::complete, "");
  }
  if (run.code == CURLE_OPERATION_TIMEDOUT) {
    return result(TransferResult::timedOut,
                  a.connected ? run.error : "no connection within the connect timeout");
  }
  out.secureFailed = run.code == CURLE_SSL_CONNECT_ERROR || run.code == CURLE_SSL_CERTPROBLEM ||
                     run.code == CURLE_SSL_CIPHER || run.code == CURLE_SSL_CACERT_BADFILE ||
                     run.code == CURLE_SSL_ISSUER_ERROR || run.code == CURLE_SSL_INVALIDCERTSTATUS;
  std::string error = run.error;
  if (a.ftp && a.head.status >= 400) error = "FTP " + std::to_string(a.head.status) + ": " + error;
  return result(TransferResult::failed, error);
}

TransferOutcome fetchFtp(const TransferRequest& request, const WireUrl& url,
                         const TransferSink& sink, const TransferCancel& cancel, CURLSH* share) {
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
    a.share = share;
    a.ftp = true;
    a.blockSize = sinkBlockSize(request);
    a.head.ftp = true;
    a.limit = asked.length;
    a.head.partial = asked.offset > 0 || asked.length >= 0;
    if (asked.length >= 0) a.head.bodyLength = asked.length;
    RunResult run = runAnswer(asked, url, {}, a, asked.offset == 0 && request.ftpBinary);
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
  const SlotLease slot;
  if (url.scheme == Scheme::ftp) return fetchFtp(request, url, sink, cancel, slot.share());

  const WireUrl first = url;
  const std::string referer(request.referer.view());
  for (int redirects = 0;; ++redirects) {
    Answer a;
    a.request = &request;
    a.sink = &sink;
    a.cancel = &cancel;
    a.share = slot.share();
    a.blockSize = sinkBlockSize(request);
    if (redirects > 0) a.head.finalUrl = url.url;
    RunResult run = runAnswer(request, url, refererFor(referer, first, url), a, false);
    if (run.redirect.empty() || a.stop == Stop::cancelled || a.stop == Stop::timedOut ||
        a.stop == Stop::headTimedOut || cancel.cancelled()) {
      return finish(a, run);
    }
    WireUrl next = parseWireUrl(run.redirect);
    const bool web = next.scheme == Scheme::http || next.scheme == Scheme::https;
    if (!web ||
        !redirectAllowed(Text(std::string_view(url.url)), Text(std::string_view(next.url)))) {
      TransferOutcome out;
      out.result = TransferResult::refused;
      out.head = a.head;
      out.error = redirectRefusedError(url.url, run.redirect);
      return out;
    }
    if (const int limit = redirectLimit(request); redirects >= limit) {
      TransferOutcome out;
      out.result = TransferResult::failed;
      out.head = a.head;
      out.error = "more than " + std::to_string(limit) + " redirects";
      return out;
    }
    url = std::move(next);
  }
}

bool waitForTransferThreads(std::chrono::steady_clock::time_point) { return true; }

}  // namespace zemvo::platform
