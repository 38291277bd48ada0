#include "downloader/task.h"

#include <algorithm>

#include "downloader/target_name.h"
#include "downloader/task_request.h"

namespace zemvo {

using downloader::AnswerCheck;
using downloader::TaskCause;
using platform::FileError;
using platform::TransferResult;

namespace {

std::int32_t connectionsFor(const TaskParam& param,
                            const downloader::DownloaderSettings& settings) {
  return std::clamp(param.connectionCount, 1, std::max(1, settings.maxConnections));
}

platform::TransferRequest requestFor(const TaskParam& param) {
  platform::TransferRequest request = downloader::baseRequest(param);
  // Under a speed limit the blocks shrink, so a connection's wait for its share of the
  // budget stays short (about a twentieth of a second of the whole budget).
  if (param.speedLimit > 0) {
    request.receiveBlockSize = std::clamp(param.speedLimit / 20, 1024, request.receiveBlockSize);
  }
  return request;
}

TaskCause causeOfFile(FileError error) {
  switch (error) {
    case FileError::diskFull:
      return TaskCause::diskFull;
    case FileError::accessDenied:
      return TaskCause::accessDenied;
    case FileError::isDirectory:
      return TaskCause::targetIsDirectory;
    case FileError::inUse:
      return TaskCause::inUse;
    default:
      return TaskCause::fileError;
  }
}

}  // namespace

namespace downloader {

platform::LiveThreads& liveTaskThreads() {
  static platform::LiveThreads* threads = new platform::LiveThreads;
  return *threads;
}

}  // namespace downloader

DownloadTask::DownloadTask(const TaskParam& param, const downloader::DownloaderSettings& settings)
    : param_(param),
      settings_(settings),
      base_(requestFor(param)),
      connections_(connectionsFor(param, settings)),
      limit_(connections_, settings.connectionProbeAfter),
      retry_(downloader::RetrySettings{settings.retryCount, settings.retryInterval,
                                       settings.retryAfterCap, settings.permanentTries},
             connections_),
      budget_(param.speedLimit, base_.receiveBlockSize),
      chain_(settings.transport) {}

bool DownloadTask::start() {
  std::shared_ptr<DownloadTask> self = shared_from_this();
  downloader::liveTaskThreads().enter();
  try {
    // Counted until the thread has let the task go (the task's files close with it).
    std::thread thread([self]() mutable {
      self->run();
      self.reset();
      downloader::liveTaskThreads().leave();
    });
    thread.detach();
  } catch (const std::system_error&) {
    downloader::liveTaskThreads().notStarted();
    return false;
  }
  return true;
}

void DownloadTask::requestStop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stop_ = true;
  for (platform::TransferCancel* cancel : cancels_) cancel->cancel();
  changed_.notify_all();
}

bool DownloadTask::waitForConnections(std::chrono::milliseconds limit) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, limit, [this] { return busy_ == 0; });
}

void DownloadTask::fail(TaskCause cause, const std::string& message, std::int32_t status) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!failed_ && !stop_) {
    failed_ = true;
    outcome_.cause = cause;
    outcome_.message = downloader::oneLine(message);
    outcome_.httpStatus = status;
  }
  for (platform::TransferCancel* cancel : cancels_) cancel->cancel();
  changed_.notify_all();
}

void DownloadTask::failFile(FileError error) {
  // Another updater's download is not a fault of the file: its name says it all.
  if (error == FileError::inUse) {
    fail(TaskCause::inUse, platform::fileErrorName(error));
    return;
  }
  fail(causeOfFile(error),
       std::string("the file cannot be written (") + platform::fileErrorName(error) + ")");
}

bool DownloadTask::waitInterruptible(std::chrono::nanoseconds delay) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A file finished by the other connections ends a wait too (a connection waiting to try
  // again must not hold the task's end).
  return !changed_.wait_for(
      lock, delay, [this] { return stop_ || failed_ || (identityKnown_ && plan_.complete()); });
}

