// The window stand-in of the shell's tests.
#include "tests/support/fake_window.h"

#include <mutex>

#ifdef _WIN32
#include <windows.h>
#else
#include <glib.h>
#endif

namespace zemvo::testing {
namespace {

std::mutex gMutex;
std::map<platform::Label, std::string> gLabels;
int gChanges = 0;
int gBarPosition = -1;
int gTimerInterval = -1;
platform::WindowEvents gEvents;

}  // namespace

FakeWindowScript& fakeWindowScript() {
  static FakeWindowScript script;
  return script;
}

std::string fakeLabelText(platform::Label label) {
  std::lock_guard<std::mutex> lock(gMutex);
  auto it = gLabels.find(label);
  return it == gLabels.end() ? std::string() : it->second;
}

int fakeLabelChanges() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gChanges;
}

int fakeBarPosition() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gBarPosition;
}

int fakeTimerInterval() {
  std::lock_guard<std::mutex> lock(gMutex);
  return gTimerInterval;
}

void resetFakeWindow() {
  std::lock_guard<std::mutex> lock(gMutex);
  gLabels.clear();
  gChanges = 0;
  gBarPosition = -1;
  gTimerInterval = -1;
  fakeWindowScript() = FakeWindowScript();
}

}  // namespace zemvo::testing

namespace zemvo::platform {

bool loadMainWindow(const WindowEvents& events) {
  auto& script = testing::fakeWindowScript();
  if (script.failLoad) return false;
  testing::gEvents = events;
  if (script.beforeCreated) script.beforeCreated();
  if (events.onCreated) events.onCreated();
  if (script.afterCreated) script.afterCreated();
  return true;
}

int runMessageLoop() {
  if (testing::fakeWindowScript().runPlatformLoop) {
#ifdef _WIN32
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
#else
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
#endif
  }
  if (testing::gEvents.onClosing) testing::gEvents.onClosing();
  return 0;
}

void setLabelText(Label label, const Text& text) {
  std::lock_guard<std::mutex> lock(testing::gMutex);
  testing::gLabels[label] = std::string(text.view());
  ++testing::gChanges;
}

void setBarPosition(int value) {
  std::lock_guard<std::mutex> lock(testing::gMutex);
  testing::gBarPosition = value;
}

void setTimerInterval(int milliseconds) {
  std::lock_guard<std::mutex> lock(testing::gMutex);
  testing::gTimerInterval = milliseconds;
}

}  // namespace zemvo::platform
