#include "downloader/connection.h"

#include <algorithm>

#include "downloader/speed_watch.h"
#include "downloader/task.h"
#include "text/text.h"

namespace zemvo::downloader {

AnswerCheck checkStatus(const platform::TransferHead& head) {
  if (head.ftp || (head.status >= 200 && head.status < 300)) return {};
  return {TaskCause::httpStatus, "HTTP " + std::to_string(head.status)};
}

AnswerCheck checkFirstAnswer(const platform::TransferHead& head, std::int64_t asked) {
  if (const AnswerCheck status = checkStatus(head); status.cause != TaskCause::none) {
    return status;
  }
  if (head.ftp || head.status != 206) return {};
  if (asked < 0) return {TaskCause::badRange, "a partial answer to a whole-file request"};
  if (!head.partial) {
    return {TaskCause::badRange, "wrong Content-Range (bytes " + std::to_string(head.rangeFirst) +
                                     "-" + std::to_string(head.rangeLast) + " for 0-" +
                                     std::to_string(asked - 1) + ")"};
  }
  if (head.totalSize < 0) return {TaskCause::badRange, "a partial answer without the file's size"};
  return {};
}

FileIdentity FileIdentity::fromHead(const platform::TransferHead& head) {
  FileIdentity identity;
  identity.total = head.totalSize;
  identity.etag = head.etag;
  identity.lastModified = head.lastModified;
  identity.acceptRanges = head.acceptRanges;
  return identity;
}

std::int64_t firstRequestLength(const platform::TransferRequest& base, std::int64_t firstRange) {
  const std::string_view url = base.url.view();
  const bool http =
      startsWithIgnoringAsciiCase(url, "http://") || startsWithIgnoringAsciiCase(url, "https://");
  return http && firstRange > 0 ? firstRange : -1;
}

FileIdentity identityOfFirstAnswer(const platform::TransferHead& head, std::int64_t asked) {
  FileIdentity identity = FileIdentity::fromHead(head);
  if (asked >= 0 && !head.ftp) {
    identity.acceptRanges =
        head.partial || (identity.acceptRanges && identity.total >= 0 && identity.total <= asked);
  }
  return identity;
}

// The leading letter keeps an ETag and a Last-Modified with the same text from comparing equal.
std::string FileIdentity::validator() const {
  if (!etag.empty()) return "E" + etag;
  if (!lastModified.empty()) return "M" + lastModified;
  return std::string();
}

AnswerCheck checkAnswer(const FileIdentity& identity, std::int64_t offset, std::int64_t length,
                        const platform::TransferHead& head) {
  if (const AnswerCheck status = checkStatus(head); status.cause != TaskCause::none) {
    return status;
  }
  if (head.totalSize != identity.total) {
    return {TaskCause::fileChanged, "size changed on the server (" +
                                        std::to_string(identity.total) + " then " +
                                        std::to_string(head.totalSize) + " bytes)"};
  }
  // Only the stronger validator counts: with an ETag on record, a different Last-Modified alone is
  // accepted. With neither on record, the size compared above is the only test.
  const bool sameValidator = !identity.etag.empty() ? head.etag == identity.etag
                             : !identity.lastModified.empty()
                                 ? head.lastModified == identity.lastModified
                                 : true;
  if (!sameValidator) return {TaskCause::fileChanged, "file changed on the server"};
  const bool whole = offset == 0 && length < 0;
  if (whole) {
    if (head.partial) return {TaskCause::badRange, "a partial answer to a whole-file request"};
    return {};
  }
  // A full answer starts at byte 0, so writing it at offset would misplace its bytes. A 206 not
  // marked partial passes here and fails the range test below.
  if (!head.partial && head.status != 206) {
    return {TaskCause::badRange, "the server ignored the range"};
  }
  // Both ends of a Content-Range are inclusive: offset 1000 with length 500 must come back as
  // 1000-1499.
  const std::int64_t last = offset + length - 1;
  // FTP has no Content-Range: an accepted REST at the offset asked for is the range.
  if (!head.partial || (!head.ftp && (head.rangeFirst != offset || head.rangeLast != last))) {
    return {TaskCause::badRange, "wrong Content-Range (bytes " + std::to_string(head.rangeFirst) +
                                     "-" + std::to_string(head.rangeLast) + " for " +
                                     std::to_string(offset) + "-" + std::to_string(last) + ")"};
  }
  return {};
}

AnswerCheck failureOf(const platform::TransferOutcome& outcome) {
  using platform::TransferResult;
  // Named as the server said it, whatever the transfer ended with (a 421 is no timeout).
  const std::string said = outcome.error.empty() ? std::string() : " (" + outcome.error + ")";
  // The flag outranks the result, so a timed-out transfer that carries it becomes
  // connectionFailed; a refused one keeps its own cause in the switch.
  if (outcome.tooManyConnections && outcome.result != TransferResult::refused) {
    return {TaskCause::connectionFailed, "the server refused one more connection" + said};
  }
  if (outcome.restartRefused && outcome.result != TransferResult::refused) {
    return {TaskCause::connectionFailed, "the server refused a transfer from an offset" + said};
  }
  switch (outcome.result) {
    case TransferResult::httpError:
      return {TaskCause::httpStatus, "HTTP " + std::to_string(outcome.head.status)};
    case TransferResult::timedOut:
      return {TaskCause::timedOut, outcome.error.empty() ? "timed out" : outcome.error};
    case TransferResult::refused:
      return {TaskCause::refused, outcome.error.empty() ? "request refused" : outcome.error};
    // Even a transfer that ended normally is a failure here, since the caller found bytes missing.
    case TransferResult::complete:
      return {TaskCause::connectionFailed, "the answer ended before its bytes"};
    default:
      return {TaskCause::connectionFailed,
              outcome.error.empty() ? "connection failed" : outcome.error};
  }
}

std::string oneLine(std::string_view reason) {
  constexpr std::size_t kLongest = 200;
  std::string line;
  for (const char c : reason) {
    const bool blank = static_cast<unsigned char>(c) < 0x20 || c == 0x7f || c == ' ';
    if (blank && (line.empty() || line.back() == ' ')) continue;
    line += blank ? ' ' : c;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  if (line.size() > kLongest) line.resize(kLongest);
  return line;
}

}  // namespace zemvo::downloader

namespace zemvo {

using downloader::AnswerCheck;
using downloader::TaskCause;
using platform::FileError;
using platform::TransferResult;

// One request of a connection: what it asks for and what its answer brought.
struct DownloadTask::Try {
  Try(DownloadTask& task, Connection& connection)
      : connection(connection),
        first(connection.first),
        request(task.base_),
        watch(downloader::lowestSpeed(task.settings_.lowSpeedBytesPerSecond,
                                      task.settings_.lowSpeedWindow, task.param_.speedLimit,
                                      task.connections_),
              task.settings_.lowSpeedWindow, std::chrono::steady_clock::now()),
        writer(task.writes_, [&task, &connection](std::int64_t bytes) {
          task.runWritten(*connection.part, bytes);
        }) {}

