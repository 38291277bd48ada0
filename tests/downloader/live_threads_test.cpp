// The threads that may be inside a network or crypto library: a thread counts itself out
// only after its library state is gone, and one wait covers every count.
#include "platform/live_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#ifndef _WIN32
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#endif

namespace zemvo::platform {
namespace {

using Clock = std::chrono::steady_clock;

TEST(LiveThreads, OneWaitCoversEveryCount) {
  auto* tasks = new LiveThreads;
  auto* requests = new LiveThreads;
  tasks->enter();
  requests->enter();
  EXPECT_FALSE(waitForLibraryThreads(Clock::now()));
  std::thread([tasks] { tasks->leave(); }).join();
  EXPECT_FALSE(waitForLibraryThreads(Clock::now()));
  requests->notStarted();
  EXPECT_TRUE(waitForLibraryThreads(Clock::now()));
}

#ifndef _WIN32
// OpenSSL's allocations still held, counted through its own allocation hooks, which must be
// in place before its first allocation (so at the program's start).
std::atomic<long> gHeld{0};

void* heldMalloc(std::size_t size, const char*, int) {
  void* block = std::malloc(size);
  if (block != nullptr) ++gHeld;
  return block;
}
void heldFree(void* block, const char*, int) {
  if (block == nullptr) return;
  --gHeld;
  std::free(block);
}
void* heldRealloc(void* block, std::size_t size, const char* file, int line) {
  if (block == nullptr) return heldMalloc(size, file, line);
  if (size == 0) {
    heldFree(block, file, line);
    return nullptr;
  }
  return std::realloc(block, size);
}

const bool gHooked = CRYPTO_set_mem_functions(heldMalloc, heldRealloc, heldFree) == 1;

// What a TLS transfer leaves OpenSSL holding for its thread: an error queue and the thread's
// random generators.
void useOpenSsl() {
  unsigned char bytes[16];
  EXPECT_EQ(RAND_bytes(bytes, sizeof bytes), 1);
  ERR_raise(ERR_LIB_USER, 1);
  ERR_clear_error();
}

// Linux only: on Windows WinINet's per-thread state goes with the system loader's thread
// detach, which the process end is ordered against, and there is nothing of the thread's own
// to free (platform/windows/live_threads_windows.cpp).
TEST(LiveThreads, AThreadCountedOutHoldsNoOpenSslState) {
  ASSERT_TRUE(gHooked);
  useOpenSsl();  // the library's shared state, made once, is not the thread's
  auto* threads = new LiveThreads;
  threads->enter();
  long before = 0;
  long used = 0;
  long afterLeave = 0;
  std::thread([&] {
    before = gHeld.load();
    useOpenSsl();
    used = gHeld.load();
    threads->leave();
    // From here the program may end at any moment: nothing of OpenSSL's may be left to free
    // in this thread's exit.
    afterLeave = gHeld.load();
  }).join();
  EXPECT_GT(used, before) << "the thread made no state of its own: the test shows nothing";
  EXPECT_EQ(afterLeave, before);
  EXPECT_TRUE(threads->waitUntilNone(Clock::now()));
}
#endif

}  // namespace
}  // namespace zemvo::platform
