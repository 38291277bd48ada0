// The task: one download from its first request to kind 4. Its connections' loop, one
// request after another, is in connection.cpp; the writes of their answers go through a
// WriteGate (run_writer.h).
//
// Threads: the task's own thread (started by start) runs connection 0, raises every event
// and finishes the file; connections 1..N-1 run on threads the task starts once the first
// answer fixed the file's identity, and the task's thread joins them before it finishes.
// requestStop, waitForConnections, done and total may be called from any thread.
// Ownership: the task is shared (std::shared_ptr) by the handle and its own thread, so
// whichever lets go last frees it; the connection threads use it only while the task's
// thread waits for them. Failure: every failure ends in kind 4 with value 0 and an outcome.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "downloader/connection.h"
#include "downloader/connection_limit.h"
#include "downloader/downloader.h"
#include "downloader/engine.h"
#include "downloader/rate_budget.h"
#include "downloader/redirect_memory.h"
#include "downloader/retry_policy.h"
#include "downloader/run_writer.h"
#include "downloader/segment_plan.h"
#include "downloader/target_file.h"
#include "platform/live_threads.h"

namespace zemvo {

namespace downloader {
// The task threads still running, not counting one while it is inside the routine of kind 4.
platform::LiveThreads& liveTaskThreads();
}  // namespace downloader

class DownloadTask : public std::enable_shared_from_this<DownloadTask> {
 public:
  DownloadTask(const TaskParam& param, const downloader::DownloaderSettings& settings);

  // Starts the task's thread; false when no thread could be made.
  bool start();
  // Stops the task: every transfer is cancelled, waits are cut short.
  void requestStop();
  // Waits until no connection is busy, at most `limit`; true when none is.
  bool waitForConnections(std::chrono::milliseconds limit);
  std::int32_t stopWait() const { return param_.stopWait; }

  std::int64_t done() const { return done_.load(); }
  downloader::TaskTrouble trouble() const;
  std::int64_t total() const { return total_.load(); }

  // The handle that holds this task, for the task's thread to clear after kind 4; guarded
  // by the handles' lock (downloader.cpp).
  Download* owner = nullptr;

 private:
  // What one connection's loop holds between its requests.
  struct Connection {
    std::int32_t id = 0;
    std::optional<std::size_t> part;  // the part it works on (none in the task's first request)
    bool first = false;               // its next request is the task's first
    bool slot = false;                // it holds a slot of the connection limit
    // What its last request saw of the other connections' answers when it went out.
    downloader::ConnectionLimit::Sight sentWith;
    // It has left (leave): its part and slot are given back and it is counted out.
    bool left = false;
  };
  // One request of a connection and what its answer brought (connection.cpp).
  struct Try;

  void run();

  // The connections' loop (connection.cpp), each on its own thread (connection 0: the
  // task's). It takes the task's lock for each look at the plan, never across a transfer.
  void connectionLoop(std::int32_t id);
  // Waits for a slot and claims a part; false: the connection leaves (or has left). With
  // nothing to claim while other requests are unanswered it waits for one of them: a
  // connection turned away gives its part back, and one that left would not be counted
  // among those the server grants.
  bool nextTurn(Connection& connection);
  // Under the lock: the request of `attempt` is answered (served, or ended without being).
  void answered(Try& attempt);
  // Under the lock: the connection gives back its part and slot and is counted out.
  void leave(Connection& connection);
  // One request of a connection. Gives whether the connection goes on.
  bool attempt(Connection& connection);
  // The request's range, its cancel listed; false: the task is stopping.
  bool sendOut(Try& attempt, platform::TransferCancel& cancel);
  // The answer's head and each block of its body (the transfer's sink).
  bool openAnswer(Try& attempt, const platform::TransferHead& head);
  bool takeBlock(Try& attempt, const char* data, std::size_t size);
  // After the transfer: whether the connection goes on.
  bool afterAnswer(Try& attempt, const platform::TransferOutcome& outcome);
  // Under the lock: the answer did its part (done, or on with the next request).
  bool partAnswered(Try& attempt, const platform::TransferOutcome& outcome);
  // The try failed without its bytes (under the lock): whether the connection goes on.
  bool afterFailedTry(Connection& connection, const platform::TransferOutcome& outcome,
                      const downloader::AnswerCheck& failure, std::unique_lock<std::mutex>& lock);
  // The server gives no parts (under the lock): this connection leaves while another one is
  // still at work (true), or, the last one left, turns the plan into the whole file from
  // byte 0 (false).
  bool leaveForWholeFile(Connection& connection);

