#include "tests/downloader/scripted_transport.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace zemvo::testing {

using platform::TransferOutcome;
using platform::TransferResult;

ScriptedServer::ScriptedServer(std::string bytes) : content(std::move(bytes)) {}

downloader::FetchRange ScriptedServer::transport() {
  // The function holds a bare pointer to this server, which must outlive every transfer using it.
  return [this](const platform::TransferRequest& request, const platform::TransferSink& sink,
                const platform::TransferCancel& cancel) { return serve(request, sink, cancel); };
}

std::vector<LoggedRequest> ScriptedServer::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::int64_t ScriptedServer::bytesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::int64_t sum = 0;
  for (const LoggedRequest& entry : log_) sum += entry.sent;
  return sum;
}

bool ScriptedServer::waitForStalls(int count) {
  std::unique_lock<std::mutex> lock(mutex_);
  // Counts the transfers stalled at this moment, since each leaves the count when it goes on.
  // False after a minute without enough of them.
  return changed_.wait_for(lock, std::chrono::minutes(1), [&] { return stalled_ >= count; });
}

void ScriptedServer::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The flag stays set, so later stalls on it pass at once.
  released_ = true;
  changed_.notify_all();
}

void ScriptedServer::releaseRefusals() {
  std::lock_guard<std::mutex> lock(mutex_);
  refusalsReleased_ = true;
  changed_.notify_all();
}

int ScriptedServer::stalled() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stalled_;
}

int ScriptedServer::refusalsReturned() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return refusalsReturned_;
}

int ScriptedServer::turnedAway() const {
  std::lock_guard<std::mutex> lock(mutex_);
  int count = 0;
  for (const LoggedRequest& entry : log_) count += entry.turnedAway ? 1 : 0;
  return count;
}

// Waits for the flag or, unless deaf, for cancellation. The flag comes by reference because it
// must be read afresh under the mutex after each wait. The result tells whether to go on: a deaf
// stall sits out a cancellation but still returns false once released.
bool ScriptedServer::stall(const platform::TransferCancel& cancel, bool deaf,
                           const bool& released) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++stalled_;
  changed_.notify_all();
  // The cancel token has no way to wake us: look at it often, as a transport would.
  while ((deaf || !cancel.cancelled()) && !released) {
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  --stalled_;
  return !cancel.cancelled();
}

bool ScriptedServer::stallUntil(const platform::TransferCancel& cancel, int requests) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++stalled_;
  changed_.notify_all();
  while (!cancel.cancelled() && static_cast<int>(log_.size()) < requests) {
    changed_.wait_for(lock, std::chrono::milliseconds(5));
  }
  --stalled_;
  changed_.notify_all();
  return !cancel.cancelled();
}

