// Worker threads: the stop request, the commit sections that a stop waits for, and the
// callbacks that cut a blocking call short.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/thread.h"
#include "tests/support/wait.h"

namespace zemvo::platform {
namespace {

using namespace std::chrono_literals;

// The routines take no parameter, so each test's worker talks through these.
std::atomic<int> gWrites{0};
std::atomic<bool> gInSection{false};
std::atomic<bool> gSectionDone{false};
std::atomic<bool> gWorkerSawStop{false};
std::atomic<bool> gWorkerEnded{false};
std::atomic<int> gCallbackCalls{0};
std::atomic<bool> gLeaving{false};
std::atomic<int> gCallbackTail{0};

void resetFlags() {
  gWrites = 0;
  gInSection = false;
  gSectionDone = false;
  gWorkerSawStop = false;
  gWorkerEnded = false;
  gCallbackCalls = 0;
  gLeaving = false;
}

void writeUntilStopped() {
  while (runUnlessStopped([] { gWrites.fetch_add(1); })) std::this_thread::yield();
  gWorkerSawStop = stopRequested();
  gWorkerEnded = true;
}

void slowSection() {
  runUnlessStopped([] {
    gInSection = true;
    // The section lasts until the stop has been asked for, so the stop meets it under way.
    while (!stopRequested()) std::this_thread::sleep_for(1ms);
    gSectionDone = true;
  });
  gWorkerEnded = true;
}

void blockUntilCut() {
  std::mutex m;
  std::condition_variable cv;
  bool cut = false;
  {
    StopCallback onStop([&] {
      gCallbackCalls.fetch_add(1);
      std::lock_guard<std::mutex> lock(m);
      cut = true;
      cv.notify_all();
    });
    gInSection = true;
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return cut; });
  }
  gWorkerSawStop = stopRequested();
  gWorkerEnded = true;
}

// The callback returns only once the worker is ending its StopCallback, and then after a tail
// of gCallbackTail steps, so that across rounds the callback's end meets each step of the
// StopCallback's wait for it.
void leaveWhileTheCallbackEnds() {
  std::atomic<bool> cut{false};
  {
    StopCallback onStop([&cut] {
      cut = true;
      while (!gLeaving.load()) std::this_thread::yield();
      std::atomic<int> steps{0};
      while (steps.fetch_add(1, std::memory_order_relaxed) < gCallbackTail.load()) {
      }
    });
    gInSection = true;
    while (!cut.load()) std::this_thread::yield();
    gLeaving = true;
  }
  gWorkerEnded = true;
}

void waitForStopThenRegister() {
  while (!stopRequested()) std::this_thread::sleep_for(1ms);
  StopCallback late([] { gCallbackCalls.fetch_add(1); });
  gWorkerEnded = true;
}

TEST(WorkerThread, NothingIsWrittenOnceStopThreadHasReturned) {
  resetFlags();
  ThreadHandle worker = startThread(writeUntilStopped);
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(testing::waitUntil([] { return gWrites.load() > 100; }));
  stopThread(worker);
  const int afterStop = gWrites.load();
  ASSERT_TRUE(testing::waitUntil([] { return gWorkerEnded.load(); }));
  EXPECT_EQ(gWrites.load(), afterStop);
  EXPECT_TRUE(gWorkerSawStop.load());
}

TEST(WorkerThread, StopWaitsForTheSectionUnderWay) {
  resetFlags();
  ThreadHandle worker = startThread(slowSection);
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(testing::waitUntil([] { return gInSection.load(); }));
  stopThread(worker);
  EXPECT_TRUE(gSectionDone.load());
  // Let the worker finish, so that its last write cannot land in the next test's flags.
  ASSERT_TRUE(testing::waitUntil([] { return gWorkerEnded.load(); }));
}

TEST(WorkerThread, StopCutsABlockingCallThroughItsCallbackOnce) {
  resetFlags();
  ThreadHandle worker = startThread(blockUntilCut);
  ASSERT_NE(worker, nullptr);
  ASSERT_TRUE(testing::waitUntil([] { return gInSection.load(); }));
  stopThread(worker);
  ASSERT_TRUE(testing::waitUntil([] { return gWorkerEnded.load(); }));
  EXPECT_EQ(gCallbackCalls.load(), 1);
  EXPECT_TRUE(gWorkerSawStop.load());
  stopThread(worker);  // a finished worker: nothing happens
  EXPECT_EQ(gCallbackCalls.load(), 1);
}

// A wait for the callback that missed its end would hang the worker for good (the close of
// the window during a request then never saw the worker end).
TEST(WorkerThread, AStopCallbackEndsWhateverMomentItsCallbackEndsAt) {
  for (int round = 0; round < 400; ++round) {
    resetFlags();
    gCallbackTail = (round % 100) * 30;
    ThreadHandle worker = startThread(leaveWhileTheCallbackEnds);
    ASSERT_NE(worker, nullptr);
    ASSERT_TRUE(testing::waitUntil([] { return gInSection.load(); }));
    stopThread(worker);
    ASSERT_TRUE(testing::waitUntil([worker] { return threadFinished(worker); }))
        << "round " << round;
  }
}

TEST(WorkerThread, ACallbackMadeAfterTheStopRunsAtOnce) {
  resetFlags();
  ThreadHandle worker = startThread(waitForStopThenRegister);
  ASSERT_NE(worker, nullptr);
  stopThread(worker);
  ASSERT_TRUE(testing::waitUntil([] { return gWorkerEnded.load(); }));
  EXPECT_EQ(gCallbackCalls.load(), 1);
}

TEST(WorkerThread, OutsideAWorkerSectionsRunAndNothingIsStopped) {
  resetFlags();
  EXPECT_FALSE(stopRequested());
  EXPECT_TRUE(runUnlessStopped([] { gWrites = 1; }));
  EXPECT_EQ(gWrites.load(), 1);
  {
    StopCallback never([] { gCallbackCalls.fetch_add(1); });
  }
  EXPECT_EQ(gCallbackCalls.load(), 0);
  stopThread(nullptr);
  EXPECT_EQ(startThread(nullptr), nullptr);
}

}  // namespace
}  // namespace zemvo::platform