std::int32_t DownloadTask::raise(EventKind kind, std::int32_t value) {
  if (param_.eventRoutine == nullptr) return 0;
  // The routine may take long (or never return, inside kind 4): a stop meanwhile must not
  // count this thread as a busy connection.
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    changed_.notify_all();
  }
  const std::int32_t answer = param_.eventRoutine(static_cast<std::int32_t>(kind), 0, value, 0,
                                                  reinterpret_cast<std::intptr_t>(this));
  std::lock_guard<std::mutex> lock(mutex_);
  ++busy_;
  return answer;
}

void DownloadTask::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++busy_;
  }
  connectionLoop(0);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  finish();
}

void DownloadTask::connectionLoop(std::int32_t id) {
  Connection connection;
  connection.id = id;
  connection.first = id == 0;
  while (true) {
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // A connection the server turned away waits for a slot: another connection leaving,
      // or the count rising again.
      changed_.wait(lock, [&] { return stop_ || failed_ || connection.slot || limit_.slotFree(); });
      if (stop_ || failed_) break;
      if (!connection.slot) {
        limit_.takeSlot();
        connection.slot = true;
      }
      if (!connection.first) {
        // Another connection learnt that the server gives no parts: this one asks for none
        // (a server that refused one restart refuses the next).
        if (partsRefused_ && rangesAllowed_ && leaveForWholeFile(connection)) return;
        // Where the server grants fewer connections than the task has, the bytes left are
        // shared by those it grants; otherwise the plan's parts already match the connections.
        if (!connection.part) {
          connection.part = plan_.claim(id, limit_.limited() ? limit_.allowed() : 0);
        }
        if (!connection.part) break;
      }
    }
    const bool goOn = attempt(connection);
    std::lock_guard<std::mutex> lock(mutex_);
    if (identityKnown_) connection.first = false;
    if (connection.countedOut) return;
    if (!goOn) break;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection.part) plan_.release(*connection.part, !rangesAllowed_);
  if (connection.slot) limit_.giveSlot();
  --busy_;
  changed_.notify_all();
}

