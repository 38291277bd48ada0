// A stand-in for the updater window (platform/window.h) in the shell's tests: it records
// what is shown, runs the created and closing events as a script says, and can run the
// platform's own message loop so that end requests from other threads are carried out.
// Label texts, the bar and the timer are recorded under a lock, from any thread.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "platform/window.h"

namespace zemvo::testing {

struct FakeWindowScript {
  bool failLoad = false;                // loadMainWindow fails before the created event
  std::function<void()> beforeCreated;  // runs inside the load, before onCreated
  std::function<void()> afterCreated;   // runs inside the load, after onCreated
  bool runPlatformLoop = false;         // the loop waits for the platform's messages;
                                        // otherwise the window closes at once
};

// The script of the next loadMainWindow and runMessageLoop.
FakeWindowScript& fakeWindowScript();

// The last text set for a label ("" when none), and how many label changes were made.
std::string fakeLabelText(platform::Label label);
int fakeLabelChanges();
// The last position set for 进度条1 and the last interval set for 时钟1 (-1 when none).
int fakeBarPosition();
int fakeTimerInterval();
void resetFakeWindow();

}  // namespace zemvo::testing
