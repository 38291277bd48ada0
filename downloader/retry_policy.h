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
// A permanent failure (an answer that waiting does not mend: isPermanentStatus, or a secure
// connection that cannot be set up) is counted for the whole task as well: the
// permanentTries-th one in a row uses the task's tries up, whatever retryCount says.
// Threads: shared by a task's connections; internally locked.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace zemvo::downloader {

// HTTP statuses that the same request meets again however long it waits: 400, 401, 403,
// 404, 405, 410, 414, 501. (408, 429 and the other 5xx are the server's passing state.)
bool isPermanentStatus(std::int32_t status);

struct RetrySettings {
  std::int32_t retryCount = 999;
  std::chrono::milliseconds retryInterval{5000};
  std::chrono::milliseconds retryAfterCap{60000};
  std::int32_t permanentTries = 3;
};

class RetryPolicy {
 public:
  RetryPolicy(const RetrySettings& settings, std::int32_t connections);

  // A try of `connection` failed with this HTTP status (0 when there was no answer) and
  // Retry-After seconds (-1 when absent): the wait before the next try, or nothing when
  // the connection has used up its tries.
  std::optional<std::chrono::milliseconds> afterFailure(std::int32_t connection,
                                                        std::int32_t status,
                                                        std::int32_t retryAfterSeconds,
                                                        bool permanent = false);
  // Bytes arrived on some connection.
  void afterProgress();

 private:
  RetrySettings settings_;
  std::vector<std::int32_t> failures_;  // per connection
  std::int32_t permanentFailures_ = 0;  // the task's, in a row
  mutable std::mutex mutex_;
};

}  // namespace zemvo::downloader
