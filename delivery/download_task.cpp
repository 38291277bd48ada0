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
downloader::TaskCause gFailureCause = downloader::TaskCause::none;

void recordOutcome(const downloader::TaskOutcome& outcome) {
  std::lock_guard<std::mutex> lock(gProducedMutex);
  gDownloaded = outcome.success() ? outcome.temporary : Text();
  gDownloadTarget = outcome.success() ? outcome.target : Text();
  gFailure = outcome.success() ? std::string() : outcome.message;
  gFailureCause = outcome.cause;
}

// 标签7's words, code page 936, for why a task brought no file; the task's own line follows
// them for whoever is asked to help.
struct CauseText {
  downloader::TaskCause cause;
  const char* shown;
};
constexpr CauseText kCauseTexts[] = {
    {downloader::TaskCause::stopped, "\xCF\xC2\xD4\xD8\xD2\xD1\xCD\xA3\xD6\xB9"},  // 下载已停止
    {downloader::TaskCause::httpStatus,
     "\xB7\xFE\xCE\xF1\xC6\xF7\xBE\xDC\xBE\xF8\xCC\xE1\xB9\xA9\xCE\xC4\xBC\xFE"},  // 服务器拒绝提供文件
    {downloader::TaskCause::connectionFailed,
     "\xCE\xDE\xB7\xA8\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7"  // 无法连接服务器
     "\xBB\xF2\xC1\xAC\xBD\xD3\xD6\xD0\xB6\xCF"},                // 或连接中断
    {downloader::TaskCause::timedOut,
     "\xC1\xAC\xBD\xD3\xB7\xFE\xCE\xF1\xC6\xF7\xB3\xAC\xCA\xB1"},  // 连接服务器超时
    {downloader::TaskCause::fileChanged,
     "\xB7\xFE\xCE\xF1\xC6\xF7\xC9\xCF\xB5\xC4\xCE\xC4\xBC\xFE"    // 服务器上的文件
     "\xD4\xDA\xCF\xC2\xD4\xD8\xD6\xD0\xB1\xBB\xB8\xFC\xBB\xBB"},  // 在下载中被更换
    {downloader::TaskCause::badRange,
     "\xB7\xFE\xCE\xF1\xC6\xF7\xB5\xC4\xD3\xA6\xB4\xF0"  // 服务器的应答
     "\xD3\xEB\xC7\xEB\xC7\xF3\xB2\xBB\xB7\xFB"},        // 与请求不符
    {downloader::TaskCause::refused,
     "\xCF\xC2\xD4\xD8\xB5\xD8\xD6\xB7\xB2\xBB\xB0\xB2\xC8\xAB"  // 下载地址不安全
     "\xBB\xF2\xB2\xBB\xCA\xDC\xD6\xA7\xB3\xD6"},                // 或不受支持
    {downloader::TaskCause::diskFull,
     "\xB4\xC5\xC5\xCC\xBF\xD5\xBC\xE4\xB2\xBB\xD7\xE3"},  // 磁盘空间不足
    {downloader::TaskCause::accessDenied,
     "\xCE\xDE\xB7\xA8\xD0\xB4\xC8\xEB\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE\xBC\xD0"},  // 无法写入下载文件夹
    {downloader::TaskCause::targetIsDirectory,
     "\xC4\xBF\xB1\xEA\xC3\xFB\xB3\xC6\xD2\xD1\xB1\xBB"  // 目标名称已被
     "\xCE\xC4\xBC\xFE\xBC\xD0\xD5\xBC\xD3\xC3"},        // 文件夹占用
    {downloader::TaskCause::pathTooLong,
     "\xCE\xC4\xBC\xFE\xC2\xB7\xBE\xB6\xB9\xFD\xB3\xA4"},  // 文件路径过长
    {downloader::TaskCause::fileError,
     "\xCE\xDE\xB7\xA8\xD0\xB4\xC8\xEB\xCF\xC2\xD4\xD8\xCE\xC4\xBC\xFE"},  // 无法写入下载文件
    {downloader::TaskCause::gaveUp,
     "\xC4\xBF\xB1\xEA\xCE\xC4\xBC\xFE\xD2\xD1\xB4\xE6\xD4\xDA"},  // 目标文件已存在
    {downloader::TaskCause::noFreeName,
     "\xC3\xBB\xD3\xD0\xBF\xC9\xD3\xC3\xB5\xC4\xCE\xC4\xBC\xFE\xC3\xFB"},  // 没有可用的文件名
    {downloader::TaskCause::tooLarge,
     "\xCE\xC4\xBC\xFE\xB3\xAC\xB9\xFD\xD4\xCA\xD0\xED\xB5\xC4\xB4\xF3\xD0\xA1"},  // 文件超过允许的大小
    {downloader::TaskCause::inUse,
     "\xC1\xED\xD2\xBB\xB8\xF6\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2"    // 另一个更新程序
     "\xD5\xFD\xD4\xDA\xCF\xC2\xD4\xD8\xB4\xCB\xCE\xC4\xBC\xFE"},  // 正在下载此文件
};
constexpr const char* kCannotName =
    "\xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE\xB5\xC4\xC3\xFB\xB3\xC6\xCE\xDE\xD0\xA7";  // 更新文件的名称无效
constexpr const char* kCannotFetch =
    "\xB8\xFC\xD0\xC2\xB5\xD8\xD6\xB7\xCE\xDE\xB7\xA8\xCF\xC2\xD4\xD8";  // 更新地址无法下载

const char* causeShown(downloader::TaskCause cause) {
  for (const CauseText& text : kCauseTexts)
    if (text.cause == cause) return text.shown;
  return "\xCF\xC2\xD4\xD8\xCE\xB4\xCD\xEA\xB3\xC9";  // 下载未完成
}

// The download did not bring the program: the display stops and says why, in words of its
// own, that nothing was changed, and the task's line.
void showDownloadFailed(const char* why, const std::string& detail) {
  platform::setTimerInterval(0);
  const std::string line = detail.empty() ? std::string("the download failed") : detail;
  const Text shown = concatText(
      why, "\xA3\xAC\xD2\xD1\xB1\xA3\xC1\xF4\xD4\xAD\xD3\xD0\xB0\xE6\xB1\xBE",  // ，已保留原有版本
      "\r\n", line);
  showStage(UpdateStage::downloadFailed, shown, "download failed: " + line);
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
    // The last failure's cause in words, then its line.
    reason =
        concatText(causeShown(trouble.lastCause), "\r\n",
                   trouble.lastFailure.empty() ? std::string("retrying") : trouble.lastFailure);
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
  gFailureCause = downloader::TaskCause::none;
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
    showDownloadFailed(kCannotName, "the release's name is not a plain file name");
    return;
  }
  showStage(UpdateStage::downloading);
  // The download keeps its temporary name until the hand-over has verified it.
  if (!downloader::addTaskTelling(*state.downloader, param, recordOutcome, false)) {
    showDownloadFailed(kCannotFetch, "the release's address cannot be downloaded");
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
      downloader::TaskCause cause = downloader::TaskCause::none;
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
        cause = gFailureCause;
      }
      if (downloaded.empty()) {
        showDownloadFailed(causeShown(cause), failure);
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
