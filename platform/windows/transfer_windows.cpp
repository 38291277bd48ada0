// One transfer over WinINet, its functions bound by name from wininet.dll at their first
// use. The WinINet calls (connect, send, the reads, FTP commands) run on a thread of the
// transfer, which alone opens, uses and closes its handles: no other thread ever touches
// one, so no call can reach a handle value that was closed and given out again. The
// caller's thread hands the head and the body over to the sink, and watches the cancel and
// the receive limit. A cancel, a sink that says stop, or silence past the limit only flags
// the transfer and ends the caller's wait at once; the transfer thread stops at its next
// step, when its call under way returns with data or with WinINet's own timeouts (set on
// every transfer's handles with InternetSetOptionA, so no call waits for ever), closes its
// handles and only then lets go of its reference on wininet.dll.
#include <windows.h>
#include <wininet.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/ftp_passive.h"
#include "platform/live_threads.h"
#include "platform/transfer.h"
#include "platform/transfer_internal.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/ftp_data_windows.h"
#include "platform/windows/ip_literal_windows.h"
#include "platform/windows/proxy_windows.h"
#include "platform/windows/wininet_error_text.h"
#include "wire/secure_redirect.h"

namespace zemvo::platform {
namespace {

using namespace transfer_detail;
using Clock = std::chrono::steady_clock;

BoundFunction<decltype(&::InternetOpenA)> openInternet{"wininet.dll", "InternetOpenA"};
BoundFunction<decltype(&::InternetConnectA)> connectInternet{"wininet.dll", "InternetConnectA"};
BoundFunction<decltype(&::HttpOpenRequestA)> openHttpRequest{"wininet.dll", "HttpOpenRequestA"};
BoundFunction<decltype(&::HttpSendRequestA)> sendHttpRequest{"wininet.dll", "HttpSendRequestA"};
BoundFunction<decltype(&::HttpQueryInfoA)> queryHttpInfo{"wininet.dll", "HttpQueryInfoA"};
BoundFunction<decltype(&::InternetReadFile)> readInternetFile{"wininet.dll", "InternetReadFile"};
BoundFunction<decltype(&::InternetQueryDataAvailable)> queryDataAvailable{
    "wininet.dll", "InternetQueryDataAvailable"};
BoundFunction<decltype(&::InternetCloseHandle)> closeInternetHandle{"wininet.dll",
                                                                    "InternetCloseHandle"};
BoundFunction<decltype(&::InternetSetOptionA)> setInternetOption{"wininet.dll",
                                                                 "InternetSetOptionA"};
BoundFunction<decltype(&::FtpCommandA)> sendFtpCommand{"wininet.dll", "FtpCommandA"};
BoundFunction<decltype(&::InternetGetLastResponseInfoA)> lastResponseInfo{
    "wininet.dll", "InternetGetLastResponseInfoA"};
BoundFunction<decltype(&::InternetSetStatusCallbackA)> setStatusCallback{
    "wininet.dll", "InternetSetStatusCallbackA"};

constexpr DWORD kReadSize = 64 * 1024;
constexpr std::size_t kQueuedBlocks = 4;  // read ahead of the sink, at most
constexpr DWORD kConnectionsPerServer = 16;

// WinINet counts connections per server for the whole process; its default (two for
// HTTP/1.1 on Windows) would quietly serialise a segmented download.
void raiseConnectionLimitsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    DWORD limit = kConnectionsPerServer;
    setInternetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_SERVER, &limit, sizeof limit);
    setInternetOption(nullptr, INTERNET_OPTION_MAX_CONNS_PER_1_0_SERVER, &limit, sizeof limit);
  });
}

// Keeps wininet.dll in the process while a transfer thread may still be inside it, even
// after the orderly end released the bound libraries: one more reference on the module
// already loaded, never a file looked up anew.
class WininetReference {
 public:
  WininetReference() {
    HMODULE module = nullptr;
    if (GetModuleHandleExA(0, "wininet.dll", &module)) module_ = module;
  }
  ~WininetReference() {
    if (module_) FreeLibrary(module_);
  }
  WininetReference(const WininetReference&) = delete;
  WininetReference& operator=(const WininetReference&) = delete;

