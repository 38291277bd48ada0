// Start-up and the end request on Linux.
//
// The receiver of end requests is a pipe whose reading end is watched by a source on the
// default GLib main context, which the window's message loop on the main thread dispatches.
// A requesting thread only writes its exit code into the pipe: it makes no GLib call, so
// nothing of the main loop's state is touched from another thread, and the end cannot run
// on the requesting thread (as g_main_context_invoke would do from a thread that can
// acquire the context while the loop is not running).
#include <errno.h>
#include <fcntl.h>
#include <glib-unix.h>
#include <glib.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "platform/lifecycle.h"
#include "platform/lifecycle_internal.h"
#include "platform/linux/descriptor.h"
#include "platform/linux/posix_path.h"
#include "platform/system.h"

namespace zemvo::platform {
namespace {

std::atomic<std::thread::id> gMainThread{};

// The receiver: alive from start-up until the platform's release. The lock keeps a request
// from writing into a descriptor that the release is closing.
std::mutex gReceiverLock;
bool gReceiverAlive = false;
Descriptor gRequestReader;
Descriptor gRequestWriter;
guint gRequestSource = 0;

gboolean handleEndRequest(gint fd, GIOCondition, gpointer) {
  int exitCode = 0;
  if (read(fd, &exitCode, sizeof(exitCode)) != static_cast<ssize_t>(sizeof(exitCode))) {
    return G_SOURCE_CONTINUE;
  }
  // An end already under way (or a fatal message on screen) finishes on its own; the
  // requesting thread stays blocked until the process is gone.
  if (orderlyEndUnderWay()) return G_SOURCE_CONTINUE;
  noteEndCode(exitCode);
  runOrderlyEnd();
  exitProcessNow(endCodeOr(exitCode));
}

void releaseReceiver() {
  std::lock_guard<std::mutex> lock(gReceiverLock);
  gReceiverAlive = false;
  setEndReceiver(EndReceiver::released);
  if (gRequestSource != 0) g_source_remove(gRequestSource);
  gRequestSource = 0;
  gRequestWriter.reset();
  gRequestReader.reset();
}

void makeReceiver() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    setEndReceiver(EndReceiver::none);
    return;
  }
  std::lock_guard<std::mutex> lock(gReceiverLock);
  gRequestReader = Descriptor(fds[0]);
  gRequestWriter = Descriptor(fds[1]);
  gRequestSource = g_unix_fd_add(gRequestReader.get(), G_IO_IN, handleEndRequest, nullptr);
  gReceiverAlive = true;
  setEndReceiver(EndReceiver::alive);
}

void enterProgramFolder() {
  // A folder that code page 936 cannot name is the fatal end: no folder stands in for it.
  if (programFolder().empty()) fatalError(kProgramFolderUnnamed);
  const std::string folder = programFolderPosixPath();
  // When this fails the working directory stays as it was.
  [[maybe_unused]] const int ignored = chdir(folder.c_str());
}

}  // namespace

void platformStartup() {
  gMainThread.store(std::this_thread::get_id());
  installOutOfMemoryHandler();
  enterProgramFolder();
  makeReceiver();
  atPlatformRelease(releaseReceiver);
}

bool onMainThread() { return gMainThread.load() == std::this_thread::get_id(); }

[[noreturn]] void sendEndRequest(int exitCode) {
  {
    std::lock_guard<std::mutex> lock(gReceiverLock);
    // Released meanwhile: the orderly end has run, and the process ends here.
    if (!gReceiverAlive) exitProcessNow(endCodeOr(exitCode));
    ssize_t written;
    do {
      written = write(gRequestWriter.get(), &exitCode, sizeof(exitCode));
    } while (written < 0 && errno == EINTR);
    // A pipe too full to take the request holds earlier ones, which end the process.
  }
  waitForTheEnd();
}

}  // namespace zemvo::platform
