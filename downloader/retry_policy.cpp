/*
 * Turns each failure into a wait or into the end of a connection's tries. Failures raise counters
 * under one mutex, and progress sets them all back to zero.
 */
#include "downloader/retry_policy.h"

#include <algorithm>

namespace zemvo::downloader {

bool isPermanentStatus(std::int32_t status) {
  switch (status) {
    case 400:
    case 401:
    case 403:
    case 404:
    case 405:
    case 410:
    case 414:
    case 501:
      return true;
    default:
      return false;
  }
}

RetryPolicy::RetryPolicy(const RetrySettings& settings, std::int32_t connections)
    : settings_(settings), failures_(static_cast<std::size_t>(std::max(1, connections)), 0) {}

std::optional<std::chrono::milliseconds> RetryPolicy::afterFailure(std::int32_t connection,
                                                                   std::int32_t status,
                                                                   std::int32_t retryAfterSeconds,
                                                                   bool permanent) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A negative number uses the first counter and one too high the last; the constructor makes at
  // least one, so size() - 1 cannot wrap.
  const std::size_t index =
      std::min(static_cast<std::size_t>(std::max(0, connection)), failures_.size() - 1);
  if (++failures_[index] > settings_.retryCount) return std::nullopt;
  // Other failures in between leave this count as it is; only afterProgress clears it.
  if (permanent && ++permanentFailures_ >= settings_.permanentTries) return std::nullopt;
  if ((status == 503 || status == 429) && retryAfterSeconds >= 0) {
    // Widened first, as 32 bits overflow past 2147483 seconds; 120 gives 120000 ms, cut to the
    // default cap of 60000.
    const std::chrono::milliseconds asked(static_cast<std::int64_t>(retryAfterSeconds) * 1000);
    return std::min(asked, settings_.retryAfterCap);
  }
  return settings_.retryInterval;
}

void RetryPolicy::afterProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fill(failures_.begin(), failures_.end(), 0);
  permanentFailures_ = 0;
}

}  // namespace zemvo::downloader
