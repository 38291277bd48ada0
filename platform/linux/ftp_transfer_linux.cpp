#include "platform/linux/ftp_transfer_linux.h"

#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "platform/ftp_passive.h"

namespace zemvo::platform::ftp_linux {
namespace {

using namespace transfer_detail;

constexpr std::size_t kReadSize = 32 * 1024;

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
    if (binary) {  // SIZE is answered in TYPE I only
      const auto size = command("SIZE " + path);
      if (!size) return brokenSession();
      if (const std::int64_t total = ftpSizeOf(*size); total >= 0) head_.totalSize = total;
    }
    std::int32_t port = 0;
    if (auto x = passivePortOrFailure(port)) return *std::move(x);
    if (!openData(port)) return std::move(dataFailure_);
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
    const auto retr = command("RETR " + path);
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

  // EPSV, else PASV: the port the server listens on for this transfer (the address a PASV
  // reply names is not used: the data connection goes where the control connection goes).
  std::optional<Exchange> passivePortOrFailure(std::int32_t& port) {
    std::string text;
    auto passive = command("EPSV", &text);
    if (!passive) return brokenSession();
    port = passive->code == 229 ? passivePort(text) : 0;
    if (port != 0) return std::nullopt;
    passive = command("PASV", &text);
    if (!passive) return brokenSession();
    port = passive->code == 227 ? passivePort(text) : 0;
    if (port != 0) return std::nullopt;
    Exchange x;
    x.outcome = failedWith("the FTP server named no data port" +
                           (passive->code ? " (" + ftpReplyError(*passive) + ")" : ""));
    x.broken = passive->code == 421 || passive->code == 0;
    return x;
  }

  bool openData(std::int32_t port) {
    sockaddr_storage address = control_.peer;
    if (address.ss_family == AF_INET6) {
      reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(static_cast<uint16_t>(port));
    } else {
      reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(static_cast<uint16_t>(port));
    }
    Connection c =
        connectToAddress(address, control_.peerLength, after(request_.connectTimeoutMs), cancel_);
    if (c.wait == Wait::ready) {
      data_ = std::move(c.fd);
      return true;
    }
    if (c.wait == Wait::cancelled) {
      dataFailure_.outcome = endedBy(Ending::cancelled, head_);
    } else if (c.wait == Wait::timedOut) {
      dataFailure_.outcome =
          failedWith("the FTP data connection: no connection within the connect timeout");
      dataFailure_.outcome.result = TransferResult::timedOut;
    } else {
      dataFailure_.outcome = failedWith(
          "the FTP data connection: " +
          cannotConnectError(url_.host, port, c.error == ECONNREFUSED ? "connection refused" : ""));
    }
    return false;
  }

  // The data connection closed before the server was done. Its end reply (426, or 226 when
  // everything had been sent) is owed: the session's next use reads it first, so the range
  // ends now rather than a round trip later, and a server slow to reply costs no new login.
  Exchange stopped(TransferOutcome outcome) {
    data_.reset();
    Exchange x;
    if (outcome.result != TransferResult::cancelled) {
      x.keep = true;
      ++session_.owedReplies;
    }
    outcome.received = received_;
    x.outcome = std::move(outcome);
    return x;
  }

  // Hands bytes over in blocks of the sink's size, at most up to the length asked for; false
  // once the sink said stop, the transfer was cancelled or the length is in.
  bool deliver(const char* data, std::size_t n, std::int64_t length) {
    if (length >= 0) n = static_cast<std::size_t>(std::min<std::int64_t>(n, length - received_));
    const Handed handed = handToSink(sink_, cancel_, sinkBlockSize(request_), data, n, received_);
    abandoned_ = handed == Handed::refused;
    return handed == Handed::all && (length < 0 || received_ < length);
  }

  Exchange ended(TransferOutcome outcome) {
    outcome.received = received_;
    Exchange x;
    x.outcome = std::move(outcome);
    return x;
  }

  Exchange body(bool binary, std::int64_t length) {
    char buffer[kReadSize];
    std::string text;  // TYPE A: the bytes with CR LF made LF
    bool heldCr = false;
    Clock::time_point deadline = after(timeout_);
    for (;;) {
      const Wait wait = waitFor(data_.get(), POLLIN, deadline, cancel_);
      if (wait != Wait::ready) {
        return ended(waitOutcome(wait, head_, "the FTP data connection failed"));
      }
      const ssize_t n = recv(data_.get(), buffer, sizeof buffer, 0);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n <= 0) {
        if (heldCr && !deliver("\r", 1, length) && (cancel_.cancelled() || abandoned_)) {
          return ended(endedBy(cancel_.cancelled() ? Ending::cancelled : Ending::abandoned, head_));
        }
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
      if (goOn) continue;
      if (cancel_.cancelled()) return ended(endedBy(Ending::cancelled, head_));
      if (abandoned_) return stopped(endedBy(Ending::abandoned, head_));
      TransferOutcome complete;
      complete.result = TransferResult::complete;
      complete.head = head_;
      return stopped(std::move(complete));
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
};

}  // namespace

Exchange transferOn(Session& session, const TransferRequest& request, const WireUrl& url,
                    const TransferSink& sink, const TransferCancel& cancel) {
  return Transfer(session, request, url, sink, cancel).run();
}

}  // namespace zemvo::platform::ftp_linux