 private:
  HMODULE module_ = nullptr;
};

// The transfer threads still running, cut loose or not.
LiveThreads& transferThreads() {
  static LiveThreads* threads = new LiveThreads;
  return *threads;
}

enum class Phase { connecting, receiving };

// What the two threads of one transfer share; everything below `mutex` is guarded by it.
struct Job {
  explicit Job(const TransferRequest& r) : request(r) {}

  const TransferRequest request;  // the transfer thread's own copy

  std::mutex mutex;
  std::condition_variable changed;
  // Set by the caller's thread: the transfer thread stops at its next step.
  bool stopped = false;
  // The call under way: when it began, what kind of wait it is.
  Clock::time_point callStart;
  Phase phase = Phase::connecting;
  bool inCall = false;
  Clock::time_point lastProgress = Clock::now();
  // WinINet said that the connection of the call under way stands (its status callback).
  bool connected = false;
  // Results, in the order they come.
  bool headReady = false;
  TransferHead head;
  std::deque<std::string> blocks;
  bool finished = false;
  TransferResult result = TransferResult::failed;
  std::string error;
  bool tooManyConnections = false;
  bool restartRefused = false;
  bool secureFailed = false;
};

// A handle of the transfer thread, closed by it (and only by it) when it goes.
class OwnedHandle {
 public:
  explicit OwnedHandle(HINTERNET handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (handle_) closeInternetHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  HINTERNET get() const { return handle_; }

 private:
  HINTERNET handle_;
};

// The transfer thread's side.
class Transfer {
 public:
  explicit Transfer(Job& job) : job_(job), request_(job.request) {}

  void run() {
    TransferResult result = TransferResult::failed;
    std::string error;
    runInner(result, error);
    std::lock_guard<std::mutex> lock(job_.mutex);
    job_.finished = true;
    job_.result = result;
    job_.error = std::move(error);
    job_.tooManyConnections = tooManyConnections_;
    job_.restartRefused = restartRefused_;
    job_.secureFailed = secureFailed_;
    job_.changed.notify_all();
  }

 private:
  // Marks the start of a blocking call; false when the transfer was stopped.
  bool enter(Phase phase) {
    std::lock_guard<std::mutex> lock(job_.mutex);
    if (job_.stopped) return false;
    job_.callStart = Clock::now();
    job_.phase = phase;
    job_.connected = false;
    job_.inCall = true;
    return true;
  }

 public:
  // WinINet's status callback, on the transfer thread inside a call of it, for the handles
  // opened with the job as their context: the connection of the call under way stands.
  static void CALLBACK onStatus(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
    // A kept connection makes no connect: sending the request shows that it stands too.
    const bool stands = status == INTERNET_STATUS_CONNECTED_TO_SERVER ||
                        status == INTERNET_STATUS_SENDING_REQUEST ||
                        status == INTERNET_STATUS_REQUEST_SENT;
    if (!stands || context == 0) return;
    statusCallbacksSeen().store(true);
    Job& job = *reinterpret_cast<Job*>(context);
    std::lock_guard<std::mutex> lock(job.mutex);
    job.connected = true;
    job.callStart = Clock::now();
  }
  // Whether this process's WinINet has called the status callback at all: until it has, the
  // caller cannot tell a connect from a wait for the head.
  static std::atomic<bool>& statusCallbacksSeen() {
    static std::atomic<bool> seen{false};
    return seen;
  }

 private:
  // Marks its end; false when the transfer was stopped meanwhile.
  bool leave() {
    std::lock_guard<std::mutex> lock(job_.mutex);
    job_.lastProgress = Clock::now();
    job_.inCall = false;
    return !job_.stopped;
  }
  bool stopped() {
    std::lock_guard<std::mutex> lock(job_.mutex);
    return job_.stopped;
  }