bool DownloadTask::attempt(Connection& connection) {
  std::optional<std::size_t>& part = connection.part;
  const bool first = connection.first;
  platform::TransferRequest request = base_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!first && rangesAllowed_) {
      request.offset = plan_.next(*part);
      request.length = plan_.end(*part) - request.offset;
    } else if (first && !firstUnranged_ && connections_ > 1) {
      request.length = downloader::firstRequestLength(base_, settings_.firstRange);
    }
  }
  platform::TransferCancel cancel;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || failed_) return false;
    cancels_.push_back(&cancel);
    connection.sentWith = limit_.sight();
  }
  AnswerCheck refusal;         // why this answer's body was not used
  bool firstAccepted = false;  // the first answer fixed the identity
  bool progressed = false;
  bool served = false;  // this answer counts as served for the connection limit
  bool writeFailed = false;
  // The lowest speed, counted in windows from the answer's head.
  const std::int64_t lowSpeed = lowestSpeed();
  auto windowStart = std::chrono::steady_clock::now();
  std::int64_t windowBytes = 0;
  bool tooSlow = false;
  bool tooLarge = false;

  platform::TransferSink sink;
  sink.onHead = [&](const platform::TransferHead& head) {
    windowStart = std::chrono::steady_clock::now();
    if (first) {
      refusal = downloader::checkFirstAnswer(head, request.length);
      if (refusal.cause != TaskCause::none) return false;
      acceptFirstAnswer(head, request.length, part);
      std::lock_guard<std::mutex> lock(mutex_);
      firstAccepted = identityKnown_;
      served = part.has_value() && !failed_ && !stop_;
      if (served) limit_.answerStarted();
      return served;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    refusal = downloader::checkAnswer(identity_, request.offset,
                                      rangesAllowed_ ? request.length : -1, head);
    served = refusal.cause == TaskCause::none;
    if (served) limit_.answerStarted();
    return served;
  };
  // The blocks of one answer are gathered into runs and each run is written at once: the
  // file takes one write at a time (writeMutex_). A run of kWriteBatch bytes is written when
  // the file is free; while another connection writes, this one goes on receiving and
  // gathers up to kLongestRun before it waits its turn. So the file is rarely idle between
  // two writers, and no connection sleeps on the lock while it could be reading.
  std::vector<char> pending;
  std::int64_t pendingAt = 0;
  auto flush = [&](bool wait) {
    if (pending.empty() || writeFailed) return !writeFailed;
    if (!fileReady_.load()) {
      // The reservation of the file's space runs on connection 0 while the first requests
      // go out; no write may meet it.
      if (!wait) return true;
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [this] { return fileReady_.load(); });
    }
    std::unique_lock<std::mutex> write(writeMutex_, std::defer_lock);
    if (wait) {
      write.lock();
    } else if (!write.try_lock()) {
      return true;  // not yet: another connection is writing
    }
    const FileError error = file_->writeAt(pendingAt, pending.data(), pending.size());
    write.unlock();
    if (error != FileError::none) {
      writeFailed = true;
      failFile(error);
      return false;
    }
    const auto bytes = static_cast<std::int64_t>(pending.size());
    pending.clear();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      plan_.written(*part, bytes);
      if (plan_.complete()) changed_.notify_all();
    }
    maybeSaveControl();
    return true;
  };
  sink.onData = [&](const char* data, std::size_t size) {
    if (lowSpeed > 0) {
      windowBytes += static_cast<std::int64_t>(size);
      const auto now = std::chrono::steady_clock::now();
      const auto window = settings_.lowSpeedWindow;
      if (now - windowStart >= window) {
        if (windowBytes * 1000 < lowSpeed * window.count()) {
          tooSlow = true;
          return false;
        }
        windowStart = now;
        windowBytes = 0;
        // A long answer at speed: the server is serving the task, when its bytes stay (an
        // answer without ranges that is cut starts again from byte 0).
        if (bytesLast()) noteProgress();
      }
    }
    std::int64_t at = 0;
    std::int64_t fit = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stop_ || failed_ || !part) return false;
      fit = plan_.reserve(*part, static_cast<std::int64_t>(size));
      at = plan_.next(*part) - fit;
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
      // Bytes that do not follow the run, or would take it past kLongestRun, wait for it to
      // be written first.
      const auto count = static_cast<std::size_t>(fit);
      if (!pending.empty() &&
          (pendingAt + static_cast<std::int64_t>(pending.size()) != at ||
           pending.size() + count > kLongestRun) &&
          !flush(true)) {
        return false;
      }
      if (pending.empty()) {
        pending.reserve(std::max(kLongestRun, count));
        pendingAt = at;
      }
      pending.insert(pending.end(), data, data + fit);
      // The bytes count as done once they arrived (a stalled answer still shows them); the
      // control file records only what was written.
      done_.fetch_add(fit);
      progressed = true;
      if (pending.size() >= kWriteBatch && !flush(pending.size() >= kLongestRun)) return false;
    }
    return fit == static_cast<std::int64_t>(size);
  };

  const platform::TransferOutcome outcome = chain_.fetch(request, sink, cancel);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    cancels_.erase(std::find(cancels_.begin(), cancels_.end(), &cancel));
    if (served) limit_.answerEnded();
  }
  // What arrived is written even after a stop: those bytes were checked and reserved.
  flush(true);
  // A trickle is no progress: its tries count towards giving up. Nor is an answer without
  // ranges cut before its end (its bytes go): a server that cuts every such answer at the
  // same byte spends the task's tries like any other failure.
  if (progressed && !tooSlow && (outcome.result == TransferResult::complete || bytesLast())) {
    noteProgress();
  }

  std::unique_lock<std::mutex> lock(mutex_);
  if (stop_ || failed_ || writeFailed) return false;
  // No range from byte 0 to give (an empty file answers one with 416), or a range answered
  // wrongly: the first request asks again at once, for the whole file.
  if (first && !firstAccepted && request.length >= 0 &&
      (outcome.head.status == 416 || refusal.cause == TaskCause::badRange)) {
    firstUnranged_ = true;
    return true;
  }
  // The first answer's body was not used (a resume past byte 0, or a file fetched in
  // parts): claim a part.
  if (first && firstAccepted && !part) return true;
  if (part) {
    const bool reachedEnd = plan_.remaining(*part) == 0 && plan_.end(*part) != plan_.kUnknownEnd;
    if (reachedEnd && (outcome.result == TransferResult::complete ||
                       outcome.result == TransferResult::abandoned)) {
      part.reset();
      if (limit_.afterPart(std::chrono::steady_clock::now())) changed_.notify_all();
      return true;
    }
    // The range asked for came whole and its part goes on (the first answer's bytes inside a
    // larger gap): the next request asks for the rest, on the same connection.
    if (outcome.result == TransferResult::complete && request.length > 0 &&
        plan_.next(*part) == request.offset + request.length) {
      return true;
    }
    if (outcome.result == TransferResult::complete && plan_.end(*part) == plan_.kUnknownEnd) {
      plan_.closeOpenPart(*part);
      total_.store(plan_.total());
      part.reset();
      return true;
    }
  }

  AnswerCheck failure = refusal.cause != TaskCause::none ? refusal : downloader::failureOf(outcome);
  if (tooSlow) {
    failure = {TaskCause::timedOut, "slower than " + std::to_string(lowSpeed) + " bytes/s over " +
                                        std::to_string(settings_.lowSpeedWindow.count()) + " ms"};
  }
  if (part) {
    plan_.release(*part, !rangesAllowed_);
    part.reset();
    done_.store(plan_.doneBytes());
  }
  return afterFailedTry(connection, outcome, failure, lock);
}

