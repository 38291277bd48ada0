// The updater window with sample texts, for the screenshot tests and for a look by eye.
//
// The labels get what a run that found a new release shows while it downloads (45 %);
// 标签5, 标签6 and the bar are set from a second thread, as the release check and the
// download do. With --edge the labels get texts that do not fit instead. With --state NAME
// the window shows an end state of a run (up-to-date, check-failed, download-failed,
// refused, starting) through the updater's own stage texts (delivery/update_status.h).
// The program reports its steps
// on standard output ("created", "closing", "loop returned N") and ends with the loop's
// exit code once the window is closed.
#include <cstdio>
#include <string>
#include <thread>

#include "delivery/update_status.h"
#include "platform/lifecycle.h"
#include "platform/window.h"
#include "platform/window_probe.h"

namespace {

using zemvo::Text;
using zemvo::platform::Label;

std::thread gWorker;

bool gEdgeTexts = false;
std::string gState;

// An end state, as the run that reaches it shows it.
void setStateTexts() {
  using zemvo::showStage;
  using zemvo::UpdateStage;
  using zemvo::platform::setBarPosition;
  if (gState == "up-to-date") {
    showStage(UpdateStage::upToDate);
  } else if (gState == "check-failed") {
    showStage(
        UpdateStage::checkFailed,
        Text(
            "\xB2\xBB\xCA\xC7\xB8\xFC\xD0\xC2\xD0\xC5\xCF\xA2\xD2\xB3\xC3\xE6"));  // 不是更新信息页面
  } else if (gState == "download-failed") {
    showStage(UpdateStage::downloading);
    setBarPosition(45);
    showStage(UpdateStage::downloadFailed, Text("HTTP 404 Not Found"));
  } else if (gState == "refused") {
    showStage(UpdateStage::downloading);
    setBarPosition(100);
    // 文件没有数字签名 CR LF 已保留原有版本
    showStage(UpdateStage::refused,
              Text("\xCE\xC4\xBC\xFE\xC3\xBB\xD3\xD0\xCA\xFD\xD7\xD6\xC7\xA9\xC3\xFB\r\n"
                   "\xD2\xD1\xB1\xA3\xC1\xF4\xD4\xAD\xD3\xD0\xB0\xE6\xB1\xBE"));
  } else if (gState == "starting") {
    showStage(UpdateStage::downloading);
    setBarPosition(100);
    showStage(UpdateStage::starting);
  }
}

// Texts that do not fit: a line break in a one-line label, and notes longer than 标签7.
void setEdgeTexts() {
  using zemvo::platform::setLabelText;
  setLabelText(Label::installedVersion, "one\r\nline");
  std::string notes;
  for (int i = 1; i <= 30; ++i) notes += "Line " + std::to_string(i) + " of a long note\r\n";
  setLabelText(Label::notes, Text(notes));
  setLabelText(Label::status, " A progress text far too long for its box");
}

void onCreated() {
  using zemvo::platform::setLabelText;
  if (gEdgeTexts) {
    setEdgeTexts();
    std::printf("created\n");
    std::fflush(stdout);
    return;
  }
  setLabelText(Label::installedVersion,
               "\xB5\xB1\xC7\xB0\xA3\xBA"
               "1.0.0");  // 当前：1.0.0
  // The notes as the release check shows them: 1. 修复了播放器启动时的崩溃问题。CR LF
  // 2. Faster start & smaller downloads, and a note long enough to wrap at a word boundary
  // inside the label. CR LF 3. 新增皮肤
  setLabelText(Label::notes,
               "1. \xD0\xDE\xB8\xB4\xC1\xCB\xB2\xA5\xB7\xC5\xC6\xF7\xC6\xF4\xB6\xAF\xCA\xB1"
               "\xB5\xC4\xB1\xC0\xC0\xA3\xCE\xCA\xCC\xE2\xA1\xA3\r\n"
               "2. Faster start & smaller downloads, and a note long enough to wrap at a "
               "word boundary inside the label.\r\n"
               "3. \xD0\xC2\xD4\xF6\xC6\xA4\xB7\xF4");  // 新增皮肤
  gWorker = std::thread([] {
    zemvo::platform::setLabelText(Label::newVersion,
                                  "\xD0\xC2\xB0\xE6\xA3\xBA"
                                  "2.0.0");  // 新版：2.0.0
    if (!gState.empty()) {
      setStateTexts();
      return;
    }
    zemvo::platform::setLabelText(Label::status,
                                  " \xB8\xFC\xD0\xC2\xBD\xF8\xB6\xC8\xA3\xBA"
                                  "45%");  //  更新进度：45%
    zemvo::platform::setBarPosition(45);
  });
  std::printf("created\n");
  std::fflush(stdout);
}

void onClosing() {
  std::printf("closing\n");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  gEdgeTexts = argc > 1 && std::string(argv[1]) == "--edge";
  if (argc > 2 && std::string(argv[1]) == "--state") gState = argv[2];
  zemvo::platform::platformStartup();
  zemvo::platform::WindowEvents events;
  events.onCreated = onCreated;
  events.onClosing = onClosing;
  if (!zemvo::platform::loadMainWindow(events)) {
    std::printf("the window could not be created\n");
    return 1;
  }
  const int exitCode = zemvo::platform::runMessageLoop();
  if (gWorker.joinable()) gWorker.join();
  std::printf("loop returned %d\n", exitCode);
  std::fflush(stdout);
  return exitCode;
}
