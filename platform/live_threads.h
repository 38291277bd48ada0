// A count of the threads that a layer lets run on their own (detached) while they may still
// be inside a library, so that the end of the process can wait, for a bounded time, until
// none is left: a process that ends with a thread in the middle of a library (WinINet,
// Wine's own layer under it) may fail in that library's clean-up instead of ending cleanly.
//
// Threads: any. Ownership: make an instance with new and never destroy it, since a thread
// may count itself out while the process ends.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zemvo::platform {

class LiveThreads {
 public:
  void enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    --count_;
    changed_.notify_all();
  }
  // True once none is counted in; false when deadline came first.
  bool waitUntilNone(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
};

}  // namespace zemvo::platform
