// The connection limit: how many connections the task may hold at once, as the server allows.
//
// A task starts with its connectionCount. A server that limits the connections of one client
// turns the extra ones away: an FTP 421 (or a 530 that says so), or an HTTP 503 or 429 while
// the server has answered this task (its first answer was accepted: the server serves this
// client, so it is not down, only full). Such a refusal is no failed try: the task's count
// drops by one below the connections then holding a slot, that connection's part goes back to
// the plan, and the connection waits for a slot. The task completes with the connections the
// server grants; the count never drops below 1. The last connection holding a slot asks again
// at once when another answer of the task was under way while its request was out (the
// server was full with this task, and the others have ended since); otherwise its refusal is
// an ordinary failed try (Retry-After honoured).
// The count rises again by one after `probeAfter` without a refusal, at most back to where
// it began; a rise that is turned away doubles the wait before the next (up to ten
// minutes), so a server that holds to its limit sees a handful of extra requests over a long
// task, not one every part.
// Threads: none of its own; the task calls it under its lock.
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/transfer.h"

namespace zemvo::downloader {

class ConnectionLimit {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionLimit(std::int32_t connections, std::chrono::milliseconds probeAfter);

  // A connection may make requests only while it holds a slot.
  bool slotFree() const { return holding_ < allowed_; }
  void takeSlot() { ++holding_; }
  void giveSlot() { --holding_; }

  // The task's first answer was accepted, whether its body is kept or dropped.
  void firstAnswerAccepted() { answered_ = true; }
  // An answer of this task is being served (its head was accepted) until it ends.
  void answerStarted() {
    ++served_;
    ++started_;
  }
  void answerEnded() { --served_; }
  std::int32_t served() const { return served_; }

  // What a request saw of the task's other answers when it went out.
  struct Sight {
    std::uint64_t started = 0;
    bool underWay = false;
  };
  Sight sight() const { return {started_, served_ > 0}; }

  // A try that ended without its bytes, on a connection that holds a slot and whose own
  // answer is not counted as served, its request sent with `sentWith`: true when the server
  // turned it away for being one too many. The slot is then given back, and the count has
  // dropped unless this was the last connection holding one.
  bool turnedAway(const platform::TransferOutcome& outcome, Sight sentWith, Clock::time_point now);
  // A part was finished: gives whether the count rose (a slot is free for one more).
  bool afterPart(Clock::time_point now);

  std::int32_t allowed() const { return allowed_; }
  // Whether the server grants fewer connections than the task started with.
  bool limited() const { return allowed_ < start_; }

 private:
  std::int32_t start_;
  std::int32_t allowed_;
  std::int32_t holding_ = 0;
  std::int32_t served_ = 0;
  std::uint64_t started_ = 0;  // answers of the task served so far
  bool answered_ = false;      // the server has answered this task
  std::chrono::milliseconds probeAfter_;
  Clock::time_point lastChange_{};  // the last refusal or rise
  bool rose_ = false;               // the last change was a rise
  static constexpr std::chrono::milliseconds kLongestProbeWait{std::chrono::minutes(10)};
};

}  // namespace zemvo::downloader
