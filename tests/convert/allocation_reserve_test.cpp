// The reserve that a failed allocation gives back before the fatal message: threads that fail
// at the same moment give it back once, not once each (a double free on the way to the
// message). The race shows under ThreadSanitizer and AddressSanitizer; a plain build sees it
// as a count when two threads meet in it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/lifecycle.h"
#include "platform/lifecycle_internal.h"

// g++ sees this file's operator delete free what its operator new took from malloc, and
// takes the pair for a mismatch.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace {

// The next allocation fails, once: operator new answers it as a full memory does, by
// calling the new handler.
std::atomic<bool> gFailNext{false};

}  // namespace

void* operator new(std::size_t size) {
  for (;;) {
    void* memory = gFailNext.exchange(false) ? nullptr : std::malloc(size ? size : 1);
    if (memory) return memory;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace zemvo::platform {
namespace {

#ifdef _WIN32
constexpr int kFatalExitCode = -1;
#else
constexpr int kFatalExitCode = 255;  // -1 in an 8-bit exit status
#endif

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

// An allocation that fails while the thread holds the platform's own lock (registering a
// release) is the fatal end too; the fatal end takes that lock again on the same thread, and
// the process used to hang there.
TEST(AllocationReserveDeathTest, AFailureInsideThePlatformsLockIsTheFatalEnd) {
  EXPECT_EXIT(
      {
        installOutOfMemoryHandler();
        gFailNext = true;
        atPlatformRelease([] {});
        std::_Exit(0);
      },
      testing::ExitedWithCode(kFatalExitCode), "");
}

}  // namespace
}  // namespace zemvo::platform
