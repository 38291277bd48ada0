// Worker threads that can be stopped at once, cooperatively.
//
// The release-check worker runs on a thread from startThread. The main thread stops it with
// stopThread when the window closes: blocking calls on the worker (a page request) are cut
// through their StopCallback, and from the moment stopThread returns no commit section of
// the worker runs, so the worker writes nothing more to shared state. Nothing is killed, so
// the allocator and the HTTP layer stay usable.
#pragma once

#include <functional>

namespace zemvo::platform {

class WorkerThread;
// Null when the start failed. A handle lives for the whole process and is never closed.
using ThreadHandle = WorkerThread*;

// Starts routine on a new thread; null on failure, nothing reported. The thread frees its
// library state and counts itself out when routine returns (platform/live_threads.h), so a
// program's end can wait for a stopped worker with waitForLibraryThreads.
ThreadHandle startThread(void (*routine)());

// Asks the worker to stop and returns once no commit section of it is running. No effect
// on a null handle or a worker that has finished. Main thread.
void stopThread(ThreadHandle thread);

// Whether the worker's routine has returned; true for a null handle. Any thread.
bool threadFinished(ThreadHandle thread);

// On the calling thread: whether its worker has been asked to stop (always false on a
// thread that startThread did not start).
bool stopRequested();

// Runs section unless the calling worker has been asked to stop; stopThread waits for a
// section under way. Returns whether it ran. On other threads the section always runs.
// A section must be short and must not wait for the main thread (the window operations
// hand their change over without waiting), or stopThread on the main thread would never
// return.
bool runUnlessStopped(const std::function<void()>& section);

// While alive, stopThread on the calling worker invokes onStop (on the stopping thread),
// once; if the stop came earlier, onStop runs at construction. Used by blocking calls to
// cut themselves short.
class StopCallback {
 public:
  explicit StopCallback(std::function<void()> onStop);
  ~StopCallback();
  StopCallback(const StopCallback&) = delete;
  StopCallback& operator=(const StopCallback&) = delete;

 private:
  void* registration_;
};

}  // namespace zemvo::platform
