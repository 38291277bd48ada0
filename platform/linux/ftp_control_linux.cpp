#include "platform/linux/ftp_control_linux.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace zemvo::platform::ftp_linux {
namespace {

using namespace transfer_detail;

// No reply line is longer, and no multi-line reply has more lines, from a server that is
// fit to talk to (a greeting with a banner, a HELP, are the long ones).
constexpr std::size_t kMaxReplyLine = 8192;
constexpr int kMaxReplyLines = 100;

bool isCode(std::string_view line) {
  return line.size() >= 3 &&
         std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

bool Control::send(const std::string& command, std::int32_t timeoutMs, const TransferCancel& cancel,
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

std::optional<FtpReply> Control::reply(std::int32_t timeoutMs, const TransferCancel& cancel,
                                       Wait& wait, std::string* text) {
  std::string lines;
  int count = 0;
  std::string code;  // of a multi-line reply's first line ("NNN-")
  // The whole reply within the timeout: a server that sends a byte now and then is never
  // silent, and would otherwise hold the transfer for as long as it likes.
  const Clock::time_point deadline = after(timeoutMs);
  for (;;) {
    const std::size_t end = buffer_.find('\n');
    if (end == std::string::npos) {
      if (buffer_.size() > kMaxReplyLine) break;
      wait = waitFor(fd.get(), POLLIN, deadline, cancel);
      if (wait != Wait::ready) return std::nullopt;
      char chunk[4096];
      const ssize_t n = recv(fd.get(), chunk, sizeof chunk, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
      if (n > 0) buffer_.append(chunk, static_cast<std::size_t>(n));
      continue;
    }
    if (end > kMaxReplyLine || ++count > kMaxReplyLines) break;
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines += line;
    lines += '\n';
    if (code.empty()) {
      if (!isCode(line)) break;  // no FTP reply
      if (line.size() > 3 && line[3] == '-') {
        code = line.substr(0, 3);
        continue;
      }
    } else if (!(isCode(line) && line.compare(0, 3, code) == 0 &&
                 (line.size() == 3 || line[3] == ' '))) {
      continue;  // a line inside a multi-line reply
    }
    if (text) *text = lines;
    wait = Wait::ready;
    return readFtpReply(lines);
  }
  wait = Wait::failed;
  return std::nullopt;
}

std::optional<FtpReply> Control::command(const std::string& line, std::int32_t timeoutMs,
                                         const TransferCancel& cancel, Wait& wait,
                                         std::string* text) {
  if (!send(line, timeoutMs, cancel, wait)) return std::nullopt;
  return reply(timeoutMs, cancel, wait, text);
}

bool Control::quiet() const {
  if (!buffer_.empty() || fd.get() < 0) return false;
  pollfd p{fd.get(), POLLIN, 0};
  return poll(&p, 1, 0) == 0;
}

void Control::quit() {
  if (fd.get() >= 0) ::send(fd.get(), "QUIT\r\n", 6, MSG_NOSIGNAL | MSG_DONTWAIT);
}

bool settleOwedReplies(Session& session, std::int32_t timeoutMs, const TransferCancel& cancel) {
  for (; session.owedReplies > 0; --session.owedReplies) {
    Wait wait = Wait::failed;
    const auto end = session.control.reply(timeoutMs, cancel, wait);
    if (!end || end->code < 200 || end->code == 421) return false;
  }
  return session.control.quiet();
}

std::string sessionKey(const WireUrl& url, const FtpLogin& login) {
  return url.host + '\n' + std::to_string(url.port) + '\n' + login.user + '\n' + login.password;
}

TransferOutcome failedWith(std::string error, const TransferHead& head) {
  TransferOutcome out;
  out.result = TransferResult::failed;
  out.error = std::move(error);
  out.head = head;
  return out;
}

TransferOutcome waitOutcome(Wait wait, const TransferHead& head, std::string_view what) {
  if (wait == Wait::cancelled) return endedBy(Ending::cancelled, head);
  if (wait == Wait::timedOut) return endedBy(Ending::silence, head);
  return failedWith(std::string(what), head);
}

TransferOutcome refusedBy(const FtpReply& reply, TransferHead head, bool afterAcceptedRest,
                          std::int64_t restOffset, std::string error) {
  if (reply.code >= 400) head.status = reply.code;
  if (auto refusal = ftpRefusal(reply, afterAcceptedRest, restOffset, head)) return *refusal;
  TransferOutcome out = failedWith(std::move(error));
  if (reply.code >= 400) out.head = head;
  return out;
}

std::unique_ptr<Session> openSession(const TransferRequest& request, const WireUrl& url,
                                     const FtpLogin& login, const TransferCancel& cancel,
                                     TransferOutcome& failure) {
  TransferHead head;
  head.ftp = true;
  Connection c = connectToHost(url.host, url.port, after(request.connectTimeoutMs), cancel);
  if (c.wait != Wait::ready) {
    if (c.unresolved) {
      failure = failedWith(noSuchHostError(url.host));
    } else if (c.wait == Wait::cancelled) {
      failure = endedBy(Ending::cancelled);
    } else if (c.wait == Wait::timedOut) {
      failure = endedBy(Ending::noConnection);
    } else {
      failure = failedWith(cannotConnectError(url.host, url.port,
                                              c.error == ECONNREFUSED ? "connection refused" : ""));
    }
    return nullptr;
  }
  auto session = std::make_unique<Session>();
  Control& control = session->control;
  control.fd = std::move(c.fd);
  control.peer = c.peer;
  control.peerLength = c.peerLength;
  const std::int32_t timeout = request.receiveTimeoutMs;
  Wait wait = Wait::failed;
  auto refused = [&](const std::optional<FtpReply>& reply) {
    if (!reply) {
      failure = waitOutcome(wait, head, "the FTP server closed the connection during the login");
    } else {
      failure = refusedBy(*reply, head, false, 0, "the FTP login failed: " + ftpReplyError(*reply));
    }
    return nullptr;
  };
  std::optional<FtpReply> reply = control.reply(timeout, cancel, wait);
  if (reply && reply->code == 120) reply = control.reply(timeout, cancel, wait);  // "ready soon"
  if (!reply || reply->code != 220) return refused(reply);
  reply = control.command("USER " + login.user, timeout, cancel, wait);
  if (reply && reply->code == 331) {
    reply = control.command("PASS " + login.password, timeout, cancel, wait);
  }
  if (!reply || (reply->code != 230 && reply->code != 202)) return refused(reply);
  session->key = sessionKey(url, login);
  return session;
}

}  // namespace zemvo::platform::ftp_linux
