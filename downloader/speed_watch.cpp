#include "downloader/speed_watch.h"

#include <algorithm>

namespace zemvo::downloader {

std::int64_t lowestSpeed(std::int64_t bytesPerSecond, std::chrono::milliseconds window,
                         std::int32_t speedLimit, std::int32_t connections) {
  if (bytesPerSecond <= 0 || window.count() <= 0) return 0;
  if (speedLimit <= 0) return bytesPerSecond;
  return std::min<std::int64_t>(bytesPerSecond, speedLimit / std::max(connections, 1) / 2);
}

SpeedWatch::SpeedWatch(std::int64_t lowest, std::chrono::milliseconds window, Clock::time_point now)
    : lowest_(lowest), window_(window), windowStart_(now) {}

void SpeedWatch::start(Clock::time_point now) { windowStart_ = now; }

SpeedWatch::Step SpeedWatch::add(std::int64_t bytes, Clock::time_point now) {
  if (lowest_ <= 0) return Step::within;
  windowBytes_ += bytes;
  if (now - windowStart_ < window_) return Step::within;
  // The bytes of a window that a late block ends are measured against the window's own length.
  if (windowBytes_ * 1000 < lowest_ * window_.count()) {
    tooSlow_ = true;
    return Step::tooSlow;
  }
  windowStart_ = now;
  windowBytes_ = 0;
  return Step::passed;
}

std::string SpeedWatch::reason() const {
  return "slower than " + std::to_string(lowest_) + " bytes/s over " +
         std::to_string(window_.count()) + " ms";
}

}  // namespace zemvo::downloader