bool DownloadTask::afterFailedTry(Connection& connection, const platform::TransferOutcome& outcome,
                                  const AnswerCheck& failure, std::unique_lock<std::mutex>& lock) {
  // Trying again cannot help (a certificate not trusted, a redirect refused, an answer the
  // file cannot be written from): the task ends at once with that cause.
  if (failure.cause == TaskCause::refused) {
    lock.unlock();
    noteFailedTry(failure.message);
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
  noteFailedTry(failure.message);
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

bool DownloadTask::bytesLast() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rangesAllowed_;
}

downloader::TaskTrouble DownloadTask::trouble() const {
  std::lock_guard<std::mutex> lock(troubleMutex_);
  return trouble_;
}

void DownloadTask::noteFailedTry(const std::string& reason) {
  std::lock_guard<std::mutex> lock(troubleMutex_);
  ++trouble_.failedTries;
  trouble_.lastFailure = reason;
}

void DownloadTask::noteProgress() {
  retry_.afterProgress();
  std::lock_guard<std::mutex> lock(troubleMutex_);
  trouble_.failedTries = 0;
}

bool DownloadTask::leaveForWholeFile(Connection& connection) {
  partsRefused_ = true;
  if (connection.part) {
    plan_.release(*connection.part, false);
    connection.part.reset();
  }
  if (busy_ > 1) {
    --busy_;
    if (connection.slot) limit_.giveSlot();
    connection.countedOut = true;
    changed_.notify_all();
    return true;
  }
  rangesAllowed_ = false;
  resumable_ = false;
  plan_.reset(identity_.total, 1, settings_.minimumSplit, {}, false);
  done_.store(0);
  return false;
}

std::int64_t DownloadTask::lowestSpeed() const {
  std::int64_t lowest = settings_.lowSpeedBytesPerSecond;
  if (lowest <= 0 || settings_.lowSpeedWindow.count() <= 0) return 0;
  // A limit of the user's own keeps each connection to its share; the bound stays below it.
  if (param_.speedLimit > 0) {
    lowest = std::min<std::int64_t>(lowest, param_.speedLimit / std::max(connections_, 1) / 2);
  }
  return lowest;
}

bool DownloadTask::acceptFirstAnswer(const platform::TransferHead& head, std::int64_t asked,
                                     std::optional<std::size_t>& part) {
  const downloader::FileIdentity identity = downloader::identityOfFirstAnswer(head, asked);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    identity_ = identity;
    rangesAllowed_ = identity.rangesUsable();
    total_.store(identity.total);
    outcome_.total = identity.total;
  }
  if (identity.total >= 0 && !sizeRaised_) {
    sizeRaised_ = true;
    raise(EventKind::sizeKnown, downloader::clampToInt32(identity.total));
  }
  if (settings_.maxSize >= 0 && identity.total > settings_.maxSize) {
    fail(TaskCause::tooLarge,
         "the file is larger than " + std::to_string(settings_.maxSize) + " bytes");
    return false;
  }
  // A range from byte 0 is kept: the bytes it carries are a part of their own.
  const bool whole = !head.partial && identity.total >= 0 && identity.total <= asked;
  const std::int64_t lead = head.ftp       ? 0
                            : head.partial ? head.rangeLast + 1
                            : whole        ? identity.total
                                           : 0;
  if (!prepareFile(lead)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || failed_) return false;
    identityKnown_ = true;
    limit_.firstAnswerAccepted();
    done_.store(plan_.doneBytes());
    // A file the plan does not cut (one part: a small file, or a server without ranges) is
    // fetched by this one answer, or by one range when byte 0 is there already.
    if (rangesAllowed_ && connections_ > 1 && plan_.openParts() > 1) startConnections();
    // A range from byte 0 is kept whatever the plan: its end comes as any range's does, and
    // its connection stays open. An open-ended answer is kept only for a file in one part:
    // with parts to share, a server that limits each connection's rate would let its middle
    // out only at that rate while the ends of the ranges came at once, so its rest would
    // come last (measured: docs/downloader.md, "The first answer").
    if (threads_.empty() || lead > 0) part = plan_.claimAt(0, 0);
  }
  // The reservation of the file's space comes after the other connections' requests went
  // out, so that it overlaps their first round trips; their writes wait for it.
  const FileError reserved =
      settings_.preallocate ? file_->reserve(identity_.total) : FileError::none;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    fileReady_.store(true);
    changed_.notify_all();
  }
  if (reserved != FileError::none) {
    failFile(reserved);
    return false;
  }
  return part.has_value();
}

