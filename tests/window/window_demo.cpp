// The updater window with sample texts, for the screenshot tests and for a look by eye.
//
// The labels get what a run that found a new release shows; 标签5 and the bar are set from
// a second thread, as the release check and the download do. With --edge the labels get
// texts that do not fit instead. The program reports its steps
// on standard output ("created", "closing", "loop returned N") and ends with the loop's
// exit code once the window is closed.
#include <cstdio>
#include <string>
#include <thread>

#include "platform/lifecycle.h"
#include "platform/window.h"
#include "platform/window_probe.h"

namespace {

using zemvo::Text;
using zemvo::platform::Label;

std::thread gWorker;

bool gEdgeTexts = false;

// Texts that do not fit: a line break in a one-line label, and notes longer than 标签7.
void setEdgeTexts() {
  using zemvo::platform::setLabelText;
  setLabelText(Label::标签4, "one\r\nline");
  std::string notes;
  for (int i = 1; i <= 30; ++i) notes += "Line " + std::to_string(i) + " of a long note\r\n";
  setLabelText(Label::标签7, Text(notes));
  setLabelText(Label::标签6, " A progress text far too long for its box");
}

void onCreated() {
  using zemvo::platform::setLabelText;
  if (gEdgeTexts) {
    setEdgeTexts();
    std::printf("created\n");
    std::fflush(stdout);
    return;
  }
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

int main(int argc, char** argv) {
  gEdgeTexts = argc > 1 && std::string(argv[1]) == "--edge";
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
