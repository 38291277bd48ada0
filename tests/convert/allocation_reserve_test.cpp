// The reserve that a failed allocation gives back before the fatal message: threads that fail
// at the same moment give it back once, not once each (a double free on the way to the
// message). The race shows under ThreadSanitizer and AddressSanitizer; a plain build sees it
// as a count when two threads meet in it.
#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>
#include <vector>

#include "platform/lifecycle_internal.h"

namespace zemvo::platform {
namespace {

TEST(AllocationReserve, ThreadsFailingAtOnceGiveItBackOnce) {
  constexpr int kRounds = 200;
  constexpr int kThreads = 4;
  for (int round = 0; round < kRounds; ++round) {
    installOutOfMemoryHandler();  // sets a new reserve aside
    std::atomic<int> ready{0};
    std::atomic<int> freed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&] {
        ++ready;
        while (ready.load() < kThreads) std::this_thread::yield();
        if (giveBackReserve()) ++freed;
      });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_EQ(freed.load(), 1) << "round " << round;
    EXPECT_FALSE(giveBackReserve()) << "the reserve is gone";
  }
  std::set_new_handler(nullptr);
}

}  // namespace
}  // namespace zemvo::platform
