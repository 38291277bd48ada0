// The threads that may be inside a network or crypto library (libcurl, OpenSSL, WinINet):
// what such a thread frees before it goes, and a count of the ones a layer lets run on their
// own (detached), so that the end of a program can wait, for a bounded time, until none is
// left.
//
// The rule: a thread that may have used one of these libraries frees the state the library
// keeps for it (releaseThreadLibraryState) as its last act: before it counts itself out
// (LiveThreads::leave does it first) or returns to the thread that joins it. The libraries
// would otherwise free that state in the thread's own exit, after the waiter was told the
// thread is done, and a program that ends just then ends with the thread inside a library's
// clean-up (OpenSSL's error and random state: freed under a process already ending, or
// reported as leaked by the leak checker).
//
// Threads: any. Ownership: make a LiveThreads with new and never destroy it, since a thread
// may count itself out while the process ends; every instance is waited for by
// waitForLibraryThreads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace zemvo::platform {

// Frees what the libraries keep for the calling thread (Linux: OpenSSL's thread state;
// Windows: nothing, see live_threads_windows.cpp). A later use of a library makes it anew.
void releaseThreadLibraryState();

class LiveThreads {
 public:
  LiveThreads();
  LiveThreads(const LiveThreads&) = delete;
  LiveThreads& operator=(const LiveThreads&) = delete;

  // Before the thread starts (on the starting thread), or on the thread coming back.
  void enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  // The counted thread itself, as its last act: its library state is freed first.
  void leave() {
    releaseThreadLibraryState();
    uncount();
  }
  // The starting thread, when the thread it counted could not be made.
  void notStarted() { uncount(); }
  // True once none is counted in; false when deadline came first.
  bool waitUntilNone(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_until(lock, deadline, [this] { return count_ == 0; });
  }

 private:
  void uncount() {
    std::lock_guard<std::mutex> lock(mutex_);
    --count_;
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  int count_ = 0;
  LiveThreads* next_ = nullptr;  // every instance, for waitForLibraryThreads
  friend bool waitForLibraryThreads(std::chrono::steady_clock::time_point deadline);
};

// Waits until no instance counts a thread in, at most until deadline; true when none does.
// A test program's end and a program's orderly end use it.
bool waitForLibraryThreads(std::chrono::steady_clock::time_point deadline);

}  // namespace zemvo::platform