TransferOutcome ScriptedServer::serve(const platform::TransferRequest& request,
                                      const platform::TransferSink& sink,
                                      const platform::TransferCancel& cancel) {
  std::size_t index = 0;
  int n = 0;
  bool full = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    n = static_cast<int>(log_.size());
    full = connectionLimit >= 0 && underWay_ >= connectionLimit;
    log_.push_back({request.offset, request.length, 0, full, request.referer, request.userAgent,
                    request.ftpBinary});
    index = log_.size() - 1;
    if (!full) ++underWay_;
  }
  TransferOutcome outcome;
  if (full) {
    if (holdRefusals) stall(cancel, false, refusalsReleased_);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++refusalsReturned_;
    }
    outcome.head.ftp = ftp;
    outcome.head.status = ftp ? 421 : limitStatus;
    outcome.result = ftp ? TransferResult::failed : TransferResult::httpError;
    outcome.tooManyConnections = ftp;
    outcome.error = ftp ? "421 There are too many connections from your internet address." : "";
    return outcome;
  }
  // Counted out when this transfer ends, however it ends.
  struct Leave {
    ScriptedServer& server;
    ~Leave() {
      std::lock_guard<std::mutex> lock(server.mutex_);
      --server.underWay_;
    }
  } leave{*this};
  const Fault fault = script ? script(request, n) : Fault{};
  if (!fault.refused.empty()) {
    outcome.result = TransferResult::refused;
    outcome.error = fault.refused;
    return outcome;
  }
  if (fault.restartRefused && ftp && request.offset > 0) {
    outcome.head.ftp = true;
    outcome.head.status = 451;
    outcome.result = TransferResult::failed;
    outcome.restartRefused = true;
    outcome.error = "451 Restart not permitted";
    return outcome;
  }
  if (fault.stallBeforeHead && !stall(cancel, fault.deaf, released_)) {
    outcome.result = TransferResult::cancelled;
    return outcome;
  }
  if (fault.timeOut) {
    outcome.result = TransferResult::timedOut;
    outcome.error = "receive timeout";
    return outcome;
  }
  const std::int64_t size = static_cast<std::int64_t>(content.size());
  platform::TransferHead& head = outcome.head;
  if (fault.status != 0) {
    head.status = fault.status;
    head.retryAfterSeconds = fault.retryAfterSeconds;
    outcome.result = TransferResult::httpError;
    return outcome;
  }
  const bool ranged =
      (request.offset != 0 || request.length >= 0) && acceptRanges && !fault.ignoreRange;
  std::int64_t first = 0;
  std::int64_t end = size;
  if (ranged) {
    first = std::min(request.offset + fault.shiftRange, size);
    end = request.length < 0 ? size : std::min(size, request.offset + request.length);
    end = std::min(size, end + fault.shiftRange);
    head.status = 206;
    // As the transfer layer does: a Content-Range other than the range asked for is no
    // partial answer, and none of its bytes is handed over.
    head.partial = fault.shiftRange == 0;
    head.rangeFirst = first;
    head.rangeLast = end - 1;
  } else {
    head.status = 200;
  }
  if (ftp) {
    head.ftp = true;
    head.status = 0;
    head.rangeFirst = head.rangeLast = -1;
  }
  head.totalSize = fault.totalSize != -2 ? fault.totalSize : (sizeKnown ? size : -1);
  head.bodyLength = end - first;
  head.acceptRanges = acceptRanges;
  head.etag = fault.etag.empty() ? etag : fault.etag;
  if (!sink.onHead(head)) {
    outcome.result = TransferResult::abandoned;
    return outcome;
  }
  if (ranged && !head.partial) {
    outcome.error = "wrong Content-Range";
    return outcome;
  }
  const std::int64_t block = std::max(1, request.receiveBlockSize);
  std::int64_t sent = 0;
  for (std::int64_t at = first; at < end;) {
    if (cancel.cancelled()) {
      outcome.result = TransferResult::cancelled;
      return outcome;
    }
    if (fault.stallAfter >= 0 && sent >= fault.stallAfter &&
        !(fault.stallUntilRequests > 0 ? stallUntil(cancel, fault.stallUntilRequests)
                                       : stall(cancel, fault.deaf, released_))) {
      outcome.result = TransferResult::cancelled;
      return outcome;
    }
    if (fault.dropAfter >= 0 && sent >= fault.dropAfter) {
      outcome.result = TransferResult::failed;
      outcome.error = "connection reset";
      return outcome;
    }
    if (fault.delayPerBlockMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayPerBlockMs));
    }
    std::int64_t count = std::min(block, end - at);
    if (fault.dropAfter >= 0) count = std::min(count, fault.dropAfter - sent);
    if (fault.stallAfter >= 0 && sent < fault.stallAfter)
      count = std::min(count, fault.stallAfter - sent);
    const bool more = sink.onData(content.data() + at, static_cast<std::size_t>(count));
    at += count;
    sent += count;
    outcome.received = sent;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      log_[index].sent = sent;
    }
    if (!more) {
      outcome.result = TransferResult::abandoned;
      return outcome;
    }
  }
  outcome.result = TransferResult::complete;
  return outcome;
}

}  // namespace zemvo::testing
