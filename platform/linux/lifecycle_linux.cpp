// Start-up and the end request on Linux.
//
// The end request travels through the GLib main loop: a high-priority idle source on the
// default main context, which the window's message loop (on the main thread) dispatches.
// g_main_context_invoke is not used, because from a thread that can acquire the context
// (the loop is not running at that moment) it would run the end on the calling thread.
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/lifecycle.h"
#include "platform/lifecycle_internal.h"

namespace zemvo::platform {
namespace {

std::atomic<std::thread::id> gMainThread{};
// The receiver of end requests exists from start-up until the platform's release.
std::atomic<bool> gReceiverAlive{false};

void releaseReceiver() { gReceiverAlive.store(false); }

gboolean handleEndRequest(gpointer data) {
  const int exitCode = GPOINTER_TO_INT(data);
  // An end already under way (or a fatal message on screen) finishes on its own; the
  // requesting thread stays blocked until the process is gone.
  if (orderlyEndUnderWay()) return G_SOURCE_REMOVE;
  runOrderlyEnd();
  exitProcessNow(exitCode);
}

[[noreturn]] void blockForever() {
  for (;;) pause();
}

}  // namespace

void platformStartup() {
  gMainThread.store(std::this_thread::get_id());
  installOutOfMemoryHandler();
  std::string buffer(4096, '\0');
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
  if (n > 0 && static_cast<std::size_t>(n) < buffer.size()) {
    buffer.resize(static_cast<std::size_t>(n));
    const std::size_t slash = buffer.rfind('/');
    if (slash != std::string::npos) {
      buffer.resize(slash == 0 ? 1 : slash);
      if (chdir(buffer.c_str()) != 0) {
        // The working directory stays as it was; nothing depends on it beyond the record
        // path fallback, which then resolves elsewhere.
      }
    }
  }
  gReceiverAlive.store(true);
  atPlatformRelease(releaseReceiver);
}

bool onMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

[[noreturn]] void endProgram(int exitCode) {
  if (onMainThread()) {
    runOrderlyEnd();
    exitProcessNow(exitCode);
  }
  if (!gReceiverAlive.load()) exitProcessNow(exitCode);
  g_idle_add_full(G_PRIORITY_HIGH, handleEndRequest, GINT_TO_POINTER(exitCode), nullptr);
  blockForever();
}

}  // namespace zemvo::platform
