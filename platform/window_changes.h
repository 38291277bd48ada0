// The window's changes on their way to the main thread, shared by both platform windows.
//
// Threads: setLabelText, setBarPosition and setTimerInterval (defined with the queue) push a
// change from any thread through the platform's submitChange;
// only the main thread (the one that loaded the window) takes changes and applies them, so
// the shown state is only ever touched there. A change owns its own copy of a label's text,
// which is why a label never sees a text that another thread is still writing. Changes
// pushed while no window is open wait for the next load; changes pushed after the window
// closed are dropped.
#pragma once

#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window.h"
#include "text/text.h"

namespace zemvo::platform::window_detail {

inline constexpr int kLabelCount = 7;
inline constexpr int kWindowWidth = 340;
inline constexpr int kWindowHeight = 200;

struct Change {
  enum class Kind { kLabelText, kBarPosition, kTimerInterval };
  Kind kind = Kind::kLabelText;
  Label label = Label::标签1;
  Text text;
  int value = 0;
};

// 进度条1's range is 0..100; anything outside counts as the nearer end.
int clampBarPosition(int value);
// A negative interval counts as 0 (stopped).
int clampTimerInterval(int milliseconds);

struct Rgb {
  unsigned char r, g, b;
};
inline constexpr Rgb kWhite{255, 255, 255};
inline constexpr Rgb kBlack{0, 0, 0};
inline constexpr Rgb kTitleBlue{0, 136, 255};  // the title text and the bottom boxes
inline constexpr Rgb kBackBlue{0, 128, 255};   // 标签1, seen as the border and row 29

struct Box {
  int left, top, width, height;
};

// How a label places its text. Every layout clips at the label's edge and draws an
// ampersand as itself; the one-line layouts ignore line breaks.
enum class TextLayout {
  kLeftMiddle,  // one line, left-aligned, vertically centred
  kCentred,     // one line, centred both ways
  kWrapped,     // from the top left, several lines, breaks at words and at CR LF
};

struct LabelLook {
  Label label;
  Box box;  // in the window's client area
  Rgb text;
  Rgb background;
  TextLayout layout;
};

// The labels from the backmost (标签1) to the frontmost (标签7). The frame 图片框1 lies
// in front of 标签1..标签6 and behind 标签7 (the two do not overlap).
inline constexpr LabelLook kLabelsBackToFront[kLabelCount] = {
    {Label::标签1, {0, 0, 340, 200}, kBlack, kBackBlue, TextLayout::kWrapped},
    {Label::标签2, {1, 1, 338, 28}, kTitleBlue, kWhite, TextLayout::kLeftMiddle},
    {Label::标签3, {1, 30, 338, 169}, kBlack, kWhite, TextLayout::kWrapped},
    {Label::标签4, {8, 163, 105, 30}, kWhite, kTitleBlue, TextLayout::kCentred},
    {Label::标签5, {118, 163, 105, 30}, kWhite, kTitleBlue, TextLayout::kCentred},
    {Label::标签6, {228, 163, 106, 30}, kWhite, kTitleBlue, TextLayout::kLeftMiddle},
    {Label::标签7, {8, 34, 326, 103}, kBlack, kWhite, TextLayout::kWrapped},
};
// The look of one label.
inline const LabelLook& lookOf(Label label) {
  for (const LabelLook& look : kLabelsBackToFront)
    if (look.label == label) return look;
  return kLabelsBackToFront[0];
}

// A one-line label's text: the text without its CRs and LFs, in either character width.
template <typename String>
String withoutLineBreaks(const String& text) {
  String oneLine;
  oneLine.reserve(text.size());
  for (auto c : text)
    if (c != '\r' && c != '\n') oneLine.push_back(c);
  return oneLine;
}

// 图片框1 in the client area, and 进度条1 relative to it: 6 px wider and taller, 3 px
// beyond the frame on every side, so the frame clips the bar's edge away.
inline constexpr Box kFrameBox{8, 140, 326, 18};
inline constexpr Box kBarInFrame{-3, -3, 332, 24};
// The close mark: a cross in the title's blue on the title strip's white, at the strip's
// right end (where 时钟1, which never shows, lies); a click on it closes the window as the
// platform's close command does. The cross is two strokes across a square of kCloseCross
// pixels, centred in the box.
inline constexpr Box kCloseMarkBox{312, 2, 26, 26};
inline constexpr int kCloseCross = 9;
// DEFAULT_GUI_FONT's character height in pixels, which the Linux window copies.
inline constexpr int kGuiFontPixels = 11;

// How much of a label's text each window hands to its text engine, which goes through the
// whole text it is given however little of it shows: at most kMostShownUnits of the
// window's own units (UTF-16 units on Windows, characters on Linux; thousands more than fit
// in any label), and no more lines than mostShownLines, which for a wrapped label is what
// its height holds even at half the font's height a line.
inline constexpr std::size_t kMostShownUnits = 8192;
inline int mostShownLines(const LabelLook& look) {
  return look.layout == TextLayout::kWrapped ? look.box.height / (kGuiFontPixels / 2) + 1 : 1;
}

// Everything above is the design at 96 DPI. A window drawn at another DPI scales it by
// dpi / 96 on each axis, in exact integer arithmetic. A box's near edges (left, top) round
// up and its far edges (right, bottom) round down, so a box keeps the pixels that lie
// wholly inside its scaled area and what lies behind it shows in the rest. So a line or a
// gap between two boxes is never thinner than its scaled width rounded up, wherever it
// lies, and neither is the border along the window's far edges where the window's size
// scales to whole pixels (as at 120, 144, 168 and 192 DPI). At 144 DPI the border and the
// row-29 line are 2 px on every side and the gaps between the bottom boxes 8 px, where
// rounding each value to the nearest pixel (as MulDiv does) made the left border 2 px and
// the right one 1 px. At 96 DPI every box is the design's.
inline constexpr int kDesignDpi = 96;
struct Dpi {
  int x = kDesignDpi;
  int y = kDesignDpi;
};
// The system's DPI as the window uses it: a value that is not above 0 (a failed query)
// counts as the design's.
Dpi usableDpi(int x, int y);
// A box of the design (in the client area, or in any box that is scaled alike) at dpi.
Box scaledBox(const Box& design, const Dpi& dpi);
// The window's size at dpi: the far edges of 标签1, which covers the whole client area.
Box scaledWindow(const Dpi& dpi);
// 进度条1 relative to 图片框1 at dpi, from the two's places in the client area, so that
// it lies beyond the scaled frame by the same rule on every side.
Box scaledBarInFrame(const Dpi& dpi);
// Whether a point of the client area lies on the close mark as it is laid out at dpi.
bool onCloseMark(int x, int y, const Dpi& dpi);
// The font's character height in pixels at a vertical dpi: kGuiFontPixels scaled to the
// nearest pixel, halves away from zero (as the system's MulDiv rounds).
int scaledFontPixels(int dpiY);

// The texts the window starts with, code page 936 (empty for the labels without one).
Text initialLabelText(Label label);
inline int labelIndex(Label label) { return static_cast<int>(label); }

// A first-in first-out queue of changes, so that the main thread applies them in the
// order they were made.
class ChangeQueue {
 public:
  // Any thread. False when the change was dropped (window closed). For the first change
  // since the main thread last took them, wake (when given) runs, under the queue's lock,
  // so one wake-up goes out per batch and the main thread, which takes the changes under
  // the same lock, sees everything the wake-up made.
  bool push(Change change, void (*wake)());
  // Main thread: every waiting change, oldest first.
  std::vector<Change> takeAll();
  // Main thread: open on load (waiting changes stay), closed on destruction (waiting
  // changes are dropped).
  void open();
  void close();

 private:
  std::mutex mutex_;
  std::vector<Change> pending_;
  bool closed_ = false;
  bool wakePending_ = false;
};

// What the main thread shows. Only the main thread reads or writes it.
struct ShownState {
  Text labels[kLabelCount];
  int barPosition = 0;
  int timerInterval = 0;
  int timerStarts = 0;  // how often 时钟1 has been started or restarted, for the probes
  void reset();
};

// Hands a change to the window's main thread; setLabelText, setBarPosition and
// setTimerInterval all come here. Each platform window defines it: on the main thread with
// the window open the change takes effect before it returns; from any other thread it
// waits in the queue and the first change of a batch wakes the main thread.
void submitChange(Change change);

// Main thread, as each change takes effect: the tracer, when one is set, sees it. The
// updater sets none; the end-to-end tests' program sets one that writes every change to a
// file, since what the window shows cannot be read from outside the process on either
// platform. Set it before the window is loaded.
using ChangeTracer = void (*)(const Change& change);
void setChangeTracer(ChangeTracer tracer);
void traceChange(const Change& change);

// Records the calling thread as the window's main thread.
void setWindowThread();
bool onWindowThread();

}  // namespace zemvo::platform::window_detail
