// The updater as the end-to-end tests run it: the same program, with a tracer on the window
// that appends every change, as it takes effect on the main thread, to the file named by
// ZEMVO_WINDOW_TRACE, one line each:
//   label N HEX    标签N now shows the code page 936 bytes HEX ("-" for the empty Text)
//   bar N          进度条1 shows N
//   timer N        时钟1's interval is N ms (0: stopped)
// Each line is written and flushed at once, so a process that ends abruptly loses nothing.
// The downloader retries after 200 ms instead of 5 s (at most 150 times in a row without
// progress, half a minute, as a loaded machine may need), so that a scenario
// with dropped connections ends in seconds; every other value is the updater's own. How the
// download ended goes to standard output as one line, "download: ...", which the tests show
// when a scenario fails.
// With ZEMVO_E2E_HOLD_HANDOVER set, the hand-over writes "handover player-ended" to the trace
// once it has asked the player to end, and holds there until the window's close waits for it
// (at most a minute), so that a scenario can close the window inside the hand-over's wait.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "app/shell.h"
#include "delivery/hand_over.h"
#include "delivery/hand_over_gate.h"
#include "downloader/engine.h"
#include "platform/window_changes.h"
#include "tests/support/wait.h"

namespace {

using zemvo::platform::window_detail::Change;

void appendTrace(const std::string& line) {
  static const char* const path = std::getenv("ZEMVO_WINDOW_TRACE");
  if (path == nullptr || *path == '\0') return;
  if (std::FILE* f = std::fopen(path, "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

void writeTrace(const Change& change) {
  using namespace zemvo::platform::window_detail;
  std::string line;
  switch (change.kind) {
    case Change::Kind::kLabelText: {
      line = "label " + std::to_string(labelIndex(change.label) + 1) + " ";
      static const char kHex[] = "0123456789ABCDEF";
      for (unsigned char c : change.text.view()) {
        line += kHex[c >> 4];
        line += kHex[c & 15];
      }
      if (change.text.empty()) line += "-";
      break;
    }
    case Change::Kind::kBarPosition:
      line = "bar " + std::to_string(clampBarPosition(change.value));
      break;
    case Change::Kind::kTimerInterval:
      line = "timer " + std::to_string(clampTimerInterval(change.value));
      break;
  }
  appendTrace(line);
}

void holdAfterThePlayersEnd(zemvo::HandOverStep step) {
  if (step != zemvo::HandOverStep::afterEnd) return;
  appendTrace("handover player-ended");
  zemvo::testing::waitUntil(zemvo::blockWaitsForHandOver);
}

}  // namespace

int main(int argc, char** argv) {
  zemvo::platform::window_detail::setChangeTracer(writeTrace);
  if (const char* hold = std::getenv("ZEMVO_E2E_HOLD_HANDOVER"); hold && *hold) {
    zemvo::setHandOverStepHook(holdAfterThePlayersEnd);
  }
  zemvo::downloader::DownloaderSettings& settings = zemvo::downloader::defaultDownloaderSettings();
  settings.retryCount = 150;
  settings.retryInterval = std::chrono::milliseconds(200);
  settings.onOutcome = [](const zemvo::downloader::TaskOutcome& outcome) {
    std::printf("download: %s, %lld of %lld bytes, HTTP %d: %s\n",
                outcome.success() ? "complete" : "failed", static_cast<long long>(outcome.done),
                static_cast<long long>(outcome.total), static_cast<int>(outcome.httpStatus),
                outcome.message.c_str());
    std::fflush(stdout);
  };
  return zemvo::runUpdater(argc, argv);
}