  void setTimeouts(HINTERNET handle) {
    DWORD connect = static_cast<DWORD>(std::max<std::int32_t>(1, request_.connectTimeoutMs));
    DWORD send = static_cast<DWORD>(std::max<std::int32_t>(1, request_.sendTimeoutMs));
    DWORD receive = static_cast<DWORD>(std::max<std::int32_t>(1, request_.receiveTimeoutMs));
    setInternetOption(handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof connect);
    setInternetOption(handle, INTERNET_OPTION_SEND_TIMEOUT, &send, sizeof send);
    setInternetOption(handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receive, sizeof receive);
    setInternetOption(handle, INTERNET_OPTION_DATA_SEND_TIMEOUT, &send, sizeof send);
    setInternetOption(handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &receive, sizeof receive);
  }

  static TransferResult resultOfError(DWORD code) {
    // Wine's WinINet gives the socket's own code (WSAETIMEDOUT) for a receive timeout set
    // on a request handle.
    return code == ERROR_INTERNET_TIMEOUT || code == WSAETIMEDOUT ? TransferResult::timedOut
                                                                  : TransferResult::failed;
  }
  static std::string errorText(const char* what, DWORD code) {
    return winInetErrorText(what, code, "the server", 0);
  }
  // A certificate refused in the TLS handshake: trying again cannot help. Empty for any
  // other error.
  static std::string certificateError(DWORD code, const std::string& host) {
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

  void publishHead(const TransferHead& head) {
    std::lock_guard<std::mutex> lock(job_.mutex);
    job_.head = head;
    job_.headReady = true;
    job_.changed.notify_all();
  }
  // Queues one block for the sink, waiting while the queue is full; false once stopped.
  bool publish(std::string block) {
    std::unique_lock<std::mutex> lock(job_.mutex);
    job_.changed.wait(lock, [&] { return job_.stopped || job_.blocks.size() < kQueuedBlocks; });
    if (job_.stopped) return false;
    job_.blocks.push_back(std::move(block));
    job_.lastProgress = Clock::now();
    job_.changed.notify_all();
    return true;
  }

  // Reads the body of handle to its end (or `limit` bytes); complete when every byte the
  // head promised arrived.
  void readBody(HINTERNET handle, std::int64_t expected, std::int64_t limit, TransferResult& result,
                std::string& error) {
    std::int64_t total = 0;
    std::string buffer(kReadSize, '\0');
    for (;;) {
      DWORD want = kReadSize;
      if (limit >= 0) want = static_cast<DWORD>(std::min<std::int64_t>(want, limit - total));
      if (want == 0) break;
      // A synchronous read waits until it has all it asked for; asking what has arrived
      // first hands each arrival over at once.
      DWORD got = 0;
      DWORD available = 0;
      if (!enter(Phase::receiving)) return;
      BOOL ok = queryDataAvailable(handle, &available, 0, 0);
      if (ok) {
        if (available > 0) want = std::min(want, available);
        ok = readInternetFile(handle, buffer.data(), want, &got);
      }
      const DWORD code = ok ? 0 : GetLastError();
      if (!leave()) return;
      if (!ok) {
        result = resultOfError(code);
        error = errorText("a read", code);
        return;
      }
      if (got == 0) break;
      total += got;
      if (!publish(buffer.substr(0, got))) return;
    }
    if (limit < 0 && expected >= 0 && total < expected) {
      error = "the connection ended before the whole body arrived";
      return;
    }
    result = TransferResult::complete;
  }

  void runInner(TransferResult& result, std::string& error) {
    WireUrl url = parseWireUrl(wireForm(request_.url));
    if (url.scheme == Scheme::unknown) {
      result = TransferResult::refused;
      error = "not an http, https or ftp address with a server name";
      return;
    }
    const std::string agent(request_.userAgent.view());
    // The proxy is an HTTP proxy: FTP goes direct. A proxy the task names goes first.
    const WinInetAccess access =
        url.scheme == Scheme::ftp
            ? WinInetAccess{}
            : winInetAccess(request_.proxy.view(), url.scheme == Scheme::https ? "https" : "http",
                            request_.access);
    // Each transfer has an Internet handle of its own: its agent, its access, its limits.
    OwnedHandle internet(
        openInternet(agent.c_str(), access.type, access.name(), access.bypass(), 0));
    if (!internet.get()) {
      error = errorText("InternetOpenA", GetLastError());
      return;
    }
    if (url.scheme != Scheme::ftp && request_.proxy.empty()) {
      setProxyCredentials(internet.get(), request_.access);
    }
    setTimeouts(internet.get());
    setStatusCallback(internet.get(), &Transfer::onStatus);
    if (url.scheme == Scheme::ftp) {
      runFtp(internet.get(), url, result, error);
    } else {
      runHttp(internet.get(), url, result, error);
    }
  }

  void runHttp(HINTERNET internet, WireUrl url, TransferResult& result, std::string& error) {
    const std::string givenReferer(request_.referer.view());
    const WireUrl first = url;
    const std::string range = rangeSpec(request_);
    // The bytes as the server keeps them: no compression asked for (WinINet adds its own
    // Accept-Encoding only with INTERNET_OPTION_HTTP_DECODING, which stays off).
    const std::string lines = (range.empty() ? std::string() : "Range: bytes=" + range + "\r\n") +
                              "Accept-Encoding: identity\r\n";
    // The given proxy's own credentials answer its 407; no server's are ever sent.
    const ProxyAccess noProxyAccess;
    const ProxyAccess& proxyAccess = request_.proxy.empty() ? request_.access : noProxyAccess;
    const bool proxyLogin =
        proxyAccess.mode == ProxyAccess::Mode::given && !proxyAccess.user.empty();
    for (int redirects = 0;; ++redirects) {
      OwnedHandle connection(connectInternet(internet, url.host.c_str(),
                                             static_cast<INTERNET_PORT>(url.port), nullptr, nullptr,
                                             INTERNET_SERVICE_HTTP, 0, context()));
      if (!connection.get()) {
        error = errorText("InternetConnectA", GetLastError());
        return;
      }
      const std::string referer = refererFor(givenReferer, first, url);
      setProxyCredentials(connection.get(), proxyAccess);
      DWORD flags = INTERNET_FLAG_NO_AUTO_REDIRECT | INTERNET_FLAG_RELOAD |
                    INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_NO_COOKIES | INTERNET_FLAG_NO_UI |
                    INTERNET_FLAG_PRAGMA_NOCACHE;
      if (!proxyLogin) flags |= INTERNET_FLAG_NO_AUTH;
      if (url.scheme == Scheme::https) flags |= INTERNET_FLAG_SECURE;
      OwnedHandle request(openHttpRequest(connection.get(), "GET", url.object.c_str(), "HTTP/1.1",
                                          referer.empty() ? nullptr : referer.c_str(), nullptr,
                                          flags, context()));
      if (!request.get()) {
        error = errorText("HttpOpenRequestA", GetLastError());
        return;
      }
      setProxyCredentials(request.get(), proxyAccess);
      // Inherited from the Internet handle already; set on the request too, since a call on
      // it must end by WinINet's own limits once nobody waits for it.
      setTimeouts(request.get());
      if (!enter(Phase::connecting)) return;
      const std::string sentLines =
          ipv6HostLine(url.host, url.port, url.scheme == Scheme::https ? 443 : 80) + lines;
      const BOOL sent = sendHttpRequest(request.get(), sentLines.c_str(),
                                        static_cast<DWORD>(sentLines.size()), nullptr, 0);
      const DWORD sendCode = sent ? 0 : GetLastError();
      if (!leave()) return;
      if (!sent) {
        result = resultOfError(sendCode);
        error = winInetErrorText("the request", sendCode, url.host, url.port);
        if (std::string refusal = certificateError(sendCode, url.host); !refusal.empty()) {
          result = TransferResult::refused;
          error = std::move(refusal);
        }
        secureFailed_ =
            url.scheme == Scheme::https && sendCode == ERROR_INTERNET_SECURITY_CHANNEL_ERROR;
        return;
      }
      std::string location;
      std::string encoding;
      TransferHead head = readHead(request.get(), location, encoding);
      if (redirects > 0) head.finalUrl = url.url;
      if (isRedirectStatus(head.status) && !location.empty()) {
        WireUrl next = parseWireUrl(resolveReference(url, location));
        const bool web = next.scheme == Scheme::http || next.scheme == Scheme::https;
        if (!web ||
            !redirectAllowed(Text(std::string_view(url.url)), Text(std::string_view(next.url)))) {
          result = TransferResult::refused;
          error = redirectRefusedError(url.url, next.url);
          return;
        }
        if (const int limit = redirectLimit(request_); redirects >= limit) {
          error = "more than " + std::to_string(limit) + " redirects";
          return;
        }
        url = std::move(next);
        continue;
      }
      settleHttpHead(head, request_);
      if (!encoding.empty() && head.status >= 200 && head.status < 300) {
        // Never decoded: the file is written from the bytes as sent.
        publishFailureHead(head);
        result = TransferResult::refused;
        error = encodedAnswerError(encoding);
        return;
      }
      publishHead(head);
      if (head.status >= 300) {
        result = TransferResult::httpError;
        error = "HTTP status " + std::to_string(head.status);
        return;
      }
      if (head.status == 206 && !head.partial) {
        error = "the answer is not the range asked for";
        return;
      }
      readBody(request.get(), head.bodyLength, -1, result, error);
      return;
    }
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

  // The text of the server's last FTP reply on this thread.
  static std::string lastReply() {
    DWORD code = 0;
    char text[1024] = {};
    DWORD length = sizeof text;
    if (!lastResponseInfo(&code, text, &length)) return {};
    return std::string(text, std::min<DWORD>(length, sizeof text));
  }
  // One FTP command on connection; the reply's code (0 when the command could not be sent).
  int ftpCommand(HINTERNET connection, const std::string& command, DWORD type, bool& ok) {
    ok = false;
    if (!enter(Phase::receiving)) return 0;
    const BOOL sent = sendFtpCommand(connection, FALSE, type, command.c_str(), 0, nullptr);
    const std::string reply = lastReply();
    if (!leave()) return 0;
    ok = true;
    (void)sent;
    lastReplyText_ = reply;
    return readFtpReply(reply).code;
  }

  static std::string percentDecoded(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
      auto hex = [](char c) {
        return c >= '0' && c <= '9'                     ? c - '0'
               : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10
                                                        : -1;
      };
      if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
        out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
        i += 2;
      } else {
        out += s[i];
      }
    }
    return out;
  }

