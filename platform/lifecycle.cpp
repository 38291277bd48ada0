// The portable half of the process's life: the exit routine, the releases of the orderly
// end, and the fatal end. The platform files add start-up, the end request and the message.
#include "platform/lifecycle.h"

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/lifecycle_internal.h"

namespace zemvo::platform {
namespace {

std::mutex gMutex;
ExitRoutine gExitRoutine = nullptr;
std::vector<void (*)()> gReleases;
std::atomic<bool> gEndUnderWay{false};

void releasePlatform() {
  std::vector<void (*)()> releases;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    releases.swap(gReleases);
  }
  for (auto it = releases.rbegin(); it != releases.rend(); ++it) (*it)();
}

}  // namespace

void registerExitRoutine(ExitRoutine routine) {
  std::lock_guard<std::mutex> lock(gMutex);
  gExitRoutine = routine;
}

void unregisterExitRoutine() { registerExitRoutine(nullptr); }

void atPlatformRelease(void (*release)()) {
  std::lock_guard<std::mutex> lock(gMutex);
  gReleases.push_back(release);
}

bool orderlyEndUnderWay() { return gEndUnderWay.load(); }

void runOrderlyEnd() {
  if (gEndUnderWay.exchange(true)) return;
  ExitRoutine routine;
  {
    std::lock_guard<std::mutex> lock(gMutex);
    routine = gExitRoutine;
    gExitRoutine = nullptr;
  }
  if (routine) routine();
  releasePlatform();
}

[[noreturn]] void fatalError(const Text& message) {
  showFatalMessage(message);
  unregisterExitRoutine();
  gEndUnderWay.store(true);
  releasePlatform();
  exitProcessNow(-1);
}

}  // namespace zemvo::platform
