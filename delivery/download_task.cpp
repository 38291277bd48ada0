// The update download: its objects, its start, its progress and its events.
#include "delivery/download_task.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "delivery/hand_over.h"
#include "delivery/update_status.h"
#include "downloader/downloader.h"
#include "downloader/engine.h"
#include "platform/file_name.h"
#include "platform/system.h"
#include "platform/window.h"
#include "state/state.h"
#include "state/task_values.h"

namespace zemvo {
namespace {

// The answer to EventKind::targetExists that keeps the routine's target: the finished download
// takes the old file's place when it is renamed into it.
constexpr int kKeepTarget = 2;
// How long the program's end waits for a stopped task's threads.
constexpr std::chrono::milliseconds kEndWait{3000};

// The finished download, still under its temporary name, and the target it is meant to
// become; empty until a task succeeded; and why a task failed. Guarded by gProducedMutex.
std::mutex gProducedMutex;
Text gDownloaded;
Text gDownloadTarget;
std::string gFailure;

void recordOutcome(const downloader::TaskOutcome& outcome) {
  std::lock_guard<std::mutex> lock(gProducedMutex);
  gDownloaded = outcome.success() ? outcome.temporary : Text();
  gDownloadTarget = outcome.success() ? outcome.target : Text();
  gFailure = outcome.success() ? std::string() : outcome.message;
}

// The download did not bring the program: the display stops and says why.
void showDownloadFailed(const std::string& reason) {
  platform::setTimerInterval(0);
  const std::string shown = reason.empty() ? std::string("the download failed") : reason;
  showStage(UpdateStage::downloadFailed, Text(shown), "download failed: " + shown);
}

// " 更新进度：N%" in 标签6 and N in 进度条1, each from its own reading of the bytes done.
void showProgressNow() {
  // The engine's 64-bit reading: the contract's 32-bit one stops at INT32_MAX from 2 GiB up.
  auto readPercent = [] {
    const UpdaterState& state = updaterState;
    const double done =
        state.downloader ? static_cast<double>(downloader::doneLength64(*state.downloader)) : 0.0;
    return progressPercent(done, state.totalSize.load());
  };
  // A task whose last tries failed says so, with the last failure's reason in 标签7.
  const downloader::TaskTrouble trouble = updaterState.downloader
                                              ? downloader::taskTrouble(*updaterState.downloader)
                                              : downloader::TaskTrouble{};
  // " 更新进度：N%（重试 K）" would not fit the box (106 px): the retry's caption is shorter.
  Text caption;
  Text reason;
  if (trouble.failedTries > 0) {
    caption = concatText(" \xD6\xD8\xCA\xD4 ", toText(trouble.failedTries),  // 重试
                         "\xA3\xBA", toText(readPercent()), "%");            // ：
    reason = trouble.lastFailure.empty() ? Text("retrying") : Text(trouble.lastFailure);
  } else {
    caption = concatText(" \xB8\xFC\xD0\xC2\xBD\xF8\xB6\xC8\xA3\xBA",  // 更新进度：
                         toText(readPercent()), "%");
  }
  showProgress(caption, readPercent(), reason);
}

void handOverProgram(const Text& downloaded, const Text& target) {
  handOverDownload(downloaded, target);
}
std::atomic<HandOverRoutine> gHandOverRoutine{handOverProgram};

}  // namespace

void initTaskParam() {
  auto param = std::make_unique<TaskParam>(defaultTaskParam());
  updaterState.taskParam = std::move(param);
  updaterState.downloader = std::make_unique<Download>();
  resetHandOverGate();
  std::lock_guard<std::mutex> lock(gProducedMutex);
  gDownloaded = Text();
  gDownloadTarget = Text();
  gFailure.clear();
}

void startUpdateDownload() {
  UpdaterState& state = updaterState;
  if (!state.taskParam || !state.downloader) return;
  TaskParam& param = *state.taskParam;
  setUpdateTaskValues(param);
  param.remoteUrl = state.releaseAddress;  // a null address stays null
  const Text folder = platform::programFolder();
  param.localPath = concatText(folder, "\\", state.releaseName, ".exe");
  param.eventRoutine = onDownloadEvent;
  // A name that is not one plain file name as the file system sees it would put the
  // program file elsewhere, or name a device or a stream; a folder the system's names cannot
  // give (empty) would put it in the drive's root.
  if (folder.empty() || !isPlainFileName(state.releaseName)) {
    showDownloadFailed("the release's name is not a plain file name");
    return;
  }
  showStage(UpdateStage::downloading);
  // The download keeps its temporary name until the hand-over has verified it.
  if (!downloader::addTaskTelling(*state.downloader, param, recordOutcome, false)) {
    showDownloadFailed("the release's address cannot be downloaded");
    return;
  }
  platform::setTimerInterval(100);
}

std::int32_t progressPercent(double done, double total) {
  // 0/0 and x/0 are not finite, and floorToInt gives 0 for them.
  return floorToInt(done / total * 100.0);
}

void onProgressTimer() { showProgressNow(); }

int onDownloadEvent(std::int32_t kind, std::intptr_t, std::int32_t value, std::int32_t,
                    std::intptr_t) {
  switch (static_cast<EventKind>(kind)) {
    case EventKind::sizeKnown: {
      // value is held at INT32_MAX from 2 GiB up; the handle gives the exact size. The gate
      // keeps the handle alive while it is read: the exit routine blocks it before freeing.
      double total = value;
      whileHandOverOpen([&total] {
        if (!updaterState.downloader) return;
        const std::int64_t exact = downloader::totalLength64(*updaterState.downloader);
        if (exact > 0) total = static_cast<double>(exact);
      });
      updaterState.totalSize.store(total);
      return 0;
    }
    case EventKind::targetExists:
      return kKeepTarget;
    case EventKind::taskOver: {
      Text downloaded;
      Text target;
      std::string failure;
      // The program is ending, or a hand-over has begun: nothing more is ended or started.
      if (!beginHandOver()) return 0;
      {
        std::lock_guard<std::mutex> lock(gProducedMutex);
        // Only the file this download produced: a failed task produced none (the file at the
        // target is then an old one).
        if (value > 0) {
          downloaded = gDownloaded;
          target = gDownloadTarget;
        }
        failure = gFailure;
      }
      if (downloaded.empty()) {
        showDownloadFailed(failure);
        return 0;
      }
      // The last frame of the display shows the whole file before the hand-over says more.
      // The gate keeps the handle alive while it is read, as for the size.
      platform::setTimerInterval(0);
      whileHandOverOpen(showProgressNow);
      if (HandOverRoutine handOver = gHandOverRoutine.load()) handOver(downloaded, target);
      return 0;
    }
    default:
      return 0;
  }
}

void setHandOverRoutine(HandOverRoutine routine) { gHandOverRoutine.store(routine); }

void releaseDownloadObjects() {
  blockHandOver();
  // The record owns its Texts, so freeing it frees them; a held task has its own copy.
  updaterState.taskParam.reset();
  if (updaterState.downloader) {
    destroyDownload(*updaterState.downloader);
    // The stopped task finishes its file (the part kept for the next run) and its transfers
    // leave the network library before the process ends; a server that holds a transfer
    // longer is not waited for.
    downloader::waitForDownloadThreads(kEndWait);
  }
  updaterState.downloader.reset();
}

}  // namespace zemvo
