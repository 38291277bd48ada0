#include "downloader/connection_limit.h"

#include <algorithm>

namespace zemvo::downloader {

ConnectionLimit::ConnectionLimit(std::int32_t connections, std::chrono::milliseconds probeAfter)
    : start_(std::max(1, connections)), allowed_(start_), probeAfter_(probeAfter) {}

bool ConnectionLimit::turnedAway(const platform::TransferOutcome& outcome, Sight sentWith,
                                 Clock::time_point now) {
  const std::int32_t status = outcome.head.ftp ? 0 : outcome.head.status;
  const bool busy = (status == 503 || status == 429) && answered_;
  if (!(outcome.tooManyConnections || busy)) return false;
  if (holding_ <= 1) {
    // The last one: the server was full with this task's other answers only if one was under
    // way while this request was out (already when it went out, or started since).
    if (!sentWith.underWay && sentWith.started == started_) return false;
    --holding_;
    return true;
  }
  // Below the connections holding a slot now, this one included: a slot given back must
  // not be free again at once.
  allowed_ = std::max(1, std::min(allowed_, holding_) - 1);
  --holding_;
  // A rise turned away: the server holds to its limit, so the next rise waits twice as long.
  if (rose_) probeAfter_ = std::min(probeAfter_ * 2, kLongestProbeWait);
  rose_ = false;
  lastChange_ = now;
  return true;
}

bool ConnectionLimit::afterPart(Clock::time_point now) {
  if (allowed_ >= start_ || now - lastChange_ < probeAfter_) return false;
  ++allowed_;
  rose_ = true;
  lastChange_ = now;
  return true;
}

}  // namespace zemvo::downloader
