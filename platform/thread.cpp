// Worker threads that stop cooperatively: a stop request, commit sections that the stop
// waits for, and callbacks that let a blocking call cut itself short.
//
// Each worker owns a std::stop_source. stopThread requests the stop (which runs every live
// StopCallback on the stopping thread) and then takes the worker's commit lock, so it returns
// only when no commit section is under way; every later section sees the stop and is skipped.
// Worker records live for the whole process (a handle is never closed), so a late stopThread
// on a finished worker is always safe.
#include "platform/thread.h"

#include <atomic>
#include <mutex>
#include <new>
#include <stop_token>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/live_threads.h"

namespace zemvo::platform {

class WorkerThread {
 public:
  std::stop_source stop;
  std::mutex commitLock;
  std::atomic<bool> finished{false};
  WorkerThread* next = nullptr;
};

namespace {

// Every worker record ever made, so that they stay reachable for the life of the process.
std::atomic<WorkerThread*> gAllWorkers{nullptr};

void keepForever(WorkerThread* worker) {
  worker->next = gAllWorkers.load();
  while (!gAllWorkers.compare_exchange_weak(worker->next, worker)) {
  }
}

thread_local WorkerThread* tCurrentWorker = nullptr;

// The workers still running: the release check's requests go through libcurl and OpenSSL
// (WinINet on Windows), and a program's end waits for a stopped worker to be out of them.
LiveThreads& workerThreads() {
  static LiveThreads* threads = new LiveThreads;
  return *threads;
}

using Registration = std::stop_callback<std::function<void()>>;

}  // namespace

ThreadHandle startThread(void (*routine)()) {
  if (routine == nullptr) return nullptr;
  // Intentionally never freed: the handle is valid for the life of the process.
  auto* worker = new (std::nothrow) WorkerThread;
  if (worker == nullptr) return nullptr;
  workerThreads().enter();
  try {
    std::thread([worker, routine] {
      tCurrentWorker = worker;
      routine();
      worker->finished.store(true);
      workerThreads().leave();
    }).detach();
  } catch (const std::system_error&) {
    workerThreads().notStarted();
    delete worker;
    return nullptr;
  }
  keepForever(worker);
  return worker;
}

void stopThread(ThreadHandle thread) {
  if (thread == nullptr || thread->finished.load()) return;
  thread->stop.request_stop();
  // Waits for a commit section under way; sections that start later see the stop.
  std::lock_guard<std::mutex> wait(thread->commitLock);
}

bool threadFinished(ThreadHandle thread) { return thread == nullptr || thread->finished.load(); }

bool stopRequested() {
  WorkerThread* worker = tCurrentWorker;
  return worker != nullptr && worker->stop.stop_requested();
}

bool runUnlessStopped(const std::function<void()>& section) {
  WorkerThread* worker = tCurrentWorker;
  if (worker == nullptr) {
    section();
    return true;
  }
  std::lock_guard<std::mutex> lock(worker->commitLock);
  if (worker->stop.stop_requested()) return false;
  section();
  return true;
}

StopCallback::StopCallback(std::function<void()> onStop) : registration_(nullptr) {
  WorkerThread* worker = tCurrentWorker;
  if (worker == nullptr) return;
  registration_ = new Registration(worker->stop.get_token(), std::move(onStop));
}

StopCallback::~StopCallback() {
  // Waits for onStop if it is running on the stopping thread right now.
  delete static_cast<Registration*>(registration_);
}

}  // namespace zemvo::platform
