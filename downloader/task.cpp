#include "downloader/task.h"

#include <algorithm>

#include "downloader/target_name.h"
#include "downloader/task_request.h"

namespace zemvo {

using downloader::TaskCause;
using platform::FileError;

namespace {

std::int32_t connectionsFor(const TaskParam& param,
                            const downloader::DownloaderSettings& settings) {
  return std::clamp(param.connectionCount, 1, std::max(1, settings.maxConnections));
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
      base_(downloader::baseRequest(param)),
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
  const std::string name = platform::fileErrorName(error);
  // Another updater's download is not a fault of the file: its name says it all.
  fail(causeOfFile(error),
       error == FileError::inUse ? name : std::string("the file cannot be written (") + name + ")");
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
    countOut();
  }
  const std::int32_t answer = param_.eventRoutine(static_cast<std::int32_t>(kind), 0, value, 0,
                                                  reinterpret_cast<std::intptr_t>(this));
  std::lock_guard<std::mutex> lock(mutex_);
  countIn();
  return answer;
}

void DownloadTask::countIn() { ++busy_; }

void DownloadTask::countOut() {
  --busy_;
  changed_.notify_all();
}

void DownloadTask::run() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    countIn();  // connection 0, until it leaves
  }
  connectionLoop(0);
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
  finish();
}

bool DownloadTask::bytesLast() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return rangesAllowed_;
}

downloader::TaskTrouble DownloadTask::trouble() const {
  std::lock_guard<std::mutex> lock(troubleMutex_);
  return trouble_;
}

void DownloadTask::noteFailedTry(downloader::TaskCause cause, const std::string& reason) {
  std::lock_guard<std::mutex> lock(troubleMutex_);
  ++trouble_.failedTries;
  trouble_.lastCause = cause;
  trouble_.lastFailure = reason;
}

void DownloadTask::noteProgress() {
  retry_.afterProgress();
  std::lock_guard<std::mutex> lock(troubleMutex_);
  trouble_.failedTries = 0;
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
  if (!prepareFile(lead, head.ftp)) return false;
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
    // come last (measured: docs/downloader.md, "The first answer"). An FTP transfer runs on
    // to the file's end whatever was asked, so the first one is kept as part 0 and ended at
    // that part's end: no session is opened only to be dropped after its head.
    if (threads_.empty() || lead > 0 || head.ftp) {
      part = plan_.claimAt(0, 0, std::chrono::steady_clock::now());
    }
  }
  // The reservation of the file's space comes after the other connections' requests went
  // out, so that it overlaps their first round trips; their writes wait for it.
  const FileError reserved =
      settings_.preallocate ? file_->reserve(identity_.total) : FileError::none;
  writes_.open(*file_);
  if (reserved != FileError::none) {
    failFile(reserved);
    return false;
  }
  return part.has_value();
}

bool DownloadTask::prepareFile(std::int64_t lead, bool ftp) {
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
  // An FTP transfer runs on to the file's end, so each split costs a cut more (what the
  // server has written past it when the data connection closes).
  plan_.splitOnlyTheLast(ftp);
  return true;
}

void DownloadTask::startConnections() {
  // Called with mutex_ held, on the task's thread.
  for (std::int32_t id = 1; id < connections_; ++id) {
    countIn();  // before the thread runs: a connection counts from its start until it leaves
    try {
      threads_.emplace_back([this, id] {
        connectionLoop(id);
        // Joined by the task's thread, which goes on as soon as this thread has returned:
        // the library state goes first (platform/live_threads.h).
        platform::releaseThreadLibraryState();
      });
    } catch (const std::system_error&) {
      countOut();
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

void DownloadTask::runWritten(std::size_t part, std::int64_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    plan_.written(part, bytes);
    if (plan_.complete()) changed_.notify_all();
  }
  maybeSaveControl();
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
    countIn();  // while the file is finished; raise() counts it out while the routine runs
  }
  if (complete && !placeFile(total)) {
    failed = true;
    complete = false;
  }
  const downloader::TaskOutcome outcome = endOutcome(complete, failed, stopped, total);
  if (!complete && file_) leaveFiles(outcome.cause);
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
    countOut();
  }
  detachFromHandle(*this);
}

bool DownloadTask::placeFile(std::int64_t total) {
  const FileError error = !settings_.placeTarget
                              ? file_->finishUnplaced(total)
                              : file_->commit(total, settings_.renameOver ? settings_.renameOver
                                                                          : &platform::renameOver);
  if (error != FileError::none) {
    file_->discard();
    failFile(error);
    return false;
  }
  // An unplaced download keeps its control file, every byte done, until its owner has
  // placed or refused it: a kill meanwhile leaves a file the next task need not fetch.
  if (!settings_.placeTarget) saveControlNow();
  std::lock_guard<std::mutex> lock(mutex_);
  outcome_.target = file_->target();
  if (!settings_.placeTarget) outcome_.temporary = file_->partial();
  return true;
}

downloader::TaskOutcome DownloadTask::endOutcome(bool complete, bool failed, bool stopped,
                                                 std::int64_t total) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!complete && !failed && !stopped) {
    failed_ = true;
    outcome_.cause = TaskCause::badRange;
    outcome_.message = "the server gave no way to fetch the rest of the file";
  }
  if (!complete && !failed_ && stopped) {
    outcome_.cause = TaskCause::stopped;
    outcome_.message = "stopped";
  }
  outcome_.total = total;
  outcome_.done = done_.load();
  return outcome_;
}

void DownloadTask::leaveFiles(TaskCause cause) {
  // A network failure or a stop keeps the bytes for the next task when the file can be
  // resumed; a file failure, a file that changed on the server or a file that cannot be
  // resumed leaves nothing behind.
  const bool fileFailure = cause == TaskCause::diskFull || cause == TaskCause::accessDenied ||
                           cause == TaskCause::targetIsDirectory || cause == TaskCause::fileError ||
                           cause == TaskCause::pathTooLong || cause == TaskCause::fileChanged ||
                           cause == TaskCause::tooLarge;
  if (resumable_ && !fileFailure) {
    saveControlNow();
    file_->close();
  } else {
    file_->discard();
  }
}

}  // namespace zemvo