bool DownloadTask::prepareFile(std::int64_t lead) {
  Text target = param_.localPath;
  const platform::PathKind kind = platform::pathKind(target);
  if (kind == platform::PathKind::directory) {
    fail(TaskCause::targetIsDirectory, "the target is a directory");
    return false;
  }
  if (kind == platform::PathKind::file) {
    const std::int32_t answer =
        raise(EventKind::targetExists,
              downloader::clampToInt32(std::max<std::int64_t>(identity_.total, 0)));
    if (answer == 0) {
      const std::optional<Text> free = downloader::firstFreeNameOnDisk(target);
      if (!free) {
        fail(TaskCause::noFreeName, "no free name (1) to (99) beside the target");
        return false;
      }
      target = *free;
    } else if (answer != 2) {
      fail(TaskCause::gaveUp, "the target exists; the download was given up");
      return false;
    }
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stop_ || failed_) return false;
    outcome_.target = target;
  }
  downloader::TargetFile file(target);
  if (!file.partialPathFits()) {
    fail(TaskCause::pathTooLong, "the temporary file's path would reach 260 bytes");
    return false;
  }
  // The temporary file is claimed before anything of the target's files is read or
  // touched: one held by another task is left as it is, with its control file.
  const FileError opened = file.open();
  if (opened != FileError::none) {
    failFile(opened);
    return false;
  }
  const bool resumable = rangesAllowed_ && !identity_.validator().empty() && file.controlPathFits();
  std::vector<downloader::ByteRange> done;
  bool keep = false;
  if (resumable && file.kept()) {
    const std::optional<downloader::ControlRecord> record = file.loadControl();
    if (record && record->url == std::string(param_.remoteUrl.view()) &&
        record->size == identity_.total && record->validator == identity_.validator()) {
      done = record->done;
      keep = true;
    }
  }
  FileError error = keep ? FileError::none : file.restart();
  if (error == FileError::none) {
    error = file.checkSpace(identity_.total, settings_.freeSpace, settings_.freeSpaceMargin);
  }
  if (error != FileError::none) {
    file.discard();
    failFile(error);
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  file_.emplace(std::move(file));
  resumable_ = resumable;
  plan_.reset(identity_.total, rangesAllowed_ ? connections_ : 1, settings_.minimumSplit, done,
              rangesAllowed_, lead);
  return true;
}