  void runFtp(HINTERNET internet, const WireUrl& url, TransferResult& result, std::string& error) {
    std::string user(request_.ftpUser.view());
    std::string password(request_.ftpPassword.view());
    if (user.empty() && !url.user.empty()) {
      user = percentDecoded(url.user);
      password = percentDecoded(url.password);
    }
    if (user.empty()) {
      user = "anonymous";
      if (password.empty()) password = "anonymous@";
    }
    TransferHead head;
    head.ftp = true;
    if (!enter(Phase::connecting)) return;
    HINTERNET opened = connectInternet(
        internet, url.host.c_str(), static_cast<INTERNET_PORT>(url.port), user.c_str(),
        password.c_str(), INTERNET_SERVICE_FTP, INTERNET_FLAG_PASSIVE, context());
    const DWORD connectCode = opened ? 0 : GetLastError();
    const std::string loginReply = opened ? std::string() : lastReply();
    if (!leave()) {
      if (opened) closeInternetHandle(opened);
      return;
    }
    OwnedHandle connection(opened);
    if (!connection.get()) {
      result = resultOfError(connectCode);
      const FtpReply reply = readFtpReply(loginReply);
      if (reply.code >= 400) {
        head.status = reply.code;
        publishFailureHead(head);
      }
      // A connection that was never made is no failed login.
      error = winInetErrorText("the FTP login", connectCode, url.host, url.port,
                               reply.code >= 400 ? ftpReplyError(reply) : std::string());
      if (reply.tooManyConnections) {
        // Named as the server said it, whatever WinINet's code for it is.
        result = TransferResult::failed;
        tooManyConnections_ = true;
        error = ftpReplyError(reply);
      }
      return;
    }
    std::string path = percentDecoded(url.object);
    if (const std::size_t query = path.find('?'); query != std::string::npos) path.resize(query);
    const bool binary = request_.ftpBinary;
    const DWORD type = binary ? FTP_TRANSFER_TYPE_BINARY : FTP_TRANSFER_TYPE_ASCII;
    std::int64_t offset = binary ? std::max<std::int64_t>(0, request_.offset) : 0;
    std::int64_t length = binary ? request_.length : -1;

    bool sent = false;
    // SIZE is answered in TYPE I only.
    ftpCommand(connection.get(), binary ? "TYPE I" : "TYPE A", type, sent);
    if (!sent) return;
    if (binary) {
      if (ftpCommand(connection.get(), "SIZE " + path, type, sent) == 213) {
        std::string_view value(lastReplyText_);
        const std::size_t at = value.find("213 ");
        if (at != std::string_view::npos) {
          std::int64_t total = 0;
          bool any = false;
          for (std::size_t i = at + 4;
               i < value.size() && value[i] >= '0' && value[i] <= '9' && i < at + 4 + 18; ++i) {
            total = total * 10 + (value[i] - '0');
            any = true;
          }
          if (any) head.totalSize = total;
        }
      }
      if (!sent) return;
    }
    // The data connection is our own, to the control connection's host at the port the
    // server names: EPSV names no address, and an address that a PASV reply names is not
    // used (a server behind a NAT set up wrongly names one that does not reach it).
    std::int32_t port = 0;
    if (ftpCommand(connection.get(), "EPSV", type, sent) == 229) port = passivePort(lastReplyText_);
    if (!sent) return;
    if (port == 0 && ftpCommand(connection.get(), "PASV", type, sent) == 227) {
      port = passivePort(lastReplyText_);
    }
    if (!sent) return;
    if (port == 0) {
      const FtpReply reply = readFtpReply(lastReplyText_);
      error = "the FTP server named no data port" +
              (reply.code ? " (" + ftpReplyError(reply) + ")" : std::string());
      return;
    }
    FtpDataConnection data;
    if (!enter(Phase::connecting)) return;
    std::string dataError;
    bool dataTimedOut = false;
    const bool connected = data.open(url.host, port, request_.connectTimeoutMs,
                                     request_.receiveTimeoutMs, dataError, dataTimedOut);
    if (!leave()) return;
    if (!connected) {
      result = dataTimedOut ? TransferResult::timedOut : TransferResult::failed;
      error = "the FTP data connection: " + dataError;
      return;
    }
    if (binary) {
      // Right before the RETR, as a server expects it.
      const int rest = ftpCommand(connection.get(), "REST " + std::to_string(offset), type, sent);
      if (!sent) return;
      head.acceptRanges = rest == 350;
      if (rest != 350) {
        offset = 0;  // the whole file, from its first byte
        length = -1;
      }
    }
    head.partial = offset > 0 || length >= 0;
    if (head.totalSize >= 0) head.bodyLength = head.totalSize - offset;
    if (length >= 0) head.bodyLength = length;

    const int retr = ftpCommand(connection.get(), "RETR " + path, type, sent);
    if (!sent) return;
    if (retr != 125 && retr != 150) {
      const FtpReply reply = readFtpReply(lastReplyText_);
      if (reply.code >= 400) {
        head.status = reply.code;
        head.partial = false;
        publishFailureHead(head);
      }
      error = reply.code ? ftpReplyError(reply) : "the FTP RETR got no reply";
      if (reply.tooManyConnections) {
        result = TransferResult::failed;
        tooManyConnections_ = true;
        error = ftpReplyError(reply);
      } else if (reply.code >= 400 && offset > 0) {
        // The REST was accepted, the RETR after it refused: the server does not resume.
        result = TransferResult::failed;
        restartRefused_ = true;
        error = ftpReplyError(reply) + " (the RETR after REST " + std::to_string(offset) + ")";
      }
      return;
    }
    publishHead(head);
    readData(data, head.bodyLength, length, result, error);
  }

