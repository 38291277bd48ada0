// The painting of the Windows window's labels and close mark, and the cut of what a label
// is handed to draw.
#include "platform/windows/window_paint_windows.h"

#include "platform/codepage.h"
#include "text/line_breaks.h"

namespace zemvo::platform::window_detail {
namespace {

// A memory bitmap the window is painted into before it is copied to the screen at once,
// so that the labels painted back to front never flicker.
class PaintBuffer {
 public:
  PaintBuffer(HDC screen, int width, int height)
      : dc_(CreateCompatibleDC(screen)), bitmap_(CreateCompatibleBitmap(screen, width, height)) {
    if (dc_ && bitmap_) old_ = SelectObject(dc_, bitmap_);
  }
  ~PaintBuffer() {
    if (old_) SelectObject(dc_, old_);
    if (bitmap_) DeleteObject(bitmap_);
    if (dc_) DeleteDC(dc_);
  }
  PaintBuffer(const PaintBuffer&) = delete;
  PaintBuffer& operator=(const PaintBuffer&) = delete;
  bool ok() const { return old_ != nullptr; }
  HDC dc() const { return dc_; }

 private:
  HDC dc_;
  HBITMAP bitmap_;
  HGDIOBJ old_ = nullptr;
};

// DrawTextW goes through the whole text it is handed, however little of it shows: with a
// notice of megabytes every drawing of the window took longer than its timer's interval,
// and its messages were never all answered. So a label is handed only what it can show: at
// most kMostShownUnits UTF-16 units, a wrapped label no more lines than mostShownLines
// (window_changes.h), and a centred label the middle of a longer text, since its middle is
// what shows. The Linux window cuts its texts by the same rule.

bool isTrailSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::u16string shownPart(std::u16string wide, const LabelLook& look) {
  if (look.layout == TextLayout::kWrapped) {
    const int mostLines = mostShownLines(look);
    int lines = 1;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      if (endsLine(wide, i) && ++lines > mostLines) {
        wide.resize(lineEnd(wide, i));
        break;
      }
    }
  }
  if (wide.size() <= kMostShownUnits) return wide;
  std::size_t begin = look.layout == TextLayout::kCentred ? (wide.size() - kMostShownUnits) / 2 : 0;
  std::size_t end = begin + kMostShownUnits;
  // Never half of a surrogate pair at either end.
  if (isTrailSurrogate(wide[begin])) ++begin;
  if (end < wide.size() && isTrailSurrogate(wide[end])) --end;
  return wide.substr(begin, end - begin);
}

COLORREF colourOf(const Rgb& c) { return RGB(c.r, c.g, c.b); }

RECT rectOf(const Box& b) { return RECT{b.left, b.top, b.left + b.width, b.top + b.height}; }

void paintLabel(HDC dc, const LabelLook& look, const RECT& box, const std::u16string& text) {
  RECT r = box;
  SetDCBrushColor(dc, colourOf(look.background));
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  if (text.empty()) return;
  // An ampersand is drawn as itself; the text is cut off at the label's edge.
  UINT format = DT_NOPREFIX;
  switch (look.layout) {
    case TextLayout::kLeftMiddle:
      format |= DT_LEFT | DT_VCENTER | DT_SINGLELINE;
      break;
    case TextLayout::kCentred:
      format |= DT_CENTER | DT_VCENTER | DT_SINGLELINE;
      break;
    case TextLayout::kWrapped:
      format |= DT_LEFT | DT_TOP | DT_WORDBREAK;
      break;
  }
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  SetTextColor(dc, colourOf(look.text));
  DrawTextW(dc, reinterpret_cast<LPCWSTR>(text.c_str()), static_cast<int>(text.size()), &r, format);
  RestoreDC(dc, saved);
}

// The close mark: a cross of two strokes in the title's blue, as thick as the border.
void paintCloseMark(HDC dc, const ScaledLayout& layout) {
  const Box& box = layout.closeMark;
  const int side = kCloseCross * layout.dpi.x / kDesignDpi;
  const int thickness = layout.labels[labelIndex(Label::标签2)].left;  // the border
  HPEN pen = CreatePen(PS_SOLID, thickness, colourOf(kTitleBlue));
  if (!pen) return;
  HGDIOBJ old = SelectObject(dc, pen);
  const int left = box.left + (box.width - side) / 2;
  const int top = box.top + (box.height - side) / 2;
  MoveToEx(dc, left, top, nullptr);
  LineTo(dc, left + side, top + side);
  MoveToEx(dc, left + side - 1, top, nullptr);
  LineTo(dc, left - 1, top + side);
  SelectObject(dc, old);
  DeleteObject(pen);
}

}  // namespace

// A one-line label shows its text without its line breaks.
std::u16string displayText(Label label, const Text& text) {
  const LabelLook& look = lookOf(label);
  std::u16string wide = cp936ToUtf16(text.view());
  if (look.layout != TextLayout::kWrapped) wide = withoutLineBreaks(wide);
  return shownPart(std::move(wide), look);
}

RECT labelRect(const ScaledLayout& layout, Label label) {
  return rectOf(layout.labels[labelIndex(label)]);
}

void paintMainWindow(HWND window, const ScaledLayout& layout, HGDIOBJ font,
                     const std::u16string (&texts)[kLabelCount]) {
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(window, &ps);
  if (!screen) return;
  const Box& size = layout.window;
  PaintBuffer buffer(screen, size.width, size.height);
  HDC dc = buffer.ok() ? buffer.dc() : screen;
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  // Back to front; the frame is a child window, which the main window's painting leaves
  // alone (WS_CLIPCHILDREN), so it shows in front of the labels behind it.
  for (const LabelLook& look : kLabelsBackToFront)
    paintLabel(dc, look, labelRect(layout, look.label), texts[labelIndex(look.label)]);
  paintCloseMark(dc, layout);
  SelectObject(dc, oldFont);
  if (buffer.ok()) BitBlt(screen, 0, 0, size.width, size.height, dc, 0, 0, SRCCOPY);
  EndPaint(window, &ps);
}

}  // namespace zemvo::platform::window_detail
