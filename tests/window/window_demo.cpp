// The updater window with sample texts, for the screenshot tests and for a look by eye.
//
// The labels get what a run that found a new release shows; 标签5 and the bar are set from
// a second thread, as the release check and the download do. The program reports its steps
// on standard output ("created", "closing", "loop returned N") and ends with the loop's
// exit code once the window is closed.
#include <cstdio>
#include <thread>

#include "platform/lifecycle.h"
#include "platform/window.h"
#include "platform/window_probe.h"

namespace {

using zemvo::Text;
using zemvo::platform::Label;

std::thread gWorker;

void onCreated() {
  using zemvo::platform::setLabelText;
  setLabelText(Label::标签4,
               "\xB5\xB1\xC7\xB0\xA3\xBA"
               "1.0.0");  // 当前：1.0.0
  // 更新内容：CR LF 1. 修复了播放器启动时的崩溃问题。CR LF 2. Faster start & smaller
  // downloads, and a note long enough to wrap at a word boundary inside the label.
  setLabelText(Label::标签7,
               "\xB8\xFC\xD0\xC2\xC4\xDA\xC8\xDD\xA3\xBA\r\n"
               "1. \xD0\xDE\xB8\xB4\xC1\xCB\xB2\xA5\xB7\xC5\xC6\xF7\xC6\xF4\xB6\xAF\xCA\xB1"
               "\xB5\xC4\xB1\xC0\xC0\xA3\xCE\xCA\xCC\xE2\xA1\xA3\r\n"
               "2. Faster start & smaller downloads, and a note long enough to wrap at a "
               "word boundary inside the label.");
  gWorker = std::thread([] {
    zemvo::platform::setLabelText(Label::标签5,
                                  "\xD7\xEE\xD0\xC2\xA3\xBA"
                                  "2.0.0");  // 最新：2.0.0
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

int main() {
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
