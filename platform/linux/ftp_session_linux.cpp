// The calling thread's kept FTP session. libcurl ends an FTP session whenever a transfer
// stops before the file's end (its RETR streams on past the range, and libcurl cannot tell
// what the session's next reply will be), so every range cost a connection and a login,
// about eight round trips. Here the session stays logged in for the thread's next range
// (ftp_transfer_linux.h ends each transfer so that it can).
#include "platform/linux/ftp_session_linux.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "platform/linux/ftp_control_linux.h"
#include "platform/linux/ftp_transfer_linux.h"

namespace zemvo::platform::ftp_linux {
namespace {

using namespace transfer_detail;

// A kept session idle longer than this is not used again (servers end idle sessions, and one
// that ended it without a word would cost a receive timeout to find out).
constexpr auto kKeptIdle = std::chrono::seconds(20);
// The longest wait for a kept session's owed end reply (within the receive timeout): a server
// that sends none costs this once, then a new login.
constexpr std::int32_t kOwedReplyWaitMs = 5000;

// The calling thread's idle session: closed when the thread ends.
thread_local std::unique_ptr<Session> kept;

}  // namespace

TransferOutcome fetchFtp(const TransferRequest& request, const WireUrl& url,
                         const TransferSink& sink, const TransferCancel& cancel) {
  const FtpLogin login = ftpLogin(request, url);
  if (auto refused = ftpLineBreakRefusal(ftpPath(url), login)) return *refused;
  const std::string key = sessionKey(url, login);
  std::unique_ptr<Session> session = std::move(kept);
  if (session && (session->key != key || Clock::now() - session->idleSince > kKeptIdle ||
                  !settleOwedReplies(*session, std::min(request.receiveTimeoutMs, kOwedReplyWaitMs),
                                     cancel))) {
    session.reset();
  }
  for (;;) {
    const bool reused = session != nullptr;
    if (!session) {
      TransferOutcome failure;
      session = openSession(request, url, login, cancel, failure);
      if (!session) return failure;
    }
    Exchange x = transferOn(*session, request, url, sink, cancel);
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
