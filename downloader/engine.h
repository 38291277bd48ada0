// The downloader engine beside its contract: the settings tests and tools may change, the
// outcome of a task in detail, and exact 64-bit figures.
//
// addTaskWith is addTask with explicit settings (addTask uses defaultDownloaderSettings()
// with the platform's transfer; addTaskTelling the same with an outcome routine of the
// caller's). onOutcome runs on the task's thread just before kind 4.
// doneLength64 and totalLength64 may be called from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "downloader/downloader.h"
#include "platform/file_writer.h"
#include "platform/program_file.h"
#include "platform/transfer.h"

namespace zemvo::downloader {

using FetchRange = std::function<platform::TransferOutcome(const platform::TransferRequest&,
                                                           const platform::TransferSink&,
                                                           const platform::TransferCancel&)>;

// Why a task ended.
enum class TaskCause {
  none,               // every byte arrived and the target is in place
  stopped,            // destroyDownload
  httpStatus,         // the server answered with an error status (httpStatus says which)
  connectionFailed,   // no connection, a reset, a cut body, TLS or FTP failure
  timedOut,           // connect or receive timeout
  fileChanged,        // another size or validator than the first answer's
  badRange,           // a wrong Content-Range, or a range ignored
  refused,            // the transfer refused the request (scheme, a redirect to http)
  diskFull,           // no space for the file
  accessDenied,       // the folder or the file cannot be written
  targetIsDirectory,  // the target's name is a directory
  pathTooLong,        // the temporary file's path would reach 260 bytes
  fileError,          // another file failure (a missing folder, ...)
  gaveUp,             // the event routine answered 1 (or an unknown answer) to kind 18
  noFreeName,         // (1) to (99) all taken
  tooLarge,           // the file's size is above maxSize
  inUse,              // another updater's task holds the temporary file
};

struct TaskOutcome {
  TaskCause cause = TaskCause::none;
  std::int32_t httpStatus = 0;
  std::int64_t total = -1;  // the file's size, -1 while unknown
  std::int64_t done = 0;    // bytes in the temporary file (or the target after success)
  Text target;              // the file finally written: after the "(N)" rule, and after the
                            // fall-back when an old target could not be replaced; with
                            // placeTarget false, the name the download is meant to take
  Text temporary;           // placeTarget false and success: the whole download, still under
                            // its temporary name, for the caller to check and place
  std::string message;      // one line for people
  bool success() const { return cause == TaskCause::none; }
};

struct DownloaderSettings {
  // Tries after a failure that waiting can mend (no connection, a timeout, a cut answer, a
  // 5xx, 408, 429), retryInterval apart; a permanent failure (an HTTP 400, 401, 403, 404,
  // 405, 410, 414 or 501, a secure connection that cannot be set up) ends the task at its
  // permanentTries-th try (downloader/retry_policy.h).
  std::int32_t retryCount = 999;
  std::int32_t permanentTries = 3;
  std::chrono::milliseconds retryInterval{5000};
  std::chrono::milliseconds retryAfterCap{60000};
  // A part is never split into pieces smaller than this.
  std::int64_t minimumSplit = 512 * 1024;
  // The first request over HTTP and HTTPS asks for bytes [0, firstRange): a file no larger
  // comes whole in that one answer, and a larger one keeps the answer as its first part, on a
  // connection that stays open for the next range. 0: the first request asks for the whole
  // file, and its answer is let go after the head when the file is cut into parts.
  std::int64_t firstRange = 2 * 1024 * 1024;
  // connectionCount is held within 1..maxConnections.
  std::int32_t maxConnections = 16;
  // After a server turned a connection away for being one too many, the task tries one
  // connection more once this long has passed without another refusal (downloader/
  // connection_limit.h).
  std::chrono::milliseconds connectionProbeAfter{30000};
  // Reserve the file's size on disk before the first byte is written (the first requests
  // go out meanwhile).
  bool preallocate = true;
  // How often the control file is brought up to date while bytes arrive.
  std::chrono::milliseconds controlSaveInterval{1000};
  FetchRange transport;  // empty: refused (addTask puts the platform's here)
  // The rename of the finished temporary file over its target; empty: platform::renameOver.
  // Tests put a refusal here to stand for an old file the system will not replace.
  std::function<platform::FileError(const Text& from, const Text& to)> renameOver;
  // False: a finished download keeps its temporary name ("<target>.part"; its control file
  // goes) and the outcome names it as `temporary`; the caller checks the bytes and gives
  // them the target's name itself, so no unchecked file ever replaces an older one.
  bool placeTarget = true;
  // The bytes free in a folder (-1: unknown); empty: platform::availableBytes. Tests put a
  // figure here so that a task's size does not depend on the test machine's disk.
  std::function<std::int64_t(const Text& folder)> freeSpace;
  // The largest file a task takes: a size above it (announced, or reached by a file of
  // unknown size) ends the task at once (tooLarge), leaving no file. -1: no bound. The
  // default is the largest program the signature check reads: a larger download could never
  // be verified.
  std::int64_t maxSize = platform::kLargestVerifiedProgram;
  // What must stay free on the target's disk beside the file's missing bytes; a task that
  // would leave less ends at once (diskFull), leaving no file. 64 MiB: room for the system's
  // own writes (logs, swap, the player's state) when the download is as large as it may be.
  std::int64_t freeSpaceMargin = std::int64_t{64} << 20;
  // The lowest speed of one transfer: one that brings fewer than lowSpeedBytesPerSecond over
  // lowSpeedWindow (counted from its answer's head) is given up as a failed try (timedOut,
  // and no progress for the retry count), so that a trickle cannot hold the task for ever.
  // 0 bytes: no bound. With a speedLimit the bound is at most a half of each connection's
  // share of it.
  std::int64_t lowSpeedBytesPerSecond = 1024;
  std::chrono::milliseconds lowSpeedWindow{30000};
  std::function<void(const TaskOutcome&)> onOutcome;
};

// The settings addTask uses; change them before the first task (not thread-safe).
DownloaderSettings& defaultDownloaderSettings();

bool addTaskWith(Download& download, const TaskParam& param, const DownloaderSettings& settings);
// addTask that also tells onOutcome (on the task's thread, before kind 4) how the task
// ended: a caller learns there which file the download finally became.
// placeTarget as in DownloaderSettings.
bool addTaskTelling(Download& download, const TaskParam& param,
                    std::function<void(const TaskOutcome&)> onOutcome, bool placeTarget = true);

// A task's trouble while it runs: the tries that failed since the last lasting progress
// (0 while things go well; an answer that was cut before it left any bytes for good counts)
// and the last failed try's cause and one-line reason (kept after progress; none and empty
// before any failure).
struct TaskTrouble {
  std::int32_t failedTries = 0;
  TaskCause lastCause = TaskCause::none;
  std::string lastFailure;
};
// Any thread; {} without a task.
TaskTrouble taskTrouble(const Download& download);

// Exact figures: bytes done (0 without a task) and the total (-1 while unknown or without
// a task).
std::int64_t doneLength64(const Download& download);
std::int64_t totalLength64(const Download& download);
// Whether the handle holds a task (false after kind 4 returned, or after destroyDownload).
bool holdsTask(const Download& download);

// For the end of a program, after destroyDownload: waits until every task's thread has
// ended (one inside the routine of kind 4, which may never return, is not waited for) and
// no transfer thread is left inside the network library, or until limit has passed; false
// when something still runs. Any thread but a task's own.
bool waitForDownloadThreads(std::chrono::milliseconds limit);

// The contract's 32-bit figure for a 64-bit size: sizes from 2 GiB up give INT32_MAX,
// never a negative or wrapped value.
constexpr std::int32_t clampToInt32(std::int64_t value) {
  return value > INT32_MAX ? INT32_MAX : (value < 0 ? 0 : static_cast<std::int32_t>(value));
}

}  // namespace zemvo::downloader
