// The portable half of the window: the change queue, the clamping rules, the texts the
// window starts with, and the three operations, which hand their changes to the platform.
#include "platform/window_changes.h"

#include <atomic>
#include <utility>

namespace zemvo::platform::window_detail {
namespace {

// Turns each setter call into a Change with its own copy of the value, not yet clamped, and hands
// it to submitChange. ChangeQueue holds changes under one mutex until takeAll swaps them out in
// push order. onWindowThread compares its caller with the id setWindowThread stored; before that
// the id stands for no thread, so the answer is false everywhere. The scaling functions are pure
// integer arithmetic.
std::atomic<std::thread::id> gWindowThread{};
ChangeTracer gTracer = nullptr;

}  // namespace

void setChangeTracer(ChangeTracer tracer) { gTracer = tracer; }

void traceChange(const Change& change) {
  if (gTracer) gTracer(change);
}

namespace {

// value * dpi / 96, rounded towards minus infinity (down) or plus infinity (up).
int scaledDown(int value, int dpi) {
  const long long product = static_cast<long long>(value) * dpi;
  long long quotient = product / kDesignDpi;
  // Division truncates towards zero, so a negative quotient with a remainder is one too high: -3
  // at 144 DPI is -432 / 96, truncated to -4 and corrected to -5.
  if (product % kDesignDpi != 0 && product < 0) --quotient;
  return static_cast<int>(quotient);
}
// Negating before and after turns the floor into a ceiling: 1 at 144 DPI goes through -2 to 2.
int scaledUp(int value, int dpi) { return -scaledDown(-value, dpi); }

}  // namespace

Dpi usableDpi(int x, int y) { return Dpi{x > 0 ? x : kDesignDpi, y > 0 ? y : kDesignDpi}; }

bool onCloseMark(int x, int y, const Dpi& dpi) {
  const Box mark = scaledBox(kCloseMarkBox, dpi);
  return x >= mark.left && x < mark.left + mark.width && y >= mark.top &&
         y < mark.top + mark.height;
}

Box scaledBox(const Box& design, const Dpi& dpi) {
  const int left = scaledUp(design.left, dpi.x);
  const int top = scaledUp(design.top, dpi.y);
  // The far edge is scaled, not the width. 标签2 at 144 DPI runs from 2 to 508 (508.5 rounded down),
  // 506 wide; a width scaled alone would be 507 and eat into the right border.
  const int right = scaledDown(design.left + design.width, dpi.x);
  const int bottom = scaledDown(design.top + design.height, dpi.y);
  // A box too small to keep a whole pixel keeps none.
  return Box{left, top, right > left ? right - left : 0, bottom > top ? bottom - top : 0};
}

Box scaledWindow(const Dpi& dpi) { return scaledBox(Box{0, 0, kWindowWidth, kWindowHeight}, dpi); }

Box scaledBarInFrame(const Dpi& dpi) {
  const Box frame = scaledBox(kFrameBox, dpi);
  Box bar = scaledBox(Box{kFrameBox.left + kBarInFrame.left, kFrameBox.top + kBarInFrame.top,
                          kBarInFrame.width, kBarInFrame.height},
                      dpi);
  // Both boxes were rounded in client coordinates; the difference is the offset inside the frame.
  // At 144 DPI that is 8 - 12 = -4.
  bar.left -= frame.left;
  bar.top -= frame.top;
  return bar;
}

int scaledFontPixels(int dpiY) {
  const long long product = static_cast<long long>(kGuiFontPixels) * dpiY;
  const long long half = kDesignDpi / 2;
  // Adding half before dividing rounds to nearest: 11 at 144 DPI is (1584 + 48) / 96 = 17. The
  // negative branch mirrors this.
  return static_cast<int>(product >= 0 ? (product + half) / kDesignDpi
                                       : -((-product + half) / kDesignDpi));
}

int clampBarPosition(int value) { return value < 0 ? 0 : (value > 100 ? 100 : value); }

int clampTimerInterval(int milliseconds) { return milliseconds < 0 ? 0 : milliseconds; }

Text initialLabelText(Label label) {
  switch (label) {
    case Label::标签2:
      return Text(
          "  Zemvo\xD7\xD4\xB6\xAF\xB8\xFC\xD0\xC2\xB3\xCC\xD0\xF2");  //   Zemvo自动更新程序
    case Label::标签6:
      return Text(" \xCE\xDE\xD0\xE8\xB8\xFC\xD0\xC2");  //  无需更新
    default:
      return Text();
  }
}

bool ChangeQueue::push(Change change, void (*wake)()) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (closed_) return false;
  pending_.push_back(std::move(change));
  // Without a wake function the flag stays clear, so a later push that has one still sends the
  // wake-up.
  if (!wakePending_ && wake) {
    wakePending_ = true;
    wake();
  }
  return true;
}

std::vector<Change> ChangeQueue::takeAll() {
  std::vector<Change> taken;
  std::lock_guard<std::mutex> lock(mutex_);
  taken.swap(pending_);
  // Cleared under the same lock as the swap, so a push that misses this batch sends its own
  // wake-up.
  wakePending_ = false;
  return taken;
}

void ChangeQueue::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = false;
}

void ChangeQueue::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  closed_ = true;
  pending_.clear();
  // A flag left set here would keep the first push after the next open from waking the main
  // thread.
  wakePending_ = false;
}

void ShownState::reset() {
  // Relies on the Label enumerators running from 0 to kLabelCount - 1.
  for (int i = 0; i < kLabelCount; ++i) labels[i] = initialLabelText(static_cast<Label>(i));
  barPosition = 0;
  timerInterval = 0;
  timerStarts = 0;
}

void setWindowThread() { gWindowThread.store(std::this_thread::get_id()); }

bool onWindowThread() { return gWindowThread.load() == std::this_thread::get_id(); }

}  // namespace zemvo::platform::window_detail

namespace zemvo::platform {

void setLabelText(Label label, const Text& text) {
  window_detail::Change change;
  change.kind = window_detail::Change::Kind::kLabelText;
  change.label = label;
  change.text = text;
  window_detail::submitChange(std::move(change));
}

void setBarPosition(int value) {
  window_detail::Change change;
  change.kind = window_detail::Change::Kind::kBarPosition;
  change.value = value;
  window_detail::submitChange(std::move(change));
}

void setTimerInterval(int milliseconds) {
  window_detail::Change change;
  change.kind = window_detail::Change::Kind::kTimerInterval;
  change.value = milliseconds;
  window_detail::submitChange(std::move(change));
}

}  // namespace zemvo::platform
