// The portable half of the process's life: the exit routine, the releases of the orderly
// end, the fatal end and the answer to memory that cannot be allocated. The platform files
// add start-up, the end request and the message.
#include "platform/lifecycle.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "platform/lifecycle_internal.h"

namespace zemvo::platform {
namespace {

// Recursive: an allocation that fails inside it (registering a release) becomes the fatal
// end on the same thread, which takes it again to take the exit routine out and release.
std::recursive_mutex gMutex;
ExitRoutine gExitRoutine = nullptr;
std::vector<void (*)()> gReleases;
std::atomic<bool> gEndUnderWay{false};
std::atomic<bool> gFatalUnderWay{false};
// Set on the thread that carries out the fatal end.
thread_local bool tInFatalEnd = false;

std::mutex gReceiverMutex;
std::condition_variable gReceiverChanged;
EndReceiver gReceiver = EndReceiver::notYet;

// Set aside at start-up and given back when an allocation fails, so that the fatal message
// still has memory to be shown with. Taken by one exchange: two threads failing at once
// must not both free it.
std::atomic<char*> gReserve{nullptr};
constexpr std::size_t kReserveSize = 256 * 1024;

void releasePlatform() {
  std::vector<void (*)()> releases;
  {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    releases.swap(gReleases);
  }
  for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)();
}

void onAllocationFailure() {
  giveBackReserve();
  fatalError("\xC4\xDA\xB4\xE6\xB7\xD6\xC5\xE4\xCA\xA7\xB0\xDC");  // 内存分配失败
}

}  // namespace

void registerExitRoutine(ExitRoutine routine) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  gExitRoutine = routine;
}

void unregisterExitRoutine() { registerExitRoutine(nullptr); }

void atPlatformRelease(void (*release)()) {
  std::lock_guard<std::recursive_mutex> lock(gMutex);
  gReleases.push_back(release);
}

bool orderlyEndUnderWay() { return gEndUnderWay.load(); }

namespace {
constexpr long long kNoEndCode = 1LL << 40;
std::atomic<long long> gEndCode{kNoEndCode};
}  // namespace

void noteEndCode(int exitCode) {
  long long none = kNoEndCode;
  gEndCode.compare_exchange_strong(none, exitCode);
}

int endCodeOr(int exitCode) {
  const long long noted = gEndCode.load();
  return noted == kNoEndCode ? exitCode : static_cast<int>(noted);
}

void setEndReceiver(EndReceiver state) {
  {
    std::lock_guard<std::mutex> lock(gReceiverMutex);
    gReceiver = state;
  }
  gReceiverChanged.notify_all();
}

bool awaitEndReceiver() {
  // A fatal end finishes the process with -1; a request must not end it with its own code.
  if (gFatalUnderWay.load()) waitForTheEnd();
  EndReceiver state;
  {
    std::unique_lock<std::mutex> lock(gReceiverMutex);
    gReceiverChanged.wait(lock, [] { return gReceiver != EndReceiver::notYet; });
    state = gReceiver;
  }
  if (state == EndReceiver::none || gFatalUnderWay.load()) waitForTheEnd();
  return state == EndReceiver::alive;
}

[[noreturn]] void waitForTheEnd() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

bool giveBackReserve() {
  char* reserve = gReserve.exchange(nullptr);
  delete[] reserve;
  return reserve != nullptr;
}

void installOutOfMemoryHandler() {
  if (gReserve.load() == nullptr) gReserve.store(new (std::nothrow) char[kReserveSize]);
  std::set_new_handler(onAllocationFailure);
}

void runOrderlyEnd() {
  const bool endBegun = gEndUnderWay.exchange(true);
  // A fatal end on another thread (its message may still be on screen) ends the process
  // with -1; this thread must not end it first with its own exit code.
  if (gFatalUnderWay.load() && !tInFatalEnd) waitForTheEnd();
  if (endBegun) return;
  ExitRoutine routine;
  {
    std::lock_guard<std::recursive_mutex> lock(gMutex);
    routine = gExitRoutine;
    gExitRoutine = nullptr;
  }
  if (routine) routine();
  releasePlatform();
}

[[noreturn]] void endProgram(int exitCode) {
  if (onMainThread()) {
    noteEndCode(exitCode);
    runOrderlyEnd();
    exitProcessNow(endCodeOr(exitCode));
  }
  // A request made before start-up has made the receiver waits for it.
  if (!awaitEndReceiver()) exitProcessNow(endCodeOr(exitCode));
  sendEndRequest(exitCode);
}

[[noreturn]] void fatalError(const Text& message) {
  // A second fatal error (from another thread, or from inside the message itself when even
  // the reserve did not suffice) ends the process at once.
  if (gFatalUnderWay.exchange(true)) exitProcessNow(-1);
  tInFatalEnd = true;
  // The exit routine is taken out and the end marked as under way before the message is
  // shown: the message box runs a message loop, and an end request that arrives in it must
  // not run the exit routine.
  unregisterExitRoutine();
  gEndUnderWay.store(true);
  showFatalMessage(message);
  releasePlatform();
  exitProcessNow(-1);
}

}  // namespace zemvo::platform
