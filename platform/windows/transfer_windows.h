// The parts of the Windows transfer (platform/transfer.h) and what they share. Three files:
// transfer_windows.cpp, the caller-side pump (fetchRange: the job, the transfer thread, the
// cancel, the timers, the sink) and the thread's steps below; transfer_http_windows.cpp, one
// HTTP exchange with its redirects; transfer_ftp_windows.cpp, one FTP exchange with its data
// connection. Only these three files include this header, and the transfer test (its words).
//
// Threads: a Job is shared by the caller's thread and the transfer thread, everything in it
// below `mutex` under that mutex. TransferSteps and the exchanges run on the transfer thread
// alone, which alone opens, uses and closes the transfer's handles.
#pragma once

#include <windows.h>
#include <wininet.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>

#include "platform/transfer.h"
#include "platform/transfer_internal.h"
#include "platform/windows/wininet_functions.h"

namespace zemvo::platform::wininet_transfer {

using Clock = std::chrono::steady_clock;
using transfer_detail::WireUrl;

inline constexpr DWORD kReadSize = 64 * 1024;
inline constexpr std::size_t kQueuedBlocks = 4;  // read ahead of the sink, at most

enum class Phase { connecting, receiving };

// What the two threads of one transfer share; everything below `mutex` is guarded by it.
struct Job {
  Job(const TransferRequest& r, WireUrl u) : request(r), url(std::move(u)) {}

  const TransferRequest request;  // the transfer thread's own copies
  const WireUrl url;              // an http, https or ftp address with a server name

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
  TransferOutcome end;  // once finished; its head counts when none was published
};

// The transfer thread's side of its job: each blocking call between enter and leave, so
// that the caller's thread can time it, and the head and the body handed over.
class TransferSteps {
 public:
  explicit TransferSteps(Job& job) : job_(job) {}

  const TransferRequest& request() const { return job_.request; }
  // Marks the start of a blocking call; false when the transfer was stopped.
  bool enter(Phase phase);
  // Marks its end; false when the transfer was stopped meanwhile.
  bool leave();

  // The head for the sink, before the body; a failure's head (a refusal's reply code) is
  // the outcome's only.
  void publishHead(const TransferHead& head);
  // Queues one block for the sink, waiting while the queue is full; false once stopped.
  bool publish(std::string block);

  // The request's connect, send and receive timeouts on handle.
  void setTimeouts(HINTERNET handle) const;
  // The context of the handles this transfer opens: its job, for the status callback.
  DWORD_PTR context() const { return reinterpret_cast<DWORD_PTR>(&job_); }

 private:
  Job& job_;
};

// timedOut for WinINet's and the socket's timeout, else failed.
TransferResult resultOfError(DWORD code);
// The error of a step (`what`: "the request", "a read", "the FTP login", ...) of a transfer
// to url's server, ending in "(WinINet error N)". A connection that could not be made is named
// as such, whatever the step was, in the core's words ("no such host: NAME", "cannot connect
// to NAME port N[: WORDS]"); a step that ran and failed: "WHAT timed out", "WHAT: WORDS", else
// "WHAT failed"; serverReply (the FTP server's last reply, when it gave one) after a colon.
std::string errorText(const std::string& what, DWORD code, const WireUrl& url,
                      const std::string& serverReply = {});

// One read of a body, at most `want` bytes into buffer, made between enter and leave.
struct BodyRead {
  std::int64_t got = 0;  // 0 at the end of the body; -1 when the read failed
  TransferResult failure = TransferResult::failed;
  std::string error;
};
using ReadOnce = std::function<BodyRead(char* buffer, DWORD want)>;
// Reads a body to its end (or `limit` bytes, when not -1) and hands it over; complete when
// every byte the head promised (`expected`, when not -1) arrived. The outcome carries no
// head: the sink has it.
TransferOutcome readBody(TransferSteps& steps, std::int64_t expected, std::int64_t limit,
                         const ReadOnce& readOnce);

// Each stops at once, with whatever outcome, when the transfer is stopped: the caller's side
// has its own outcome then.
// An http or https transfer on `internet`: the core's redirect walk, one request per hop,
// and the final answer's head and body.
TransferOutcome runHttp(TransferSteps& steps, HINTERNET internet, const WireUrl& url);
// An ftp transfer on `internet`: the login, the commands, the data connection.
TransferOutcome runFtp(TransferSteps& steps, HINTERNET internet, const WireUrl& url);

}  // namespace zemvo::platform::wininet_transfer
