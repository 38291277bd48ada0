#include "downloader/retry_policy.h"

#include <algorithm>

namespace zemvo::downloader {

std::optional<std::chrono::milliseconds> RetryPolicy::afterFailure(std::int32_t status,
                                                                   std::int32_t retryAfterSeconds) {
  std::lock_guard<std::mutex> lock(mutex_);
  ++failures_;
  if (failures_ > settings_.retryCount) return std::nullopt;
  if ((status == 503 || status == 429) && retryAfterSeconds >= 0) {
    const std::chrono::milliseconds asked(static_cast<std::int64_t>(retryAfterSeconds) * 1000);
    return std::min(asked, settings_.retryAfterCap);
  }
  return settings_.retryInterval;
}

void RetryPolicy::afterProgress() {
  std::lock_guard<std::mutex> lock(mutex_);
  failures_ = 0;
}

}  // namespace zemvo::downloader
