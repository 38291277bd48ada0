// The window's operations from other threads, checked against what the main thread shows:
// texts arrive whole and in order, the bar clamps, the timer starts once for the same value
// and its event runs on the main thread, and the window closes through its closing event.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "platform/window_changes.h"
#include "platform/window_probe.h"

#ifdef _WIN32
#include <windows.h>
// (after windows.h)
#include <commctrl.h>

#include "platform/lifecycle.h"
#include "platform/windows/end_request_window.h"
#include "platform/windows/window_drawing.h"
#endif

namespace zemvo::platform {
namespace {

std::thread::id gMainThread;
std::atomic<bool> gWorkerDone{false};
int gCreatedCalls = 0;
bool gCreatedOnMainThread = false;
Text gTitleAtCreation;
Text gProgressTextAtCreation;
int gClosingCalls = 0;
bool gClosingOnMainThread = false;
int gTicks = 0;
int gTickTarget = 0;
bool gTicksOnMainThread = true;
std::function<void()> gTickProbe;

void onCreated() {
  ++gCreatedCalls;
  gCreatedOnMainThread = std::this_thread::get_id() == gMainThread;
  gTitleAtCreation = shownLabelText(Label::title);
  gProgressTextAtCreation = shownLabelText(Label::status);
}
void onClosing() {
  ++gClosingCalls;
  gClosingOnMainThread = std::this_thread::get_id() == gMainThread;
}
void onTimer() {
  ++gTicks;
  if (std::this_thread::get_id() != gMainThread) gTicksOnMainThread = false;
  if (gTickProbe) gTickProbe();
}

bool workerDone() { return gWorkerDone.load(); }

// The most a notice may bring, 16 MiB, as notes of short lines: "note 1 更新" CR LF ...
Text hugeNotes() {
  std::string notes;
  notes.reserve(16u << 20);
  for (int i = 1; notes.size() < (16u << 20) - 32; ++i)
    notes += "note " + std::to_string(i) + " \xB8\xFC\xD0\xC2\r\n";  // 更新
  return Text(notes);
}
bool never() { return false; }
bool ticksReached() { return gTicks >= gTickTarget; }

// Runs work on another thread and processes the main thread's messages until it is over
// and every change it made has been handled.
void onWorker(const std::function<void()>& work) {
  gWorkerDone = false;
  std::thread worker([&] {
    work();
    gWorkerDone = true;
  });
  const bool finished = processMessagesUntil(workerDone, 20000);
  worker.join();
  ASSERT_TRUE(finished) << "the worker's changes were not processed";
}

class WindowFromThreads : public ::testing::Test {
 protected:
  void SetUp() override {
    gMainThread = std::this_thread::get_id();
    gCreatedCalls = gClosingCalls = gTicks = 0;
    gCreatedOnMainThread = gClosingOnMainThread = false;
    gTicksOnMainThread = true;
    gTickProbe = nullptr;
    WindowEvents events;
    events.onCreated = onCreated;
    events.onClosing = onClosing;
    events.onTimer = onTimer;
    ASSERT_TRUE(loadMainWindow(events));
  }
  void TearDown() override {
    gTickProbe = nullptr;
    if (mainWindowExists()) {
      requestWindowClose();
      EXPECT_EQ(runMessageLoop(), 0);
    }
    EXPECT_FALSE(mainWindowExists());
  }
};

TEST_F(WindowFromThreads, LoadsWithItsOwnTextsAndRunsTheCreatedEventOnTheMainThread) {
  EXPECT_EQ(gCreatedCalls, 1);
  EXPECT_TRUE(gCreatedOnMainThread);
  // The controls exist with their first values while the created event runs.
  EXPECT_EQ(gTitleAtCreation, Text("  Zemvo\xD7\xD4\xB6\xAF\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2"))
      << "  Zemvo自动更新程序";
  EXPECT_EQ(gProgressTextAtCreation, Text(" \xCE\xDE\xD0\xE8\xB8\xFC\xD0\xC2")) << " 无需更新";
  for (Label empty : {Label::installedVersion, Label::newVersion, Label::notes})
    EXPECT_TRUE(shownLabelText(empty).empty());
  EXPECT_EQ(shownBarPosition(), 0);
  EXPECT_EQ(shownTimerInterval(), 0);
  EXPECT_EQ(timerStartCount(), 0);
}

TEST_F(WindowFromThreads, LabelTextsFromAnotherThreadArriveAsWritten) {
  struct Case {
    Label label;
    Text text;
  };
  const std::vector<Case> cases = {
      {Label::installedVersion,
       "\xB5\xB1\xC7\xB0\xA3\xBA"
       "1.0.0"},  // 当前：1.0.0
      {Label::newVersion, "A & B"},
      {Label::status, Text()},  // the empty Text replaces " 无需更新"
      {Label::notes, "line one\r\nline two\r\n\xB8\xFC\xD0\xC2"},  // ...更新
      {Label::title, Text::emptyString()},
  };
  onWorker([&] {
    for (const Case& c : cases) setLabelText(c.label, c.text);
  });
  for (const Case& c : cases) EXPECT_EQ(shownLabelText(c.label), c.text) << c.text.view();
}

TEST_F(WindowFromThreads, ALabelNeverShowsAHalfWrittenText) {
  const Text a(std::string(3000, 'a'));
  std::string twoByte;
  for (int i = 0; i < 2000; ++i) twoByte += "\xB0\xA1";  // 啊
  const Text b(twoByte);
  static std::vector<std::string> seen;
  static std::atomic<int> samples;
  seen.clear();
  samples = 0;
  gTickProbe = [] {
    seen.emplace_back(shownLabelText(Label::notes).view());
    ++samples;
  };
  setTimerInterval(1);
  // The worker keeps writing until the main thread has looked often enough.
  onWorker([&] {
    for (int i = 0; i < 20000 && samples.load() < 50; ++i) {
      setLabelText(Label::notes, i % 2 ? b : a);
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    setLabelText(Label::notes, b);
  });
  setTimerInterval(0);
  EXPECT_EQ(shownLabelText(Label::notes), b);
  ASSERT_FALSE(seen.empty()) << "the main thread never looked at the label";
  for (const std::string& s : seen)
    ASSERT_TRUE(s.empty() || s == a.view() || s == b.view())
        << "a label showed a text of " << s.size() << " bytes that was never set";
}

// Texts far longer than their labels, as a release notice may carry: the window keeps
// drawing and ticking (each tick rewrites 标签2, so the window is drawn again), and the label
// still holds the whole text.
TEST_F(WindowFromThreads, LongTextsKeepTheWindowDrawingAndTicking) {
  std::string manyLines;
  for (int i = 1; i <= 3000; ++i) manyLines += "line " + std::to_string(i) + " of the notes\r\n";
  std::string oneLongLine;
  while (oneLongLine.size() < 1000000) oneLongLine += "word \xB8\xFC\xD0\xC2 ";  // 更新
  const Text huge = hugeNotes();
  struct Case {
    Label label;
    Text text;
  };
  const Case cases[] = {{Label::notes, Text(manyLines)},
                        {Label::notes, Text(oneLongLine)},
                        {Label::newVersion, Text(oneLongLine)},
                        {Label::status, Text(manyLines)},
                        {Label::notes, huge},
                        {Label::installedVersion, huge},
                        {Label::status, huge}};
  static int ticksSeen;
  gTickProbe = [] {
    ++ticksSeen;
    setLabelText(Label::title, Text(std::to_string(ticksSeen)));
  };
  setTimerInterval(50);
  for (const Case& c : cases) {
    onWorker([&] { setLabelText(c.label, c.text); });
    gTickTarget = gTicks + 3;
    ASSERT_TRUE(processMessagesUntil(ticksReached, 20000))
        << "the window stopped ticking with a text of " << c.text.length() << " bytes";
    EXPECT_EQ(shownLabelText(c.label), c.text);
  }
}

TEST_F(WindowFromThreads, BarPositionFromAnotherThreadIsClamped) {
  struct Case {
    int value;
    int shown;
  };
  for (const Case& c : {Case{-5, 0}, Case{150, 100}, Case{37, 37}, Case{100, 100}, Case{0, 0},
                        Case{INT_MAX, 100}, Case{1, 1}, Case{INT_MIN, 0}}) {
    onWorker([&] { setBarPosition(c.value); });
    EXPECT_EQ(shownBarPosition(), c.shown) << "setBarPosition(" << c.value << ")";
  }
}

TEST_F(WindowFromThreads, TimerStartsOnceForTheSameIntervalAndTicksOnTheMainThread) {
  onWorker([] {
    setTimerInterval(100);
    setTimerInterval(100);
  });
  EXPECT_EQ(timerStartCount(), 1);
  EXPECT_EQ(shownTimerInterval(), 100);
  gTickTarget = 2;
  ASSERT_TRUE(processMessagesUntil(ticksReached, 20000)) << "no ticks";
  EXPECT_TRUE(gTicksOnMainThread);

  // A negative interval stops it; stopping a stopped timer changes nothing.
  onWorker([] { setTimerInterval(-5); });
  EXPECT_EQ(shownTimerInterval(), 0);
  const int ticksWhenStopped = gTicks;
  onWorker([] { setTimerInterval(0); });
  processMessagesUntil(never, 400);
  EXPECT_EQ(gTicks, ticksWhenStopped) << "ticks after the timer was stopped";
  EXPECT_EQ(timerStartCount(), 1);

  // A new interval from a second thread restarts it.
  onWorker([] { setTimerInterval(20); });
  EXPECT_EQ(timerStartCount(), 2);
  gTickTarget = ticksWhenStopped + 2;
  ASSERT_TRUE(processMessagesUntil(ticksReached, 20000)) << "no ticks after the restart";
  EXPECT_TRUE(gTicksOnMainThread);
}

TEST_F(WindowFromThreads, CloseRunsTheClosingEventThenTheLoopReturnsZero) {
  setTimerInterval(10);
  requestWindowClose();
  EXPECT_EQ(gClosingCalls, 0) << "the close is a command the loop carries out";
  EXPECT_EQ(runMessageLoop(), 0);
  EXPECT_EQ(gClosingCalls, 1);
  EXPECT_TRUE(gClosingOnMainThread);
  EXPECT_FALSE(mainWindowExists());

  // The timer died with the window, and late changes from a thread are dropped harmlessly.
  const int ticks = gTicks;
  onWorker([] {
    setLabelText(Label::notes, "late");
    setBarPosition(50);
    setTimerInterval(10);
  });
  processMessagesUntil(never, 200);
  EXPECT_EQ(gTicks, ticks);
  EXPECT_TRUE(shownLabelText(Label::notes).empty());
  EXPECT_EQ(runMessageLoop(), 0) << "no window: the loop has nothing to wait for";
}

// The layout at a DPI other than 96: the design scaled, with its one-pixel lines and its
// gaps alike wherever they lie (each value rounded to the nearest pixel made the left
// border 2 px and the right one 1 px at 144 DPI); at 96 DPI the design itself.
TEST(WindowLayout, ScalesTheDesignByTheDpi) {
  using namespace window_detail;
  auto same = [](const Box& a, const Box& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
  };
  const Dpi design = usableDpi(96, 96);
  for (const LabelLook& look : kLabelsBackToFront)
    EXPECT_TRUE(same(scaledBox(look.box, design), look.box)) << labelIndex(look.label);
  EXPECT_TRUE(same(scaledBox(kFrameBox, design), kFrameBox));
  EXPECT_TRUE(same(scaledBarInFrame(design), kBarInFrame));
  EXPECT_EQ(scaledFontPixels(96), kGuiFontPixels);
  const Dpi failed = usableDpi(0, -1);
  EXPECT_EQ(failed.x, 96) << "a failed query counts as 96 DPI";
  EXPECT_EQ(failed.y, 96);

  struct Case {
    int dpi, width, height, line, gap, barBeyond, font;
  };
  // line: the border on every side and the line below the title; gap: between the bottom
  // boxes; barBeyond: how far 进度条1 lies beyond its frame on its left and top.
  for (const Case& c : {Case{144, 510, 300, 2, 8, 4, 17}, Case{192, 680, 400, 2, 10, 6, 22},
                        Case{120, 425, 250, 2, 7, 3, 14}}) {
    SCOPED_TRACE(c.dpi);
    const Dpi dpi = usableDpi(c.dpi, c.dpi);
    const Box window = scaledWindow(dpi);
    EXPECT_EQ(window.width, c.width);
    EXPECT_EQ(window.height, c.height);
    EXPECT_EQ(scaledFontPixels(c.dpi), c.font);
    const Box title = scaledBox(lookOf(Label::title).box, dpi);
    const Box panel = scaledBox(lookOf(Label::page).box, dpi);
    EXPECT_EQ(title.left, c.line);
    EXPECT_EQ(title.top, c.line);
    EXPECT_EQ(window.width - (title.left + title.width), c.line);
    EXPECT_EQ(panel.top - (title.top + title.height), c.line);
    EXPECT_EQ(window.height - (panel.top + panel.height), c.line);
    const Box b4 = scaledBox(lookOf(Label::installedVersion).box, dpi);
    const Box b5 = scaledBox(lookOf(Label::newVersion).box, dpi);
    const Box b6 = scaledBox(lookOf(Label::status).box, dpi);
    EXPECT_EQ(b5.left - (b4.left + b4.width), c.gap);
    EXPECT_EQ(b6.left - (b5.left + b5.width), c.gap);
    const Box frame = scaledBox(kFrameBox, dpi);
    const Box bar = scaledBarInFrame(dpi);
    EXPECT_EQ(bar.left, -c.barBeyond);
    EXPECT_EQ(bar.top, -c.barBeyond);
    // The far sides round the other way, never nearer (at 120 DPI they are 4 px).
    EXPECT_GE(bar.width - frame.width + bar.left, c.barBeyond);
    EXPECT_GE(bar.height - frame.height + bar.top, c.barBeyond);
  }
}

#ifdef _WIN32
// The Win32 window itself: an owned popup without frame or title (so no taskbar button),
// 340x200, and the progress bar common control, segmented, in its frame.
TEST(WindowOnWindows, IsAnOwnedFramelessPopupWithTheProgressBarControl) {
  platformStartup();  // makes the hidden window that owns the main window
  ASSERT_NE(ownerWindow(), nullptr);
  WindowEvents events;
  ASSERT_TRUE(loadMainWindow(events));
  HWND window = FindWindowW(L"ZemvoUpdaterWindow", nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(GetWindow(window, GW_OWNER), ownerWindow());
  const LONG style = GetWindowLongW(window, GWL_STYLE);
  EXPECT_TRUE(style & WS_POPUP);
  EXPECT_FALSE(style & (WS_CAPTION | WS_THICKFRAME | WS_SYSMENU | WS_BORDER));
  EXPECT_EQ(GetWindowTextLengthW(window), 0);
  RECT client;
  ASSERT_TRUE(GetClientRect(window, &client));
  EXPECT_EQ(client.right - client.left, 340);
  EXPECT_EQ(client.bottom - client.top, 200);

  HWND frame = FindWindowExW(window, nullptr, L"ZemvoUpdaterFrame", nullptr);
  ASSERT_NE(frame, nullptr);
  HWND bar = FindWindowExW(frame, nullptr, PROGRESS_CLASSW, nullptr);
  ASSERT_NE(bar, nullptr);
  EXPECT_FALSE(GetWindowLongW(bar, GWL_STYLE) & PBS_SMOOTH);
  EXPECT_TRUE(GetWindowLongW(bar, GWL_EXSTYLE) & WS_EX_STATICEDGE);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 0);
  EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 100);
  RECT barRect;
  ASSERT_TRUE(GetWindowRect(bar, &barRect));
  MapWindowPoints(HWND_DESKTOP, frame, reinterpret_cast<POINT*>(&barRect), 2);
  EXPECT_EQ(barRect.left, -3);
  EXPECT_EQ(barRect.top, -3);
  EXPECT_EQ(barRect.right - barRect.left, 332);
  EXPECT_EQ(barRect.bottom - barRect.top, 24);

  requestWindowClose();
  EXPECT_EQ(runMessageLoop(), 0);
}

// DrawTextW is handed only the part of a huge text that can show: from the start for the
// left-aligned and the wrapped labels (no more lines than 标签7 could hold), the middle for
// a centred one. Handed the whole of a 16 MiB notice, each drawing took as long as the
// window's timer and the window stopped answering.
TEST_F(WindowFromThreads, DrawingIsHandedOnlyWhatCanShow) {
  const Text huge = hugeNotes();
  for (Label label : {Label::notes, Label::installedVersion, Label::status}) {
    onWorker([&] { setLabelText(label, huge); });
    EXPECT_EQ(shownLabelText(label), huge) << "the label holds the whole text";
    const std::u16string drawn = drawnLabelText(label);
    EXPECT_GT(drawn.size(), 30u);
    EXPECT_LE(drawn.size(), 8192u) << "label " << static_cast<int>(label);
    if (label == Label::installedVersion) {
      EXPECT_EQ(drawn.find(u"note 1 "), std::u16string::npos) << "not the middle";
    } else {
      EXPECT_EQ(drawn.substr(0, 7), u"note 1 ");
    }
  }
  // 标签7 keeps its lines; the one-line labels lose theirs.
  EXPECT_NE(drawnLabelText(Label::notes).find(u"\r\nnote 2 "), std::u16string::npos);
  EXPECT_EQ(drawnLabelText(Label::status).find(u'\n'), std::u16string::npos);
}

// The orderly end (after endProgram) releases the hidden window, and with it the main window
// it owns: that is no close of the window, and its closing event must not run again after
// the exit routine.
TEST(WindowOnWindowsDeathTest, OrderlyEndDestroysTheWindowWithoutItsClosingEvent) {
  EXPECT_EXIT(
      {
        platformStartup();
        WindowEvents events;
        events.onClosing = onClosing;
        gClosingCalls = 0;
        if (!loadMainWindow(events)) std::_Exit(2);
        runOrderlyEnd();
        std::_Exit(mainWindowExists() ? 3 : gClosingCalls);
      },
      ::testing::ExitedWithCode(0), "");
}
#endif

}  // namespace
}  // namespace zemvo::platform