  // readBody's loop on a data connection of our own.
  void readData(FtpDataConnection& data, std::int64_t expected, std::int64_t limit,
                TransferResult& result, std::string& error) {
    std::int64_t total = 0;
    std::string buffer(kReadSize, '\0');
    for (;;) {
      const std::int64_t want =
          limit >= 0 ? std::min<std::int64_t>(kReadSize, limit - total) : kReadSize;
      if (want == 0) break;
      std::string why;
      bool timedOut = false;
      if (!enter(Phase::receiving)) return;
      const int got = data.read(buffer.data(), static_cast<int>(want), why, timedOut);
      if (!leave()) return;
      if (got < 0) {
        result = timedOut ? TransferResult::timedOut : TransferResult::failed;
        error = "an FTP data read failed: " + why;
        return;
      }
      if (got == 0) break;
      total += got;
      if (!publish(buffer.substr(0, static_cast<std::size_t>(got)))) return;
    }
    if (limit < 0 && expected >= 0 && total < expected) {
      error = "the connection ended before the whole body arrived";
      return;
    }
    result = TransferResult::complete;
  }

  // A refusal's reply code, for the outcome only (the sink sees no head of a failure).
  void publishFailureHead(const TransferHead& head) {
    std::lock_guard<std::mutex> lock(job_.mutex);
    job_.head = head;
  }

