// Waiting in a test for a state that another thread brings about: the state is looked at
// every 2 ms (or as often as told, for a look that costs) until it holds or the limit has
// passed (a minute unless told, as a loaded machine under Wine may need). True when it
// holds; the limit only bounds a hang.
#pragma once

#include <chrono>
#include <thread>

#include "platform/thread.h"

namespace zemvo::testing {

template <typename State>
bool waitUntil(State state, std::chrono::milliseconds limit = std::chrono::minutes(1),
               std::chrono::milliseconds every = std::chrono::milliseconds(2)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!state()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(every);
  }
  return true;
}

// Stops the worker as the window's close does, then waits until its routine has returned.
inline bool stopAndWaitForEnd(platform::ThreadHandle worker,
                              std::chrono::milliseconds limit = std::chrono::minutes(1)) {
  platform::stopThread(worker);
  return waitUntil([worker] { return platform::threadFinished(worker); }, limit);
}

}  // namespace zemvo::testing
