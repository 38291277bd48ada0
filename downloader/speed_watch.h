// The lowest speed of one answer: an answer that brings fewer than the lowest speed's bytes
// over a window is too slow, so a trickle ends as a failed try instead of holding the task.
// The windows are counted from the answer's head (the wait for a head is the receive
// timeout's); each window passed at speed starts the next.
// Threads: one watch per answer, on its connection's thread alone. No failures.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace zemvo::downloader {

// The lowest speed of one transfer in bytes per second; 0 when none is kept (no bytes or no
// window). Under a speed limit of the user's own the bound stays at most half of each
// connection's share of it.
std::int64_t lowestSpeed(std::int64_t bytesPerSecond, std::chrono::milliseconds window,
                         std::int32_t speedLimit, std::int32_t connections);

class SpeedWatch {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step {
    within,   // the window runs on
    passed,   // a window ended at speed: the answer is being served; the next one starts
    tooSlow,  // a window ended below the lowest speed
  };

  // lowest 0: no bound (add gives within for ever).
  SpeedWatch(std::int64_t lowest, std::chrono::milliseconds window, Clock::time_point now);

  // The answer's head arrived: the first window starts now.
  void start(Clock::time_point now);
  // `bytes` arrived at `now`.
  Step add(std::int64_t bytes, Clock::time_point now);
  bool tooSlow() const { return tooSlow_; }
  // Why a slow answer was given up, for people.
  std::string reason() const;

 private:
  std::int64_t lowest_;
  std::chrono::milliseconds window_;
  Clock::time_point windowStart_;
  std::int64_t windowBytes_ = 0;
  bool tooSlow_ = false;
};

}  // namespace zemvo::downloader
