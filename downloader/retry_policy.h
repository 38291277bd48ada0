// The retry policy: how long a failed connection waits before it tries again, and when a
// connection has used up its tries.
//
// Each connection counts its own failed tries in a row, so that several connections failing
// at once (a server that refuses them together) spend one try each, not the task's whole
// budget before the first wait. Bytes arriving on any connection start every count again:
// the server is serving the task. A connection whose count passes retryCount has had no
// progress on any connection over the whole budget. A 503 or 429 answer with Retry-After
// waits what the server asks, bounded by retryAfterCap; every other failure waits
// retryInterval.
// Threads: shared by a task's connections; internally locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zemvo::downloader {

struct RetrySettings {
  std::int32_t retryCount = 999;
  std::chrono::milliseconds retryInterval{5000};
  std::chrono::milliseconds retryAfterCap{60000};
};

class RetryPolicy {
 public:
  RetryPolicy(const RetrySettings& settings, std::int32_t connections);

  // A try of `connection` failed with this HTTP status (0 when there was no answer) and
  // Retry-After seconds (-1 when absent): the wait before the next try, or nothing when
  // the connection has used up its tries.
  std::optional<std::chrono::milliseconds> afterFailure(std::int32_t connection,
                                                        std::int32_t status,
                                                        std::int32_t retryAfterSeconds);
  // Bytes arrived on some connection.
  void afterProgress();

 private:
  RetrySettings settings_;
  std::vector<std::int32_t> failures_;  // per connection
  mutable std::mutex mutex_;
};

}  // namespace zemvo::downloader
