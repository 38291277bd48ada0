// What the window shows, read back for the window's tests and its demo program; the
// updater itself never calls these.
//
// Threads: main thread only (the thread that loaded the window). The values are the ones
// applied on the main thread, so a change made on another thread shows here once the main
// thread has processed its messages. Without a window the results are the empty Text, 0,
// false.
#pragma once

#include "platform/window.h"
#include "text/text.h"

namespace zemvo::platform {

// The text the label shows now.
Text shownLabelText(Label label);
// The position 进度条1 shows now (on Windows read from the control itself).
int shownBarPosition();
// 时钟1's interval now; 0 when stopped.
int shownTimerInterval();
// How often 时钟1 was started or restarted since the window was loaded.
int timerStartCount();
// Whether the main window exists.
bool mainWindowExists();
// The window's top-left corner on the screen.
bool mainWindowOrigin(int* left, int* top);

// Gives the window the platform's close command, as Alt+F4 on the focused window would.
void requestWindowClose();

// Processes window messages until done() is true and then every message already waiting,
// or until timeoutMs have passed; returns done()'s last answer.
bool processMessagesUntil(bool (*done)(), int timeoutMs);

}  // namespace zemvo::platform
