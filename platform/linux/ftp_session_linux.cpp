// FTP on the transfer's own sockets. libcurl ends an FTP session whenever a transfer stops
// before the file's end (its RETR streams on past the range, and libcurl cannot tell what the
// session's next reply will be), so every range cost a connection and a login, about eight
// round trips. Here the data connection is closed as soon as the range is in, the server's
// end reply to the RETR (426, or 226 when it had sent everything) is read, and the session
// stays logged in for the thread's next range. Every wait is a poll of at most 50 ms, so a
// cancel is seen at once; the connect timeout bounds each connect, the receive timeout each
// silence. The data connection always goes to the control connection's address (EPSV first,
// else PASV, whose address is not used).
#include "platform/linux/ftp_session_linux.h"

#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ftp_passive.h"
#include "platform/linux/descriptor.h"

namespace zemvo::platform::ftp_linux {
namespace {

using namespace transfer_detail;
using Clock = std::chrono::steady_clock;

constexpr auto kStep = std::chrono::milliseconds(50);
// A kept session idle longer than this is not used again (servers end idle sessions).
constexpr auto kKeptIdle = std::chrono::seconds(20);
// The wait for the end reply of a transfer stopped at its range's end: four times the RETR's
// own round trip, within these bounds (a server that sends none costs at most the upper one,
// then the session is closed).
constexpr auto kEndReplyWaitLeast = std::chrono::seconds(1);
constexpr auto kEndReplyWaitMost = std::chrono::seconds(5);
constexpr std::size_t kMaxReplyLine = 8192;
constexpr int kMaxReplyLines = 100;
constexpr std::size_t kReadSize = 32 * 1024;

enum class Wait { ready, timedOut, cancelled, failed };

Clock::time_point after(std::int32_t ms) {
  return Clock::now() + std::chrono::milliseconds(std::max<std::int32_t>(1, ms));
}

// Waits until fd is ready for `events` (or in error), the deadline passes or the transfer is
// cancelled.
Wait waitFor(int fd, short events, Clock::time_point deadline, const TransferCancel& cancel) {
  for (;;) {
    if (cancel.cancelled()) return Wait::cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return Wait::timedOut;
    const auto step = std::min<Clock::duration>(deadline - now, kStep);
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(step).count();
    pollfd p{fd, events, 0};
    const int n = poll(&p, 1, static_cast<int>(std::max<std::int64_t>(1, ms)));
    if (n > 0) return Wait::ready;
    if (n < 0 && errno != EINTR) return Wait::failed;
  }
}

// A non-blocking TCP connection to one address into out; false with why (errno, or a
// timeout or cancel in wait).
bool connectOne(const sockaddr* address, socklen_t length, Clock::time_point deadline,
                const TransferCancel& cancel, Wait& wait, int& error, Descriptor& out) {
  Descriptor s(socket(address->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  wait = Wait::failed;
  if (s.get() < 0) {
    error = errno;
    return false;
  }
  if (connect(s.get(), address, length) != 0) {
    if (errno != EINPROGRESS) {
      error = errno;
      return false;
    }
    wait = waitFor(s.get(), POLLOUT, deadline, cancel);
    if (wait != Wait::ready) return false;
    int soError = 0;
    socklen_t size = sizeof soError;
    if (getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &soError, &size) != 0) soError = errno;
    if (soError != 0) {
      wait = Wait::failed;
      error = soError;
      return false;
    }
  }
  wait = Wait::ready;
  out = std::move(s);
  return true;
}

TransferOutcome failedWith(std::string error, const TransferHead& head = {}) {
  TransferOutcome out;
  out.result = TransferResult::failed;
  out.error = std::move(error);
  out.head = head;
  return out;
}

// The outcome of a wait that did not end ready, on the control or the data connection.
TransferOutcome waitOutcome(Wait wait, const TransferHead& head, std::string_view what) {
  if (wait == Wait::cancelled) return endedBy(Ending::cancelled, head);
  if (wait == Wait::timedOut) return endedBy(Ending::silence, head);
  return failedWith(std::string(what), head);
}

// The control connection: commands out, replies in (a multi-line reply read to its last
// line; every line and the number of lines bounded).
class Control {
 public:
  Descriptor fd;
  sockaddr_storage peer{};
  socklen_t peerLength = 0;

  bool send(const std::string& command, std::int32_t timeoutMs, const TransferCancel& cancel,
            Wait& wait) {
    const std::string line = command + "\r\n";
    const Clock::time_point deadline = after(timeoutMs);
    for (std::size_t done = 0; done < line.size();) {
      const ssize_t n = ::send(fd.get(), line.data() + done, line.size() - done, MSG_NOSIGNAL);
      if (n > 0) {
        done += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        wait = Wait::failed;
        return false;
      }
      wait = waitFor(fd.get(), POLLOUT, deadline, cancel);
      if (wait != Wait::ready) return false;
    }
    wait = Wait::ready;
    return true;
  }

  // One reply; its text is every line of it. A wait that did not end ready, or a
  // connection that closed or sent no reply, leaves the control connection unusable.
  std::optional<FtpReply> reply(std::int32_t timeoutMs, const TransferCancel& cancel, Wait& wait,
                                std::string* text = nullptr) {
    std::string lines;
    int count = 0;
    std::string code;  // of a multi-line reply's first line
    Clock::time_point deadline = after(timeoutMs);
    for (;;) {
      const std::size_t end = buffer_.find('\n');
      if (end == std::string::npos) {
        if (buffer_.size() > kMaxReplyLine) break;
        wait = waitFor(fd.get(), POLLIN, deadline, cancel);
        if (wait != Wait::ready) return std::nullopt;
        char chunk[4096];
        const ssize_t n = recv(fd.get(), chunk, sizeof chunk, 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
          break;
        }
        if (n > 0) {
          buffer_.append(chunk, static_cast<std::size_t>(n));
          deadline = after(timeoutMs);
        }
        continue;
      }
      std::string line = buffer_.substr(0, end);
      buffer_.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (++count > kMaxReplyLines) break;
      lines += line;
      lines += '\n';
      const bool coded =
          line.size() >= 3 &&
          std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
      if (code.empty()) {
        if (!coded) break;
        if (line.size() > 3 && line[3] == '-') {
          code = line.substr(0, 3);
          continue;
        }
      } else if (!(coded && line.compare(0, 3, code) == 0 &&
                   (line.size() == 3 || line[3] == ' '))) {
        continue;
      }
      if (text) *text = lines;
      wait = Wait::ready;
      return readFtpReply(lines);
    }
    wait = Wait::failed;
    return std::nullopt;
  }

  // One command and its reply.
  std::optional<FtpReply> command(const std::string& line, std::int32_t timeoutMs,
                                  const TransferCancel& cancel, Wait& wait,
                                  std::string* text = nullptr) {
    if (!send(line, timeoutMs, cancel, wait)) return std::nullopt;
    return reply(timeoutMs, cancel, wait, text);
  }

  // Nothing waiting to be read and the connection not closed: a kept session that is safe
  // to send the next command on.
  bool quiet() const {
    if (!buffer_.empty()) return false;
    pollfd p{fd.get(), POLLIN, 0};
    return poll(&p, 1, 0) == 0;
  }

  // A polite end (QUIT, not waited for) before the close.
  void quit() {
    if (fd.get() >= 0) ::send(fd.get(), "QUIT\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
  }

 private:
  std::string buffer_;
};

struct Session {
  Control control;
  std::string key;  // server, port, user and password it is logged in with
  char type = 0;    // the TYPE in force ('I', 'A'), 0 before any
  Clock::time_point idleSince = Clock::now();
  ~Session() { control.quit(); }
};

// The calling thread's idle session: closed when the thread ends.
thread_local std::unique_ptr<Session> kept;

// A login or a RETR refused: the outcome the core judges it by, else `failed` with error;
// a reply of 400 or more names its code in the outcome's head.
TransferOutcome refusedBy(const FtpReply& reply, TransferHead head, bool afterAcceptedRest,
                          std::int64_t restOffset, std::string error) {
  if (reply.code >= 400) head.status = reply.code;
  if (auto refusal = ftpRefusal(reply, afterAcceptedRest, restOffset, head)) return *refusal;
  TransferOutcome out = failedWith(std::move(error));
  if (reply.code >= 400) out.head = head;
  return out;
}

// A new session: the control connection to the first of the server's addresses that takes
// it, the greeting, USER and PASS. Either the session or the outcome.
std::unique_ptr<Session> openSession(const TransferRequest& request, const WireUrl& url,
                                     const FtpLogin& login, const TransferCancel& cancel,
                                     TransferOutcome& failure) {
  TransferHead head;
  head.ftp = true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(url.port);
  if (getaddrinfo(url.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    failure = failedWith(noSuchHostError(url.host));
    return nullptr;
  }
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> addresses(found, &freeaddrinfo);
  auto session = std::make_unique<Session>();
  const Clock::time_point deadline = after(request.connectTimeoutMs);
  Wait wait = Wait::failed;
  int error = 0;
  for (const addrinfo* a = found; a != nullptr && session->control.fd.get() < 0; a = a->ai_next) {
    if (connectOne(a->ai_addr, a->ai_addrlen, deadline, cancel, wait, error, session->control.fd)) {
      std::memcpy(&session->control.peer, a->ai_addr, a->ai_addrlen);
      session->control.peerLength = a->ai_addrlen;
    }
    if (wait == Wait::cancelled || wait == Wait::timedOut) break;
  }
  if (session->control.fd.get() < 0) {
    if (wait == Wait::cancelled) {
      failure = endedBy(Ending::cancelled);
    } else if (wait == Wait::timedOut) {
      failure = endedBy(Ending::noConnection);
    } else {
      failure = failedWith(cannotConnectError(url.host, url.port,
                                              error == ECONNREFUSED ? "connection refused" : ""));
    }
    return nullptr;
  }
  const std::int32_t timeout = request.receiveTimeoutMs;
  Control& control = session->control;
  auto refused = [&](const std::optional<FtpReply>& reply) {
    if (!reply) {
      failure = waitOutcome(wait, head, "the FTP server closed the connection during the login");
    } else {
      failure = refusedBy(*reply, head, false, 0, "the FTP login failed: " + ftpReplyError(*reply));
    }
    return nullptr;
  };
  std::optional<FtpReply> reply = control.reply(timeout, cancel, wait);
  if (reply && reply->code == 120) reply = control.reply(timeout, cancel, wait);
  if (!reply || reply->code != 220) return refused(reply);
  reply = control.command("USER " + login.user, timeout, cancel, wait);
  if (reply && (reply->code == 331 || reply->code == 332)) {
    reply = control.command("PASS " + login.password, timeout, cancel, wait);
  }
  if (!reply || (reply->code != 230 && reply->code != 202)) return refused(reply);
  session->key = url.host + '\n' + port + '\n' + login.user + '\n' + login.password;
  return session;
}

// How one transfer on a session ended.
struct Exchange {
  TransferOutcome outcome;
  bool keep = false;    // the session is fit for the next transfer
  bool broken = false;  // the control connection failed before the transfer began
};

class Transfer {
 public:
  Transfer(Session& session, const TransferRequest& request, const WireUrl& url,
           const TransferSink& sink, const TransferCancel& cancel)
      : session_(session),
        control_(session.control),
        request_(request),
        url_(url),
        sink_(sink),
        cancel_(cancel),
        timeout_(request.receiveTimeoutMs) {
    head_.ftp = true;
  }

  Exchange run() {
    const std::string path = ftpPath(url_);
    const bool binary = request_.ftpBinary;
    auto [offset, length] = ftpRangeOf(request_);
    const char type = binary ? 'I' : 'A';
    if (session_.type != type) {
      const auto reply = command(binary ? "TYPE I" : "TYPE A");
      if (!reply) return brokenSession();
      if (reply->code != 200) return refused(*reply, false, 0);
      session_.type = type;
    }
    // SIZE is answered in TYPE I only.
    if (binary) {
      const auto size = command("SIZE " + path);
      if (!size) return brokenSession();
      if (const std::int64_t total = ftpSizeOf(*size); total >= 0) head_.totalSize = total;
    }
    std::string text;
    auto passive = command("EPSV", &text);
    if (!passive) return brokenSession();
    std::int32_t port = passive->code == 229 ? passivePort(text) : 0;
    if (port == 0) {
      passive = command("PASV", &text);
      if (!passive) return brokenSession();
      port = passive->code == 227 ? passivePort(text) : 0;
      if (port == 0) {
        Exchange x;
        x.outcome = failedWith("the FTP server named no data port" +
                               (passive->code ? " (" + ftpReplyError(*passive) + ")" : ""));
        x.broken = passive->code == 421 || passive->code == 0;
        return x;
      }
    }
    if (!openData(port)) return dataFailure_;
    if (binary) {
      // Right before the RETR, as a server expects it; REST 0 asks whether it resumes at all.
      const auto rest = command("REST " + std::to_string(offset));
      if (!rest) return brokenSession();
      head_.acceptRanges = restAccepted(*rest);
      if (!head_.acceptRanges) {
        offset = 0;  // the whole file, from its first byte
        length = -1;
      }
    }
    settleFtpHead(head_, offset, length);
    const Clock::time_point asked = Clock::now();
    const auto retr = command("RETR " + path);
    retrTook_ = Clock::now() - asked;
    if (!retr) return brokenSession();
    if (retr->code != 125 && retr->code != 150) {
      data_.reset();
      head_.partial = false;
      return refused(*retr, head_.acceptRanges, offset);
    }
    if (sink_.onHead && !sink_.onHead(head_)) return stopped(endedBy(Ending::abandoned, head_));
    return body(binary, length);
  }

 private:
  std::optional<FtpReply> command(const std::string& line, std::string* text = nullptr) {
    return control_.command(line, timeout_, cancel_, wait_, text);
  }

  // A command that got no reply: the session is gone (a kept one the server has ended may be
  // replaced by a new one).
  Exchange brokenSession() {
    Exchange x;
    x.outcome = waitOutcome(wait_, head_, "the FTP server closed the connection");
    x.broken = wait_ != Wait::cancelled;
    return x;
  }

  Exchange refused(const FtpReply& reply, bool afterAcceptedRest, std::int64_t offset) {
    Exchange x;
    x.outcome = refusedBy(reply, head_, afterAcceptedRest, offset, ftpReplyError(reply));
    // A refusal of this one command leaves the session logged in; a 421 ends it.
    x.keep = reply.code >= 400 && reply.code != 421;
    x.broken = reply.code == 421;
    return x;
  }

  bool openData(std::int32_t port) {
    sockaddr_storage address = control_.peer;
    if (address.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
    }
    Wait wait = Wait::failed;
    int error = 0;
    if (connectOne(reinterpret_cast<const sockaddr*>(&address), control_.peerLength,
                   after(request_.connectTimeoutMs), cancel_, wait, error, data_)) {
      return true;
    }
    if (wait == Wait::cancelled) {
      dataFailure_.outcome = endedBy(Ending::cancelled, head_);
    } else {
      dataFailure_.outcome =
          failedWith("the FTP data connection: " +
                     (wait == Wait::timedOut
                          ? std::string("no connection within the connect timeout")
                          : cannotConnectError(url_.host, port,
                                               error == ECONNREFUSED ? "connection refused" : "")));
      if (wait == Wait::timedOut) dataFailure_.outcome.result = TransferResult::timedOut;
    }
    return false;
  }

  // The data connection closed before the server was done: its end reply (426, or 226 when
  // everything had been sent) leaves the session fit for the next range.
  Exchange stopped(TransferOutcome outcome) {
    data_.reset();
    Exchange x;
    const Clock::duration wait =
        std::clamp<Clock::duration>(4 * retrTook_, kEndReplyWaitLeast, kEndReplyWaitMost);
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::min<Clock::duration>(std::chrono::milliseconds(std::max(1, timeout_)), wait));
    if (outcome.result != TransferResult::cancelled) {
      Wait wait = Wait::failed;
      const auto end = control_.reply(static_cast<std::int32_t>(left.count()), cancel_, wait);
      x.keep = end && end->code != 421 && end->code >= 200;
    }
    outcome.received = received_;
    x.outcome = std::move(outcome);
    return x;
  }

  // Hands bytes over in blocks of the sink's size, at most up to the length asked for; false
  // once the sink said stop or the length is in.
  bool deliver(const char* data, std::size_t n, std::int64_t length) {
    if (length >= 0) n = static_cast<std::size_t>(std::min<std::int64_t>(n, length - received_));
    const std::size_t block = sinkBlockSize(request_);
    for (std::size_t done = 0; done < n;) {
      if (cancel_.cancelled()) return false;
      const std::size_t take = std::min(block, n - done);
      received_ += static_cast<std::int64_t>(take);
      if (sink_.onData && !sink_.onData(data + done, take)) {
        abandoned_ = true;
        return false;
      }
      done += take;
    }
    return length < 0 || received_ < length;
  }

  Exchange body(bool binary, std::int64_t length) {
    char buffer[kReadSize];
    std::string text;  // TYPE A: the bytes with CR LF made LF
    bool heldCr = false;
    Clock::time_point deadline = after(timeout_);
    for (;;) {
      const Wait wait = waitFor(data_.get(), POLLIN, deadline, cancel_);
      if (wait != Wait::ready) {
        TransferOutcome out = waitOutcome(wait, head_, "the FTP data connection failed");
        out.received = received_;
        Exchange x;
        x.outcome = std::move(out);
        return x;
      }
      const ssize_t n = recv(data_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        if (heldCr) deliver("\r", 1, length);
        return finished(n == 0);
      }
      deadline = after(timeout_);
      bool goOn = true;
      if (binary) {
        goOn = deliver(buffer, static_cast<std::size_t>(n), length);
      } else {
        text.clear();
        for (ssize_t i = 0; i < n; ++i) {
          const char c = buffer[i];
          if (heldCr && c != '\n') text += '\r';
          heldCr = c == '\r';
          if (!heldCr) text += c;
        }
        goOn = deliver(text.data(), text.size(), length);
      }
      if (!goOn) {
        if (cancel_.cancelled()) {
          TransferOutcome out = endedBy(Ending::cancelled, head_);
          out.received = received_;
          Exchange x;
          x.outcome = std::move(out);
          return x;
        }
        if (abandoned_) return stopped(endedBy(Ending::abandoned, head_));
        TransferOutcome complete;
        complete.result = TransferResult::complete;
        complete.head = head_;
        return stopped(std::move(complete));
      }
    }
  }

  // The server closed the data connection: its reply says whether it sent the whole file.
  Exchange finished(bool cleanEnd) {
    data_.reset();
    Exchange x;
    const auto end = control_.reply(timeout_, cancel_, wait_);
    if (!end) {
      x.outcome = waitOutcome(wait_, head_, "the answer was cut");
    } else if (end->code >= 400) {
      TransferHead head = head_;
      head.status = end->code;
      x.outcome = failedWith(ftpReplyError(*end), head);
      x.keep = end->code != 421;
    } else if (!cleanEnd || (head_.bodyLength >= 0 && received_ < head_.bodyLength)) {
      x.outcome = endedBy(Ending::cutBody, head_);
      x.keep = end->code >= 200;
    } else {
      x.outcome.result = TransferResult::complete;
      x.outcome.head = head_;
      x.keep = end->code >= 200;
    }
    x.outcome.received = received_;
    return x;
  }

  Session& session_;
  Control& control_;
  const TransferRequest& request_;
  const WireUrl& url_;
  const TransferSink& sink_;
  const TransferCancel& cancel_;
  const std::int32_t timeout_;
  TransferHead head_;
  Descriptor data_;
  Exchange dataFailure_;
  Wait wait_ = Wait::ready;
  std::int64_t received_ = 0;
  bool abandoned_ = false;
  Clock::duration retrTook_{};
};

}  // namespace

TransferOutcome fetchFtp(const TransferRequest& request, const WireUrl& url,
                         const TransferSink& sink, const TransferCancel& cancel) {
  const FtpLogin login = ftpLogin(request, url);
  const std::string key =
      url.host + '\n' + std::to_string(url.port) + '\n' + login.user + '\n' + login.password;
  std::unique_ptr<Session> session = std::move(kept);
  if (session && (session->key != key || Clock::now() - session->idleSince > kKeptIdle ||
                  !session->control.quiet())) {
    session.reset();
  }
  for (;;) {
    const bool reused = session != nullptr;
    if (!session) {
      TransferOutcome failure;
      session = openSession(request, url, login, cancel, failure);
      if (!session) return failure;
    }
    Exchange x = Transfer(*session, request, url, sink, cancel).run();
    // A kept session that the server had ended in the meantime: once more on a new one.
    if (reused && x.broken && !cancel.cancelled()) {
      session.reset();
      continue;
    }
    if (x.keep && !cancel.cancelled()) {
      session->idleSince = Clock::now();
      kept = std::move(session);
    }
    return x.outcome;
  }
}

}  // namespace zemvo::platform::ftp_linux
