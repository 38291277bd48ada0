// The updater window: one borderless 340x200 panel with seven labels, a progress bar in a
// frame and a timer. Everything in it is written by the program; the one command it offers
// is its close (Alt+F4, Esc, or the close mark at the title strip's right end), which
// raises the closing event as any close does.
//
// Threads: loadMainWindow and runMessageLoop run on the main thread, and the three events
// arrive there. setLabelText, setBarPosition and setTimerInterval may be called from any
// thread; a change from another thread takes effect as if made on the main thread, a label
// never shows a half-written text, and the timer's event always runs on the main thread.
#pragma once

#include "text/text.h"

namespace zemvo::platform {

// The window's labels, by their own names (the form's, back to front), and the same labels
// by what each shows, the names portable code uses.
enum class Label {
  标签1,
  标签2,
  标签3,
  标签4,
  标签5,
  标签6,
  标签7,
  background = 标签1,        // the blue panel behind everything, seen as the border
  title = 标签2,             // the title strip
  page = 标签3,              // the white page below the title
  installedVersion = 标签4,  // "当前：" and the installed version
  newVersion = 标签5,        // "新版：" and the release's version
  status = 标签6,            // where the update stands, and the progress
  notes = 标签7,             // the release notes, or why something failed
};

struct WindowEvents {
  void (*onCreated)() = nullptr;  // during the load, once every control exists
  void (*onClosing)() = nullptr;  // the window will be destroyed
  void (*onTimer)() = nullptr;    // 时钟1's periodic event
};

// Creates the main window with its controls (owned by the hidden owner window, so it has
// no taskbar button), centred on the screen, runs events.onCreated, then shows it.
// False when the window cannot be created.
bool loadMainWindow(const WindowEvents& events);

// Runs the message loop until the window has been destroyed (or the loop is told to quit);
// returns the exit code carried by the quit, 0 for a closed window.
int runMessageLoop();

// The label shows text from now on (code page 936; the empty Text shows nothing).
void setLabelText(Label label, const Text& text);
// 进度条1 shows value, clamped to 0..100.
void setBarPosition(int value);
// 时钟1: above 0 starts or restarts the periodic event at that interval, 0 or below stops
// it; setting the current value again changes nothing.
void setTimerInterval(int milliseconds);

}  // namespace zemvo::platform
