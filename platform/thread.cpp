// Worker threads that stop cooperatively: a stop request, commit sections that the stop
// waits for, and callbacks that let a blocking call cut itself short.
//
// stopThread marks the stop and runs every live StopCallback on the stopping thread, one at a
// time, with the worker's stop lock released while each runs; then it takes the worker's
// commit lock, so it returns only when no commit section is under way, and every later
// section sees the stop and is skipped. A StopCallback whose callback the stopping thread has
// taken waits for it to end on a condition variable, with the state it waits for read under
// the stop lock. (std::stop_callback waits on a binary_semaphore, and MinGW's libstdc++ 12
// builds that on a shared condition variable whose waiter looks at the count before it takes
// the lock: a release landing in between was lost and the worker waited for good.)
// Worker records live for the whole process (a handle is never closed), so a late stopThread
// on a finished worker is always safe.
#include "platform/thread.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "platform/live_threads.h"

namespace zemvo::platform {

namespace {

struct Registration {
  std::function<void()> onStop;
  WorkerThread* worker;
  Registration* prev = nullptr;
  Registration* next = nullptr;
  bool listed = true;  // still in the worker's list: its callback has not been taken
};

}  // namespace

class WorkerThread {
 public:
  // Set once, under stopLock; read without it by stopRequested and the commit sections.
  std::atomic<bool> stopAsked{false};
  std::mutex stopLock;
  std::condition_variable callbackEnded;
  Registration* callbacks = nullptr;  // live callbacks that the stop has not taken
  Registration* running = nullptr;    // the one that the stopping thread runs now
  std::mutex commitLock;
  std::atomic<bool> finished{false};
  WorkerThread* next = nullptr;

  // Both under stopLock.
  void link(Registration* r) {
    r->next = callbacks;
    if (callbacks != nullptr) callbacks->prev = r;
    callbacks = r;
  }
  void unlink(Registration* r) {
    if (r->prev != nullptr) r->prev->next = r->next;
    if (r->next != nullptr) r->next->prev = r->prev;
    if (callbacks == r) callbacks = r->next;
    r->listed = false;
  }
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
  {
    std::unique_lock<std::mutex> lock(thread->stopLock);
    if (!thread->stopAsked.load()) {
      thread->stopAsked.store(true);
      while (Registration* r = thread->callbacks) {
        thread->unlink(r);
        thread->running = r;
        lock.unlock();
        r->onStop();
        lock.lock();
        thread->running = nullptr;
        thread->callbackEnded.notify_all();
      }
    }
  }
  // Waits for a commit section under way; sections that start later see the stop.
  std::lock_guard<std::mutex> wait(thread->commitLock);
}

bool threadFinished(ThreadHandle thread) { return thread == nullptr || thread->finished.load(); }

bool stopRequested() {
  WorkerThread* worker = tCurrentWorker;
  return worker != nullptr && worker->stopAsked.load();
}

bool runUnlessStopped(const std::function<void()>& section) {
  WorkerThread* worker = tCurrentWorker;
  if (worker == nullptr) {
    section();
    return true;
  }
  std::lock_guard<std::mutex> lock(worker->commitLock);
  if (worker->stopAsked.load()) return false;
  section();
  return true;
}

StopCallback::StopCallback(std::function<void()> onStop) : registration_(nullptr) {
  WorkerThread* worker = tCurrentWorker;
  if (worker == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(worker->stopLock);
    if (!worker->stopAsked.load()) {
      auto* r = new Registration{std::move(onStop), worker};
      worker->link(r);
      registration_ = r;
      return;
    }
  }
  onStop();  // the stop came first
}

StopCallback::~StopCallback() {
  auto* r = static_cast<Registration*>(registration_);
  if (r == nullptr) return;
  WorkerThread* worker = r->worker;
  {
    std::unique_lock<std::mutex> lock(worker->stopLock);
    if (r->listed) {
      worker->unlink(r);
    } else {
      // The stopping thread took it: wait while onStop runs there.
      worker->callbackEnded.wait(lock, [worker, r] { return worker->running != r; });
    }
  }
  delete r;
}

}  // namespace zemvo::platform
