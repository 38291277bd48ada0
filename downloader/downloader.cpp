// The Download handle's operations. Every read or change of a handle's pointer, and of a
// task's link back to its handle, happens under one lock (handlesLock): the task's thread
// clears its handle after kind 4 while the main thread may be destroying that handle.
// destroyDownload cuts the link first, so a task thread that outlives it never touches
// the handle again.
#include <algorithm>
#include <chrono>
#include <mutex>

#include "downloader/engine.h"
#include "downloader/target_name.h"
#include "downloader/task.h"
#include "downloader/task_request.h"

namespace zemvo {
namespace {

std::mutex& handlesLock() {
  // Never destroyed: a task thread may still use it while the process ends.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

std::shared_ptr<DownloadTask> heldTask(const Download& download) {
  std::lock_guard<std::mutex> lock(handlesLock());
  return download.task;
}

}  // namespace

void detachFromHandle(DownloadTask& task) {
  std::lock_guard<std::mutex> lock(handlesLock());
  if (task.owner != nullptr) {
    Download* owner = task.owner;
    task.owner = nullptr;
    // The handle's reference goes; the task's thread still holds its own.
    owner->task.reset();
  }
}

Download::~Download() { destroyDownload(*this); }

void destroyDownload(Download& download) {
  std::shared_ptr<DownloadTask> task;
  {
    std::lock_guard<std::mutex> lock(handlesLock());
    task = std::move(download.task);
    if (task) task->owner = nullptr;
  }
  if (!task) return;
  task->requestStop();
  const std::int32_t wait = std::clamp(task->stopWait(), 0, 60000);
  task->waitForConnections(std::chrono::milliseconds(wait));
}

bool downloader::waitForDownloadThreads(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  return liveTaskThreads().waitUntilNone(deadline) && platform::waitForTransferThreads(deadline);
}

std::int32_t doneLength(const Download& download) {
  return downloader::clampToInt32(downloader::doneLength64(download));
}

namespace downloader {

bool addTaskWith(Download& download, const TaskParam& param, const DownloaderSettings& settings) {
  if (param.taskFlags != 0x1000) return false;
  if (!hasKnownSchemeAndHost(param.remoteUrl)) return false;
  if (param.localPath.empty() || param.localPath.length() >= kMaxPathBytes) return false;
  auto task = std::make_shared<DownloadTask>(param, settings);
  {
    std::lock_guard<std::mutex> lock(handlesLock());
    if (download.task) return false;
    download.task = task;
    task->owner = &download;
  }
  if (!task->start()) {
    std::lock_guard<std::mutex> lock(handlesLock());
    if (task->owner != nullptr) download.task.reset();
    task->owner = nullptr;
    return false;
  }
  return true;
}

std::int64_t doneLength64(const Download& download) {
  const std::shared_ptr<DownloadTask> task = heldTask(download);
  return task ? task->done() : 0;
}

std::int64_t totalLength64(const Download& download) {
  const std::shared_ptr<DownloadTask> task = heldTask(download);
  return task ? task->total() : -1;
}

bool holdsTask(const Download& download) { return heldTask(download) != nullptr; }

TaskTrouble taskTrouble(const Download& download) {
  const std::shared_ptr<DownloadTask> task = heldTask(download);
  return task ? task->trouble() : TaskTrouble{};
}

DownloaderSettings& defaultDownloaderSettings() {
  static DownloaderSettings settings;
  return settings;
}

}  // namespace downloader
}  // namespace zemvo