  Connection& connection;
  const bool first;  // the task's first request
  platform::TransferRequest request;
  AnswerCheck refusal;         // why this answer's body was not used
  bool firstAccepted = false;  // the first answer fixed the identity
  bool progressed = false;     // bytes of this answer arrived
  bool served = false;         // this answer counts as served for the connection limit
  bool unanswered = false;     // counted in the task's unanswered requests
  downloader::SpeedWatch watch;
  downloader::RunWriter writer;
};

void DownloadTask::connectionLoop(std::int32_t id) {
  Connection connection;
  connection.id = id;
  connection.first = id == 0;
  while (nextTurn(connection)) {
    const bool goOn = attempt(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    if (identityKnown_) connection.first = false;
    if (connection.left || !goOn) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!connection.left) leave(connection);
}

bool DownloadTask::nextTurn(Connection& connection) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A connection the server turned away waits for a slot: another connection leaving, or the
  // count rising again.
  changed_.wait(lock, [&] { return stop_ || failed_ || connection.slot || limit_.slotFree(); });
  if (stop_ || failed_) return false;
  if (!connection.slot) {
    limit_.takeSlot();
    connection.slot = true;
  }
  if (connection.first) return true;
  // Another connection learnt that the server gives no parts: this one asks for none (a
  // server that refused one restart refuses the next).
  if (partsRefused_ && rangesAllowed_ && leaveForWholeFile(connection)) return false;
  while (true) {
    // Where the server grants fewer connections than the task has, the bytes left are shared
    // by those it grants; otherwise the plan's parts already match the connections.
    if (!connection.part) {
      connection.part = plan_.claim(connection.id, limit_.limited() ? limit_.allowed() : 0,
                                    std::chrono::steady_clock::now());
    }
    if (connection.part || unanswered_ == 0) return connection.part.has_value();
    // Nothing to claim yet, but another request may still be turned away: this connection
    // keeps its slot and waits for a part given back, so that the server's refusals count it
    // among the granted. Only for that: with every request answered and nothing given back,
    // it leaves without looking for a part to split again (it had its look).
    changed_.wait(lock, [&] {
      return stop_ || failed_ || partsRefused_ || unanswered_ == 0 || plan_.unownedLeft();
    });
    if (stop_ || failed_) return false;
    if (partsRefused_ && rangesAllowed_ && leaveForWholeFile(connection)) return false;
    if (!plan_.unownedLeft()) return false;
  }
}

void DownloadTask::answered(Try& attempt) {
  if (!attempt.unanswered) return;
  attempt.unanswered = false;
  --unanswered_;
  changed_.notify_all();
}

void DownloadTask::leave(Connection& connection) {
  if (connection.part) plan_.release(*connection.part, !rangesAllowed_);
  connection.part.reset();
  if (connection.slot) limit_.giveSlot();
  connection.slot = false;
  connection.left = true;
  countOut();
}

bool DownloadTask::attempt(Connection& connection) {
  Try attempt(*this, connection);
  platform::TransferCancel cancel;
  if (!sendOut(attempt, cancel)) return false;
  platform::TransferSink sink;
  sink.onHead = [&](const platform::TransferHead& head) { return openAnswer(attempt, head); };
  sink.onData = [&](const char* data, std::size_t size) { return takeBlock(attempt, data, size); };
  const platform::TransferOutcome outcome = chain_.fetch(attempt.request, sink, cancel);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.erase(std::find(cancels_.begin(), cancels_.end(), &cancel));
    if (attempt.served) limit_.answerEnded();
  }
  // What arrived is written even after a stop: those bytes were checked and reserved. A
  // write that failed, now or during the transfer, fails the task.
  if (!attempt.writer.flush()) failFile(attempt.writer.error());
  // A trickle is no progress: its tries count towards giving up. Nor is an answer without
  // ranges cut before its end (its bytes go): a server that cuts every such answer at the
  // same byte spends the task's tries like any other failure.
  if (attempt.progressed && !attempt.watch.tooSlow() &&
      (outcome.result == TransferResult::complete || bytesLast())) {
    noteProgress();
  }
  return afterAnswer(attempt, outcome);
}

bool DownloadTask::sendOut(Try& attempt, platform::TransferCancel& cancel) {
  platform::TransferRequest& request = attempt.request;
  std::lock_guard<std::mutex> lock(mutex_);
  if (stop_ || failed_) return false;
  if (!attempt.first && rangesAllowed_) {
    request.offset = plan_.next(*attempt.connection.part);
    request.length = plan_.end(*attempt.connection.part) - request.offset;
  } else if (attempt.first && !firstUnranged_ && connections_ > 1) {
    request.length = downloader::firstRequestLength(base_, settings_.firstRange);
  }
  cancels_.push_back(&cancel);
  attempt.connection.sentWith = limit_.sight();
  attempt.unanswered = true;
  ++unanswered_;
  return true;
}

bool DownloadTask::openAnswer(Try& attempt, const platform::TransferHead& head) {
  attempt.watch.start(std::chrono::steady_clock::now());
  if (attempt.first) {
    attempt.refusal = downloader::checkFirstAnswer(head, attempt.request.length);
    if (attempt.refusal.cause != TaskCause::none) return false;
    acceptFirstAnswer(head, attempt.request.length, attempt.connection.part);
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (attempt.first) {
    attempt.firstAccepted = identityKnown_;
    attempt.served = attempt.connection.part.has_value() && !failed_ && !stop_;
  } else {
    attempt.refusal = downloader::checkAnswer(identity_, attempt.request.offset,
                                              rangesAllowed_ ? attempt.request.length : -1, head);
    attempt.served = attempt.refusal.cause == TaskCause::none;
  }
  if (attempt.served) {
    limit_.answerStarted();
    answered(attempt);
  }
  return attempt.served;
}

bool DownloadTask::takeBlock(Try& attempt, const char* data, std::size_t size) {
  const auto step =
      attempt.watch.add(static_cast<std::int64_t>(size), std::chrono::steady_clock::now());
  if (step == downloader::SpeedWatch::Step::tooSlow) return false;
  // A long answer at speed: the server is serving the task, when its bytes stay (an answer
  // without ranges that is cut starts again from byte 0).
  if (step == downloader::SpeedWatch::Step::passed && bytesLast()) noteProgress();
  std::int64_t at = 0;
  std::int64_t fit = 0;
  bool tooLarge = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || failed_ || !attempt.connection.part) return false;
    fit = plan_.reserve(*attempt.connection.part, static_cast<std::int64_t>(size));
    at = plan_.next(*attempt.connection.part) - fit;
    // A file of unknown size is held to the same bound as an announced one.
    tooLarge = settings_.maxSize >= 0 && at + fit > settings_.maxSize;
  }
  if (tooLarge) {
    fail(TaskCause::tooLarge,
         "the file is larger than " + std::to_string(settings_.maxSize) + " bytes");
    return false;
  }
  if (fit > 0) {
    const auto wait = budget_.reserve(fit);
    if (wait.count() > 0 && !waitInterruptible(wait)) return false;
    // The bytes count as done once they arrived (a stalled answer still shows them); the
    // control file records only what was written.
    done_.fetch_add(fit);
    attempt.progressed = true;
    // A failed write ends the answer; the task hears of it from the flush after the transfer.
    if (!attempt.writer.add(at, data, static_cast<std::size_t>(fit))) return false;
  }
  return fit == static_cast<std::int64_t>(size);
}

