// Where the update stands: the stage, its texts, its line and its exit code.
#include "delivery/update_status.h"

#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/window.h"

namespace zemvo {
namespace {

// Held while the stage changes and its texts are handed to the window, so that the texts of
// two threads reach the window in the order of their stages.
std::mutex gShowMutex;
std::atomic<UpdateStage> gStage{UpdateStage::checking};
// Guarded by gShowMutex: the notes, and the trouble's reason 标签7 shows instead of them.
Text gNotes;
Text gTroubleShown;

bool underWay(UpdateStage stage) {
  return stage == UpdateStage::checking || stage == UpdateStage::downloading ||
         stage == UpdateStage::starting;
}

void writeLine(const std::string& line) {
  std::fprintf(stderr, "zemvo-updater: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace

Text stageText(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::checking:
      return Text(" \xD5\xFD\xD4\xDA\xBC\xEC\xB2\xE9\xB8\xFC\xD0\xC2");  //  正在检查更新
    case UpdateStage::checkFailed:
      return Text(
          " \xCE\xDE\xB7\xA8\xBB\xF1\xC8\xA1\xB8\xFC\xD0\xC2\xD0\xC5\xCF\xA2");  //  无法获取更新信息
    case UpdateStage::suspended:
    case UpdateStage::upToDate:
      return Text(" \xCE\xDE\xD0\xE8\xB8\xFC\xD0\xC2");  //  无需更新
    case UpdateStage::downloadFailed:
      return Text(" \xCF\xC2\xD4\xD8\xCA\xA7\xB0\xDC");  //  下载失败
    case UpdateStage::refused:
      return Text(
          " \xB8\xFC\xD0\xC2\xCE\xC4\xBC\xFE\xCE\xB4\xCD\xA8\xB9\xFD\xD0\xA3\xD1\xE9");  //  更新文件未通过校验
    case UpdateStage::starting:
      return Text(" \xD5\xFD\xD4\xDA\xC6\xF4\xB6\xAF\xD0\xC2\xB0\xE6\xB1\xBE");  //  正在启动新版本
    case UpdateStage::startFailed:
      return Text(" \xD0\xC2\xB0\xE6\xB1\xBE\xC6\xF4\xB6\xAF\xCA\xA7\xB0\xDC");  //  新版本启动失败
    case UpdateStage::downloading:
    case UpdateStage::started:
      break;
  }
  return Text();
}

void showStage(UpdateStage stage, const Text& reason, const std::string& line) {
  {
    std::lock_guard<std::mutex> lock(gShowMutex);
    if (!underWay(gStage.load())) return;  // the run's outcome is known already
    gStage.store(stage);
    const Text text = stageText(stage);
    if (!text.empty()) platform::setLabelText(platform::Label::status, text);
    if (!reason.empty()) platform::setLabelText(platform::Label::notes, reason);
  }
  if (!underWay(stage) && !line.empty()) writeLine(line);
}

void showNotes(const Text& notes) {
  std::lock_guard<std::mutex> lock(gShowMutex);
  gNotes = notes;
  gTroubleShown = Text();
  platform::setLabelText(platform::Label::notes, notes);
}

void showProgress(const Text& progressText, int percent, const Text& reason) {
  std::lock_guard<std::mutex> lock(gShowMutex);
  if (gStage.load() != UpdateStage::downloading) return;
  platform::setLabelText(platform::Label::status, progressText);
  platform::setBarPosition(percent);
  if (reason.view() == gTroubleShown.view()) return;
  gTroubleShown = reason;
  platform::setLabelText(platform::Label::notes, reason.empty() ? gNotes : reason);
}

UpdateStage currentStage() { return gStage.load(); }

int exitCodeFor(UpdateStage stage) {
  switch (stage) {
    case UpdateStage::started:
    case UpdateStage::upToDate:
    case UpdateStage::suspended:
      return 0;
    default:
      return 1;
  }
}

int exitCodeAtClose() {
  const UpdateStage stage = gStage.load();
  if (underWay(stage)) writeLine("closed before the update was done");
  return exitCodeFor(stage);
}

void resetStage() {
  std::lock_guard<std::mutex> lock(gShowMutex);
  gStage.store(UpdateStage::checking);
  gNotes = Text();
  gTroubleShown = Text();
}

}  // namespace zemvo
