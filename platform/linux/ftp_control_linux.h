// The control connection of the Linux FTP transfer: commands out, replies in, and the login
// that opens a session. Every read is bounded (a reply line, the lines of a multi-line reply,
// the silence before a reply: the request's receive timeout), every wait sees the cancel.
//
// Threads: a session belongs to one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/linux/ftp_socket_linux.h"
#include "platform/transfer.h"
#include "platform/transfer_internal.h"

namespace zemvo::platform::ftp_linux {

class Control {
 public:
  Descriptor fd;
  sockaddr_storage peer{};  // the server's address, where data connections go too
  socklen_t peerLength = 0;

  // Sends "command\r\n"; false with why in wait.
  bool send(const std::string& command, std::int32_t timeoutMs, const TransferCancel& cancel,
            Wait& wait);
  // One reply, read to its last line (text: every line of it). A reply not whole within
  // timeoutMs, a connection that closed, or one that is no FTP reply gives nothing, and
  // leaves the connection unusable.
  std::optional<transfer_detail::FtpReply> reply(std::int32_t timeoutMs,
                                                 const TransferCancel& cancel, Wait& wait,
                                                 std::string* text = nullptr);
  // One command and its reply.
  std::optional<transfer_detail::FtpReply> command(const std::string& line, std::int32_t timeoutMs,
                                                   const TransferCancel& cancel, Wait& wait,
                                                   std::string* text = nullptr);
  // Nothing waiting to be read and the connection not closed: fit for the next command.
  bool quiet() const;
  // A QUIT, not waited for (the connection is closed right after).
  void quit();

 private:
  std::string buffer_;  // bytes received past the last reply read
};

// A logged-in session: its control connection and what it was logged in with.
struct Session {
  Control control;
  std::string key;      // server, port, user and password
  char type = 0;        // the TYPE in force ('I', 'A'), 0 before any
  int owedReplies = 0;  // end replies of stopped transfers not read yet
  Clock::time_point idleSince = Clock::now();
  Session() = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { control.quit(); }
};

// Reads the end replies a session is owed; true when each came within timeoutMs and leaves
// the session logged in (below 400, or a refusal of that transfer other than a 421), and
// nothing more is waiting: the session is fit for its next command.
bool settleOwedReplies(Session& session, std::int32_t timeoutMs, const TransferCancel& cancel);

// What a session is keyed by: one server and one login.
std::string sessionKey(const transfer_detail::WireUrl& url, const transfer_detail::FtpLogin& login);

// A new session: the control connection (the connect timeout bounds it), the greeting, USER
// and PASS. Either the session, or the outcome that ends the transfer in failure.
std::unique_ptr<Session> openSession(const TransferRequest& request,
                                     const transfer_detail::WireUrl& url,
                                     const transfer_detail::FtpLogin& login,
                                     const TransferCancel& cancel, TransferOutcome& failure);

// ---- The outcomes both connections give ----

TransferOutcome failedWith(std::string error, const TransferHead& head = {});
// A wait that did not end ready: cancelled, timed out, else failed with what.
TransferOutcome waitOutcome(Wait wait, const TransferHead& head, std::string_view what);
// A reply refusing a login, a TYPE or a RETR: the core's judgement (a connection too many, a
// restart refused), else failed with error; a reply of 400 or more names its code in the head.
TransferOutcome refusedBy(const transfer_detail::FtpReply& reply, TransferHead head,
                          bool afterAcceptedRest, std::int64_t restOffset, std::string error);

}  // namespace zemvo::platform::ftp_linux