bool DownloadTask::afterAnswer(Try& attempt, const platform::TransferOutcome& outcome) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A connection waiting for a part looks again only once this lock is let go, so the part
  // this try gives back below is in the plan by then.
  answered(attempt);
  if (stop_ || failed_ || attempt.writer.error() != FileError::none) return false;
  // No range from byte 0 to give (an empty file answers one with 416), or a range answered
  // wrongly: the first request asks again at once, for the whole file.
  if (attempt.first && !attempt.firstAccepted && attempt.request.length >= 0 &&
      (outcome.head.status == 416 || attempt.refusal.cause == TaskCause::badRange)) {
    firstUnranged_ = true;
    return true;
  }
  std::optional<std::size_t>& part = attempt.connection.part;
  // The first answer's body was not used (a resume past byte 0, or a file fetched in
  // parts): claim a part.
  if (attempt.first && attempt.firstAccepted && !part) return true;
  if (part && partAnswered(attempt, outcome)) return true;
  AnswerCheck failure =
      attempt.refusal.cause != TaskCause::none ? attempt.refusal : downloader::failureOf(outcome);
  if (attempt.watch.tooSlow()) failure = {TaskCause::timedOut, attempt.watch.reason()};
  if (part) {
    plan_.release(*part, !rangesAllowed_);
    part.reset();
    done_.store(plan_.doneBytes());
  }
  return afterFailedTry(attempt.connection, outcome, failure, lock);
}

