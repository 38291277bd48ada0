// The parts of the Windows transfer (platform/transfer.h) and what they share. Three files:
// transfer_windows.cpp, the caller-side pump (fetchRange: the job, the transfer thread, the
// cancel, the timers, the sink) and the thread's steps below; transfer_http_windows.cpp, one
// HTTP exchange with its redirects; transfer_ftp_windows.cpp, one FTP exchange with its data
// connection. Only these three files include this header.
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

#include "platform/transfer.h"
#include "platform/transfer_internal.h"
#include "platform/windows/bound_function.h"

namespace zemvo::platform::wininet_transfer {

using Clock = std::chrono::steady_clock;
using transfer_detail::WireUrl;

inline BoundFunction<decltype(&::InternetConnectA)> connectInternet{"wininet.dll",
                                                                    "InternetConnectA"};
inline BoundFunction<decltype(&::InternetCloseHandle)> closeInternetHandle{"wininet.dll",
                                                                           "InternetCloseHandle"};
inline BoundFunction<decltype(&::InternetSetOptionA)> setInternetOption{"wininet.dll",
                                                                        "InternetSetOptionA"};

inline constexpr DWORD kReadSize = 64 * 1024;
inline constexpr std::size_t kQueuedBlocks = 4;  // read ahead of the sink, at most

enum class Phase { connecting, receiving };

// How an exchange ended, as the outcome will say it: the transfer thread's own until it
// hands it over to the job at its end.
struct ExchangeEnd {
  TransferResult result = TransferResult::failed;
  std::string error;
  bool tooManyConnections = false;
  bool restartRefused = false;
  bool secureFailed = false;
};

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
  ExchangeEnd end;  // once finished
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

  void publishHead(const TransferHead& head);
  // Queues one block for the sink, waiting while the queue is full; false once stopped.
  bool publish(std::string block);
  // A refusal's reply code, for the outcome only (the sink sees no head of a failure).
  void publishFailureHead(const TransferHead& head);

  // The request's connect, send and receive timeouts on handle.
  void setTimeouts(HINTERNET handle) const;
  // The context of the handles this transfer opens: its job, for the status callback.
  DWORD_PTR context() const { return reinterpret_cast<DWORD_PTR>(&job_); }

 private:
  Job& job_;
};

TransferResult resultOfError(DWORD code);
// "a read: the answer was cut (WinINet error N)": what failed, in the shared table's words.
std::string errorText(const char* what, DWORD code);

// One read of a body, at most `want` bytes into buffer, made between enter and leave.
struct BodyRead {
  std::int64_t got = 0;  // 0 at the end of the body; -1 when the read failed
  TransferResult failure = TransferResult::failed;
  std::string error;
};
using ReadOnce = std::function<BodyRead(char* buffer, DWORD want)>;
// Reads a body to its end (or `limit` bytes, when not -1) and hands it over; complete when
// every byte the head promised (`expected`, when not -1) arrived.
void readBody(TransferSteps& steps, std::int64_t expected, std::int64_t limit,
              const ReadOnce& readOnce, ExchangeEnd& end);

// The HTTP exchange: the request on `internet`, its redirects, the head and the body.
void runHttp(TransferSteps& steps, HINTERNET internet, WireUrl url, ExchangeEnd& end);
// The FTP exchange: the login on `internet`, the commands, the data connection.
void runFtp(TransferSteps& steps, HINTERNET internet, const WireUrl& url, ExchangeEnd& end);

}  // namespace zemvo::platform::wininet_transfer
