/*
 * Meters bytes with a bucket that starts full, refills with elapsed time and may go below zero,
 * the debt being turned into a waiting time.
 */
#include "downloader/rate_budget.h"

#include <algorithm>

namespace zemvo::downloader {

RateBudget::RateBudget(std::int64_t bytesPerSecond, std::int64_t burstBytes, Clock clock)
    : rate_(bytesPerSecond > 0 ? bytesPerSecond : 0),
      capacity_(std::max(static_cast<double>(rate_) / 10.0, static_cast<double>(burstBytes))),
      tokens_(capacity_),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      last_(clock_()) {}

std::chrono::nanoseconds RateBudget::reserve(std::int64_t bytes) {
  if (rate_ <= 0 || bytes <= 0) return std::chrono::nanoseconds(0);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto now = clock_();
  const double elapsed = std::chrono::duration<double>(now - last_).count();
  last_ = now;
  tokens_ = std::min(capacity_, tokens_ + elapsed * static_cast<double>(rate_));
  // The bytes are taken even when they are not there. At 100000 bytes per second, a full bucket of
  // 10000 asked for 30000 falls to -20000, a wait of 0.2 s.
  tokens_ -= static_cast<double>(bytes);
  if (tokens_ >= 0) return std::chrono::nanoseconds(0);
  return std::chrono::nanoseconds(
      static_cast<std::int64_t>(-tokens_ / static_cast<double>(rate_) * 1e9));
}

}  // namespace zemvo::downloader