bool DownloadTask::partAnswered(Try& attempt, const platform::TransferOutcome& outcome) {
  std::optional<std::size_t>& part = attempt.connection.part;
  const bool reachedEnd = plan_.remaining(*part) == 0 && plan_.end(*part) != plan_.kUnknownEnd;
  if (reachedEnd &&
      (outcome.result == TransferResult::complete || outcome.result == TransferResult::abandoned)) {
    part.reset();
    if (limit_.afterPart(std::chrono::steady_clock::now())) changed_.notify_all();
    return true;
  }
  if (outcome.result != TransferResult::complete) return false;
  // The range asked for came whole and its part goes on (the first answer's bytes inside a
  // larger gap): the next request asks for the rest, on the same connection.
  const platform::TransferRequest& request = attempt.request;
  if (request.length > 0 && plan_.next(*part) == request.offset + request.length) return true;
  if (plan_.end(*part) == plan_.kUnknownEnd) {
    plan_.closeOpenPart(*part);
    total_.store(plan_.total());
    part.reset();
    return true;
  }
  return false;
}

bool DownloadTask::afterFailedTry(Connection& connection, const platform::TransferOutcome& outcome,
                                  const AnswerCheck& failure, std::unique_lock<std::mutex>& lock) {
  // Trying again cannot help (a certificate not trusted, a redirect refused, an answer the
  // file cannot be written from): the task ends at once with that cause.
  if (failure.cause == TaskCause::refused) {
    lock.unlock();
    noteFailedTry(failure.cause, failure.message);
    fail(failure.cause, failure.message);
    return false;
  }
  // A range answered with the whole file (a 200, or an FTP REST refused), or an FTP RETR
  // refused after an accepted REST: this server gives no parts after all. Other connections
  // still at work carry on without this one; the last one left fetches the whole file from
  // byte 0 itself, at once. Leaving counts this connection out under the same lock: two
  // connections deciding together must not each see the other still at work.
  const bool noParts =
      outcome.restartRefused || (failure.cause == TaskCause::badRange && !outcome.head.partial &&
                                 (outcome.head.status == 200 || outcome.head.ftp));
  if (noParts && rangesAllowed_) return !leaveForWholeFile(connection);
  // One connection too many for the server: no failed try, the task goes on with fewer (or
  // this last one asks again at once).
  if (connection.slot &&
      limit_.turnedAway(outcome, connection.sentWith, std::chrono::steady_clock::now())) {
    connection.slot = false;
    return true;
  }
  const bool othersServed = limit_.served() > 0;
  lock.unlock();
  noteFailedTry(failure.cause, failure.message);
  // Waiting does not mend these: the task ends at the third in a row (a file that changed
  // on the server stays changed for this task's identity).
  const bool permanent = (failure.cause == TaskCause::httpStatus &&
                          downloader::isPermanentStatus(outcome.head.status)) ||
                         outcome.secureFailed || failure.cause == TaskCause::fileChanged;
  const auto delay = retry_.afterFailure(connection.id, outcome.head.status,
                                         outcome.head.retryAfterSeconds, permanent);
  if (delay) return waitInterruptible(*delay);
  // This connection's tries are used up without progress on any connection; while another
  // one is being served the task is not lost, and this one's part goes back to the plan.
  if (othersServed) return false;
  fail(failure.cause, failure.message,
       failure.cause == TaskCause::httpStatus ? outcome.head.status : 0);
  return false;
}

bool DownloadTask::leaveForWholeFile(Connection& connection) {
  partsRefused_ = true;
  if (connection.part) {
    plan_.release(*connection.part, false);
    connection.part.reset();
  }
  if (busy_ > 1) {
    leave(connection);
    return true;
  }
  rangesAllowed_ = false;
  resumable_ = false;
  plan_.reset(identity_.total, 1, settings_.minimumSplit, {}, false);
  done_.store(0);
  return false;
}

}  // namespace zemvo
