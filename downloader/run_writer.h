// The writes of a download: each connection gathers the blocks of its answer into runs and
// writes each run at its offset into the temporary file (target_file.h), one write into the
// file at a time. The file's own lock, held by the kernel for each buffered write, made ten
// writers spin (docs/performance.md). So a run of kWriteBatch bytes is written when the file
// is free; while another connection writes, this one goes on receiving and gathers up to
// kLongestRun before it waits its turn: the file is rarely idle between two writers, and no
// connection sleeps on the lock while bytes wait for it in the socket.
//
// Threads: one WriteGate per task, shared by its connections; one RunWriter per answer, on
// its connection's thread alone. Ownership: the gate points at the task's file from open on,
// and the file outlives every writer. Failure: the file's FileError; a writer whose write
// failed writes nothing more.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "downloader/target_file.h"

namespace zemvo::downloader {

class WriteGate {
 public:
  // The file takes writes from now on (its space is reserved, or needs no reservation). None
  // comes before: a file system without fallocate has the reservation emulated by writing
  // into every block, which would overwrite bytes written meanwhile.
  void open(TargetFile& file);
  // Writes the bytes at `offset` once the gate is open and no other write runs; without
  // `wait`, only when that is so at once (nullopt: nothing written).
  std::optional<platform::FileError> write(std::int64_t offset, const std::vector<char>& bytes,
                                           bool wait);

 private:
  std::atomic<TargetFile*> file_{nullptr};
  std::mutex openMutex_;  // with opened_, for a write that waits for open
  std::condition_variable opened_;
  std::mutex turn_;  // one write into the file at a time
};

class RunWriter {
 public:
  static constexpr std::size_t kWriteBatch = 64 * 1024;   // a run written when the file is free
  static constexpr std::size_t kLongestRun = 128 * 1024;  // a run that waits for the file

  // written: after each run is in the file, its length (the caller counts it in its plan).
  RunWriter(WriteGate& gate, std::function<void(std::int64_t bytes)> written);

  // Bytes that arrived for `at`. A gathered run they do not follow, or that they would take
  // past kLongestRun, is written first. False: a write failed (now or before; error()).
  bool add(std::int64_t at, const char* data, std::size_t size);
  // Writes what is gathered, waiting for the file (the answer ended). False as for add.
  bool flush() { return write(true); }
  platform::FileError error() const { return error_; }

 private:
  bool write(bool wait);

  WriteGate& gate_;
  std::function<void(std::int64_t)> written_;
  std::vector<char> run_;
  std::int64_t runAt_ = 0;
  platform::FileError error_ = platform::FileError::none;
};

}  // namespace zemvo::downloader