  // A Location against the URL asked for: absolute, "//host/...", "/path", "?query" or a
  // path relative to the current folder.
  static std::string resolveReference(const WireUrl& base, const std::string& location) {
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

  // The context of the handles this transfer opens: its job, for the status callback.
  DWORD_PTR context() const { return reinterpret_cast<DWORD_PTR>(&job_); }

  Job& job_;
  const TransferRequest& request_;
  std::string lastReplyText_;
  bool tooManyConnections_ = false;
  bool restartRefused_ = false;
  bool secureFailed_ = false;
};

}  // namespace

TransferOutcome fetchRange(const TransferRequest& request, const TransferSink& sink,
                           const TransferCancel& cancel) {
  TransferOutcome out;
  if (parseWireUrl(wireForm(request.url)).scheme == Scheme::unknown) {
    out.result = TransferResult::refused;
    out.error = "not an http, https or ftp address with a server name";
    return out;
  }
  if (cancel.cancelled()) {
    out.result = TransferResult::cancelled;
    out.error = "cancelled";
    return out;
  }
  raiseConnectionLimitsOnce();  // also binds, so wininet.dll is loaded for the pin below
  auto job = std::make_shared<Job>(request);
  // Taken here, before the thread runs at all, and let go by that thread after its handles
  // are closed: an orderly end meanwhile cannot unload the library under it.
  auto keep = std::make_shared<WininetReference>();
  std::thread worker;
  transferThreads().enter();
  try {
    worker = std::thread([job, keep]() mutable {
      Transfer(*job).run();
      job.reset();
      keep.reset();
      transferThreads().leave();
    });
  } catch (const std::system_error&) {
    transferThreads().notStarted();
    out.error = "no thread for the transfer";
    return out;
  }

  const std::size_t blockSize = sinkBlockSize(request);
  const auto receiveLimit =
      std::chrono::milliseconds(std::max<std::int32_t>(1, request.receiveTimeoutMs));
  const auto connectLimit =
      std::chrono::milliseconds(std::max<std::int32_t>(1, request.connectTimeoutMs));
  bool headDelivered = false;
  // How the caller's side ended the transfer, when it did.
  std::optional<TransferResult> ended;
  std::string endedWhy;
  std::unique_lock<std::mutex> lock(job->mutex);
  for (;;) {
    if (cancel.cancelled()) {
      ended = TransferResult::cancelled;
      endedWhy = "cancelled";
      break;
    }
    if (job->headReady && !headDelivered) {
      headDelivered = true;
      TransferHead head = job->head;
      lock.unlock();
      const bool go = !sink.onHead || sink.onHead(head);
      lock.lock();
      out.head = head;
      if (!go) {
        ended = TransferResult::abandoned;
        endedWhy = "stopped by the receiver";
        break;
      }
      continue;
    }
    if (!job->blocks.empty()) {
      std::string block = std::move(job->blocks.front());
      job->blocks.pop_front();
      job->changed.notify_all();
      lock.unlock();
      bool go = true;
      for (std::size_t done = 0; go && done < block.size();) {
        if (cancel.cancelled()) break;
        const std::size_t n = std::min(blockSize, block.size() - done);
        go = !sink.onData || sink.onData(block.data() + done, n);
        out.received += static_cast<std::int64_t>(n);
        done += n;
      }
      lock.lock();
      job->lastProgress = std::max(job->lastProgress, Clock::now());
      if (!go) {
        ended = TransferResult::abandoned;
        endedWhy = "stopped by the receiver";
        break;
      }
      continue;
    }
    if (job->finished) break;
    // Silence: a call that waits longer than its limit (WinINet's own limit normally ends
    // it first; this one holds where WinINet's does not: under Wine a black-holed address
    // keeps a connect for two minutes whatever the connect timeout says). A call that
    // connects has the connect timeout until WinINet says the connection stands, then the
    // receive timeout for the head: a head that never ends is no answer. Until the status
    // callback has been seen in this process, a connecting call has both together.
    if (job->inCall) {
      const bool connecting = job->phase == Phase::connecting && !job->connected;
      const auto limit = !connecting                              ? receiveLimit
                         : Transfer::statusCallbacksSeen().load() ? connectLimit
                                                                  : connectLimit + receiveLimit;
      const auto since = std::max(job->lastProgress, job->callStart);
      if (Clock::now() - since >= limit + std::chrono::milliseconds(100)) {
        ended = TransferResult::timedOut;
        endedWhy = connecting ? "no connection within the connect timeout"
                   : job->phase == Phase::connecting && !job->headReady
                       ? "the answer's head did not end within the receive timeout"
                       : "nothing received within the receive timeout";
        break;
      }
    }
    job->changed.wait_for(lock, std::chrono::milliseconds(50));
  }

  if (ended) {
    job->stopped = true;
    job->changed.notify_all();
    lock.unlock();
    // The transfer thread ends by itself (its call returns with data or WinINet's timeout)
    // and closes its own handles; nothing here touches them.
    worker.detach();
    out.result = *ended;
    out.error = endedWhy;
    if (!headDelivered) out.head = TransferHead{};
    return out;
  }
  out.result = job->result;
  out.error = job->error;
  out.tooManyConnections = job->tooManyConnections;
  out.restartRefused = job->restartRefused;
  out.secureFailed = job->secureFailed;
  if (!headDelivered) out.head = job->head;
  lock.unlock();
  worker.join();
  if (out.result == TransferResult::httpError && !headDelivered) {
    // An error's head still reaches the sink (its status, its Retry-After).
    if (sink.onHead && !sink.onHead(out.head)) out.result = TransferResult::abandoned;
  }
  return out;
}

bool waitForTransferThreads(std::chrono::steady_clock::time_point deadline) {
  return transferThreads().waitUntilNone(deadline);
}

}  // namespace zemvo::platform
