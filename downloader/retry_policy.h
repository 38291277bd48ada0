// The retry policy: how long a failed connection waits before it tries again, and when the
// task gives up.
//
// A try that fails counts; a try that delivered bytes clears the count. After retryCount
// failed tries in a row the task fails. A 503 or 429 answer with Retry-After waits what the
// server asks, bounded by retryAfterCap; every other failure waits retryInterval.
// Threads: shared by a task's connections; internally locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>

namespace zemvo::downloader {

struct RetrySettings {
  std::int32_t retryCount = 999;
  std::chrono::milliseconds retryInterval{5000};
  std::chrono::milliseconds retryAfterCap{60000};
};

class RetryPolicy {
 public:
  explicit RetryPolicy(const RetrySettings& settings) : settings_(settings) {}

  // A try failed with this HTTP status (0 when there was no answer) and Retry-After
  // seconds (-1 when absent): the wait before the next try, or nothing when the task
  // must give up.
  std::optional<std::chrono::milliseconds> afterFailure(std::int32_t status,
                                                        std::int32_t retryAfterSeconds);
  // A try delivered bytes.
  void afterProgress();

 private:
  RetrySettings settings_;
  std::int32_t failures_ = 0;
  mutable std::mutex mutex_;
};

}  // namespace zemvo::downloader
