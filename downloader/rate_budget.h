// The rate budget: one token bucket shared by every connection of a task, so that the
// task's bytes per second stay within its speedLimit whatever the number of connections.
//
// Threads: reserve from any connection thread; internally locked. The clock is injected so
// that a test can drive time. A rate of 0 or less means no limit (reserve gives 0).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

namespace zemvo::downloader {

class RateBudget {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  // bytesPerSecond <= 0: unlimited. The bucket holds at most a tenth of a second of bytes
  // (at least one block), so a pause never turns into a burst.
  explicit RateBudget(std::int64_t bytesPerSecond, std::int64_t burstBytes = 0,
                      Clock clock = nullptr);

  // Takes `bytes` from the budget; the result is how long the caller must wait before it
  // uses them (zero when the bucket held enough). The debt is shared: later callers wait
  // behind it.
  std::chrono::nanoseconds reserve(std::int64_t bytes);

 private:
  std::int64_t rate_;
  double capacity_;
  double tokens_;
  Clock clock_;
  std::chrono::steady_clock::time_point last_;
  std::mutex mutex_;
};

}  // namespace zemvo::downloader