void DownloadTask::startConnections() {
  // Called with mutex_ held, on the task's thread.
  for (std::int32_t id = 1; id < connections_; ++id) {
    ++busy_;
    try {
      threads_.emplace_back([this, id] {
        connectionLoop(id);
        // Joined by the task's thread, which goes on as soon as this thread has returned:
        // the library state goes first (platform/live_threads.h).
        platform::releaseThreadLibraryState();
      });
    } catch (const std::system_error&) {
      --busy_;
      break;
    }
  }
}

void DownloadTask::saveControlNow() {
  downloader::ControlRecord record;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!resumable_ || !file_) return;
    record.url = std::string(param_.remoteUrl.view());
    record.size = identity_.total;
    record.validator = identity_.validator();
    record.done = plan_.doneRanges();
  }
  file_->saveControl(record);
}

void DownloadTask::maybeSaveControl() {
  std::unique_lock<std::mutex> save(saveMutex_, std::try_to_lock);
  if (!save.owns_lock()) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastSave_ < settings_.controlSaveInterval) return;
  lastSave_ = now;
  saveControlNow();
}

void DownloadTask::finish() {
  bool complete = false;
  bool stopped = false;
  bool failed = false;
  std::int64_t total = -1;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    complete = identityKnown_ && !failed_ && plan_.complete();
    stopped = stop_;
    failed = failed_;
    total = plan_.total();
    ++busy_;  // raise() counts this thread out while the routine runs
  }
  if (complete) {
    const FileError error =
        !settings_.placeTarget ? file_->finishUnplaced(total)
                               : file_->commit(total, settings_.renameOver ? settings_.renameOver
                                                                           : &platform::renameOver);
    if (error == FileError::none) {
      // An unplaced download keeps its control file, every byte done, until its owner has
      // placed or refused it: a kill meanwhile leaves a file the next task need not fetch.
      if (!settings_.placeTarget) saveControlNow();
      std::lock_guard<std::mutex> lock(mutex_);
      outcome_.target = file_->target();
      if (!settings_.placeTarget) outcome_.temporary = file_->partial();
    } else {
      file_->discard();
      failFile(error);
      failed = true;
      complete = false;
    }
  }
  downloader::TaskOutcome outcome;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!complete && !failed && !stopped) {
      failed_ = true;
      outcome_.cause = TaskCause::badRange;
      outcome_.message = "the server gave no way to fetch the rest of the file";
      failed = true;
    }
    if (!complete && !failed_ && stopped) {
      outcome_.cause = TaskCause::stopped;
      outcome_.message = "stopped";
    }
    outcome_.total = total;
    outcome_.done = done_.load();
    outcome = outcome_;
  }
  if (!complete && file_) {
    // A network failure or a stop keeps the bytes for the next task when the file can be
    // resumed; a file failure, a file that changed on the server or a file that cannot be
    // resumed leaves nothing behind.
    const bool fileFailure =
        outcome.cause == TaskCause::diskFull || outcome.cause == TaskCause::accessDenied ||
        outcome.cause == TaskCause::targetIsDirectory || outcome.cause == TaskCause::fileError ||
        outcome.cause == TaskCause::pathTooLong || outcome.cause == TaskCause::fileChanged ||
        outcome.cause == TaskCause::tooLarge;
    if (resumable_ && !fileFailure) {
      saveControlNow();
      file_->close();
    } else {
      file_->discard();
    }
  }
  if (settings_.onOutcome) settings_.onOutcome(outcome);
  const std::int32_t value = complete ? downloader::clampToInt32(total)
                             : outcome.cause == TaskCause::stopped
                                 ? downloader::clampToInt32(outcome.done)
                                 : 0;
  // The claim on the temporary file is held through kind 4 only for a download handed over
  // there, which the update's own task places or refuses; any other task's files are free to
  // the next task once it has told its end.
  const bool handedOver = complete && !settings_.placeTarget;
  if (file_ && !handedOver) file_->release();
  // Done with the file and the connections. The routine of kind 4 may block for good (the
  // hand-over ends the program there), so the thread is not counted while it runs.
  downloader::liveTaskThreads().leave();
  raise(EventKind::taskOver, value);
  downloader::liveTaskThreads().enter();
  if (file_ && handedOver) file_->release();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
    changed_.notify_all();
  }
  detachFromHandle(*this);
}

}  // namespace zemvo
