/*
 * Joins adjoining blocks in memory so that the file gets fewer, larger writes. add extends a run
 * and hands it to the gate, which lets one writer through at a time. A try that finds the file
 * taken keeps the run for a later add, so the last bytes need flush.
 */
#include "downloader/run_writer.h"

#include <algorithm>

namespace zemvo::downloader {

using platform::FileError;

void WriteGate::open(TargetFile& file) {
  {
    // Stored under the lock so that a waiter cannot see null and then miss the notification before
    // it sleeps.
    std::lock_guard<std::mutex> lock(openMutex_);
    file_.store(&file);
  }
  opened_.notify_all();
}

std::optional<FileError> WriteGate::write(std::int64_t offset, const std::vector<char>& bytes,
                                          bool wait) {
  TargetFile* file = file_.load();
  if (file == nullptr) {
    if (!wait) return std::nullopt;
    std::unique_lock<std::mutex> lock(openMutex_);
    opened_.wait(lock, [&] { return (file = file_.load()) != nullptr; });
  }
  std::unique_lock<std::mutex> turn(turn_, std::defer_lock);
  if (wait) {
    turn.lock();
  } else if (!turn.try_lock()) {
    return std::nullopt;  // another connection is writing
  }
  return file->writeAt(offset, bytes.data(), bytes.size());
}

RunWriter::RunWriter(WriteGate& gate, std::function<void(std::int64_t bytes)> written)
    : gate_(gate), written_(std::move(written)) {}

bool RunWriter::add(std::int64_t at, const char* data, std::size_t size) {
  if (!run_.empty() &&
      (runAt_ + static_cast<std::int64_t>(run_.size()) != at || run_.size() + size > kLongestRun)) {
    if (!write(true)) return false;
  }
  if (error_ != FileError::none) return false;
  if (run_.empty()) {
    run_.reserve(std::max(kLongestRun, size));
    runAt_ = at;
  }
  run_.insert(run_.end(), data, data + size);
  // Below 64 KiB the run only grows, from there each add tries the file, and at 128 KiB it waits.
  return run_.size() < kWriteBatch || write(run_.size() >= kLongestRun);
}

bool RunWriter::write(bool wait) {
  if (run_.empty() || error_ != FileError::none) return error_ == FileError::none;
  const std::optional<FileError> error = gate_.write(runAt_, run_, wait);
  if (!error) return true;  // not yet: the file is taken
  if (*error != FileError::none) {
    error_ = *error;
    return false;
  }
  const auto bytes = static_cast<std::int64_t>(run_.size());
  run_.clear();
  // Called after the gate has released its turn, so the callback does not hold up other writers.
  if (written_) written_(bytes);
  return true;
}

}  // namespace zemvo::downloader
