// Every LiveThreads ever made, so that one wait covers them all.
#include "platform/live_threads.h"

#include <atomic>

namespace zemvo::platform {
namespace {

std::atomic<LiveThreads*> gAllCounts{nullptr};

}  // namespace

LiveThreads::LiveThreads() {
  next_ = gAllCounts.load();
  while (!gAllCounts.compare_exchange_weak(next_, this)) {
  }
}

bool waitForLibraryThreads(std::chrono::steady_clock::time_point deadline) {
  bool none = true;
  for (LiveThreads* threads = gAllCounts.load(); threads != nullptr; threads = threads->next_) {
    none = threads->waitUntilNone(deadline) && none;
  }
  return none;
}

}  // namespace zemvo::platform