  // The task's own (task.cpp). The first answer: identity, kind 3, the target (kind 18), the file,
  // the plan, the other connections. False: the first request's body is not used (a failure, a
  // resume that has byte 0 already, or an open-ended answer for a file fetched in parts: connection
  // 0 then claims a part as the others do). A range from byte 0 is kept as a part of its own.
  // asked: the length the first request asked for from byte 0 (-1: the whole file).
  bool acceptFirstAnswer(const platform::TransferHead& head, std::int64_t asked,
                         std::optional<std::size_t>& part);
  // lead: the bytes from byte 0 the first answer carries as a range (0: none); ftp: the
  // first answer came over FTP.
  bool prepareFile(std::int64_t lead, bool ftp);
  void startConnections();
  // The task fails (first cause wins) and every transfer is cut.
  void fail(downloader::TaskCause cause, const std::string& message, std::int32_t status = 0);
  void failFile(platform::FileError error);
  // A try failed (any thread): counted, and its cause and reason kept for trouble().
  void noteFailedTry(downloader::TaskCause cause, const std::string& reason);
  // Bytes arrived for good: every count of failed tries starts again.
  void noteProgress();
  // Whether the bytes of a try stay when it is cut (the file is fetched in ranges; without
  // them a new try starts from byte 0).
  bool bytesLast() const;
  void saveControlNow();
  void maybeSaveControl();
  // A run of `part` is in the file.
  void runWritten(std::size_t part, std::int64_t bytes);
  bool waitInterruptible(std::chrono::nanoseconds delay);
  std::int32_t raise(EventKind kind, std::int32_t value);
  // busy_ changes here alone, under the lock: a connection counts from its start until it
  // leaves, the task's thread while it finishes the file, neither while the routine runs.
  void countIn();
  void countOut();
  void finish();
  // The whole file takes its name (or stays unplaced for its owner); false: it failed.
  bool placeFile(std::int64_t total);
  downloader::TaskOutcome endOutcome(bool complete, bool failed, bool stopped, std::int64_t total);
  // The files of a task that did not complete: kept for a resume, or removed.
  void leaveFiles(downloader::TaskCause cause);

  const TaskParam param_;
  const downloader::DownloaderSettings settings_;
  const platform::TransferRequest base_;
  const std::int32_t connections_;

  std::vector<std::thread> threads_;  // connections 1..N-1; the task's thread only

  mutable std::mutex mutex_;  // guards everything below that is not atomic
  std::condition_variable changed_;
  bool stop_ = false;
  bool failed_ = false;
  downloader::TaskOutcome outcome_;
  bool identityKnown_ = false;
  downloader::FileIdentity identity_;
  bool rangesAllowed_ = false;
  bool partsRefused_ = false;  // a connection learnt that this server gives no parts
  // Requests sent whose answer has not been served yet: each may still be turned away and
  // give its part back.
  std::int32_t unanswered_ = 0;
  bool firstUnranged_ = false;  // the first request asks for the whole file, without a range
  bool resumable_ = false;
  downloader::SegmentPlan plan_;
  std::int32_t busy_ = 0;  // see countIn
  std::vector<platform::TransferCancel*> cancels_;
  std::optional<downloader::TargetFile> file_;
  bool sizeRaised_ = false;
  downloader::ConnectionLimit limit_;
  downloader::WriteGate writes_;  // opened once the file's space is reserved

  std::mutex saveMutex_;
  std::chrono::steady_clock::time_point lastSave_{};

  downloader::RetryPolicy retry_;
  mutable std::mutex troubleMutex_;  // guards trouble_ alone
  downloader::TaskTrouble trouble_;
  downloader::RateBudget budget_;
  downloader::RedirectMemory chain_;  // the redirect chain, walked once for the task
  std::atomic<std::int64_t> done_{0};
  std::atomic<std::int64_t> total_{-1};
};

// Clears the handle that still holds `task` (after kind 4 returned); downloader.cpp.
void detachFromHandle(DownloadTask& task);

}  // namespace zemvo
