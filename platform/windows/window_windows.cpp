// The updater window on Windows: a popup without frame owned by the hidden end-request
// window (so it has no taskbar button), whose labels it paints itself, and a child frame
// that clips the progress bar common control.
//
// Changes from other threads wait in the shared change queue; the first of a batch posts a
// private message to the window, which the main thread answers by applying them. 时钟1 is a
// window timer of the main window, so its event runs on the main thread. Texts are drawn
// through the wide-character functions after conversion from code page 936, so Chinese
// shows on a system of any locale. The common controls and the theme functions are bound by
// name (bound_function.h), so that their libraries come from the system folder, never from
// the program's. The window is the 96-DPI design scaled by the system's DPI, read once when
// it is loaded.
#include <windows.h>
// (after windows.h)
#include <commctrl.h>
#include <uxtheme.h>

#include <atomic>
#include <string>

#include "platform/codepage.h"
#include "platform/lifecycle_internal.h"
#include "platform/window.h"
#include "platform/window_changes.h"
#include "platform/window_probe.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/end_request_window.h"
#include "platform/windows/window_drawing.h"
#include "text/line_breaks.h"

namespace zemvo::platform {
namespace {

using namespace window_detail;

BoundFunction<decltype(&::InitCommonControlsEx)> initCommonControlsEx{"comctl32.dll",
                                                                      "InitCommonControlsEx"};
BoundFunction<decltype(&::SetWindowTheme)> setWindowTheme{"uxtheme.dll", "SetWindowTheme"};

constexpr UINT kApplyChangesMessage = WM_APP + 0x2A;
constexpr UINT_PTR kTimerId = 1;
constexpr wchar_t kMainClass[] = L"ZemvoUpdaterWindow";
constexpr wchar_t kFrameClass[] = L"ZemvoUpdaterFrame";

// The main window: destroyed when the owner lets go of one that still exists, quietly
// (none of its events run then), and forgotten once Windows has destroyed it.
class MainWindow {
 public:
  MainWindow() = default;
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;
  ~MainWindow() { destroyQuietly(); }
  void adopt(HWND window) { window_ = window; }
  void forget() { window_ = nullptr; }
  HWND get() const { return window_; }
  bool quiet() const { return quiet_; }
  void destroyQuietly() {
    HWND window = window_;
    if (!window) return;
    quiet_ = true;
    DestroyWindow(window);
    quiet_ = false;
    window_ = nullptr;
  }

 private:
  HWND window_ = nullptr;
  bool quiet_ = false;
};

// A hold on the library a bound function lives in, for as long as the window needs it: the
// progress bar's window procedure lies in the common controls' library, and the orderly end
// frees the bound libraries before it destroys the window (with its owner).
class LibraryHold {
 public:
  LibraryHold() = default;
  LibraryHold(const LibraryHold&) = delete;
  LibraryHold& operator=(const LibraryHold&) = delete;
  ~LibraryHold() { release(); }
  template <typename Pointer>
  void take(Pointer function) {
    release();
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(function), &module_))
      module_ = nullptr;
  }
  void release() {
    if (module_) FreeLibrary(module_);
    module_ = nullptr;
  }

 private:
  HMODULE module_ = nullptr;
};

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

// The window's layout at the system's DPI, fixed when it is loaded: the design scaled by
// the screen's pixels per inch (window_changes.h has the rule). The process declares itself
// DPI aware (system-wide) in its manifest, so the system neither reports 96 to it nor
// stretches its window; a process that the system virtualises reads 96 and is laid out as
// designed. GetDeviceCaps serves every Windows version the program runs on.
struct ScaledLayout {
  Box window{0, 0, kWindowWidth, kWindowHeight};
  Box labels[kLabelCount] = {};
  Box frame = kFrameBox;
  Box barInFrame = kBarInFrame;
  int fontPixels = kGuiFontPixels;
  Dpi dpi;
  Box closeMark = kCloseMarkBox;
  bool design = true;  // 96 DPI: the design itself, with the stock font
};

ScaledLayout layoutForScreen() {
  int x = 0;
  int y = 0;
  if (HDC screen = GetDC(nullptr)) {
    x = GetDeviceCaps(screen, LOGPIXELSX);
    y = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
  }
  const Dpi dpi = usableDpi(x, y);
  ScaledLayout layout;
  layout.window = scaledWindow(dpi);
  for (const LabelLook& look : kLabelsBackToFront)
    layout.labels[labelIndex(look.label)] = scaledBox(look.box, dpi);
  layout.frame = scaledBox(kFrameBox, dpi);
  layout.barInFrame = scaledBarInFrame(dpi);
  layout.fontPixels = scaledFontPixels(dpi.y);
  layout.dpi = dpi;
  layout.closeMark = scaledBox(kCloseMarkBox, dpi);
  layout.design = dpi.x == kDesignDpi && dpi.y == kDesignDpi;
  return layout;
}

// DEFAULT_GUI_FONT, at the layout's character height: the stock font itself at 96 DPI;
// at any other DPI a font made from the stock one's description with the height scaled
// from the design's 11 px (whether the system scaled its stock font or not), the stock font
// again if that cannot be made.
class GuiFont {
 public:
  GuiFont() = default;
  GuiFont(const GuiFont&) = delete;
  GuiFont& operator=(const GuiFont&) = delete;
  ~GuiFont() { release(); }
  void make(const ScaledLayout& layout) {
    release();
    if (layout.design) return;
    LOGFONTW description{};
    if (!GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(description), &description)) return;
    description.lfHeight = -layout.fontPixels;
    description.lfWidth = 0;
    font_ = CreateFontIndirectW(&description);
  }
  HGDIOBJ get() const {
    return font_ ? static_cast<HGDIOBJ>(font_) : GetStockObject(DEFAULT_GUI_FONT);
  }
  void release() {
    if (font_) DeleteObject(font_);
    font_ = nullptr;
  }

 private:
  HFONT font_ = nullptr;
};

// Main thread only, apart from gQueue. The frame and the bar are children of the main
// window and go with it.
ChangeQueue gQueue;
MainWindow gMain;
HWND gFrame = nullptr;
HWND gBar = nullptr;
WNDPROC gBarProc = nullptr;
ScaledLayout gLayout;
GuiFont gFont;              // while the window exists
LibraryHold gControlsHold;  // while the window exists
LibraryHold gThemeHold;
WindowEvents gEvents;
ShownState gShown;
std::u16string gWide[kLabelCount];  // what DrawTextW is handed of each label's text
bool gLoopRunning = false;
// Where other threads post their wake-up: the main window while it exists, else null.
std::atomic<HWND> gWakeTarget{nullptr};

// DrawTextW goes through the whole text it is handed, however little of it shows: with a
// notice of megabytes every drawing of the window took longer than its timer's interval,
// and its messages were never all answered. So a label is handed only what it can show: at
// most kMostUnits characters (thousands more than fit in any label), a wrapped label no
// more lines than its height holds even at half the font's height a line, and a centred
// label the middle of a longer text, since its middle is what shows. The Linux window cuts
// its texts by the same rule.
constexpr std::size_t kMostUnits = 8192;

bool isTrailSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

std::u16string shownPart(std::u16string wide, const LabelLook& look) {
  if (look.layout == TextLayout::kWrapped) {
    const int mostLines = look.box.height / (kGuiFontPixels / 2) + 1;
    int lines = 1;
    for (std::size_t i = 0; i < wide.size(); ++i) {
      if (endsLine(wide, i) && ++lines > mostLines) {
        wide.resize(lineEnd(wide, i));
        break;
      }
    }
  }
  if (wide.size() <= kMostUnits) return wide;
  std::size_t begin = look.layout == TextLayout::kCentred ? (wide.size() - kMostUnits) / 2 : 0;
  std::size_t end = begin + kMostUnits;
  // Never half of a surrogate pair at either end.
  if (isTrailSurrogate(wide[begin])) ++begin;
  if (end < wide.size() && isTrailSurrogate(wide[end])) --end;
  return wide.substr(begin, end - begin);
}

// A one-line label shows its text without its line breaks.
std::u16string displayText(Label label, const Text& text) {
  const LabelLook& look = lookOf(label);
  std::u16string wide = cp936ToUtf16(text.view());
  if (look.layout != TextLayout::kWrapped) wide = withoutLineBreaks(wide);
  return shownPart(std::move(wide), look);
}

COLORREF colourOf(const Rgb& c) { return RGB(c.r, c.g, c.b); }

RECT rectOf(const Box& b) { return RECT{b.left, b.top, b.left + b.width, b.top + b.height}; }

RECT shownRect(Label label) { return rectOf(gLayout.labels[labelIndex(label)]); }

void paintLabel(HDC dc, const LabelLook& look) {
  RECT r = shownRect(look.label);
  SetDCBrushColor(dc, colourOf(look.background));
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(DC_BRUSH)));
  const std::u16string& text = gWide[labelIndex(look.label)];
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
void paintCloseMark(HDC dc) {
  const Box& box = gLayout.closeMark;
  const int side = kCloseCross * gLayout.dpi.x / kDesignDpi;
  const int thickness = gLayout.labels[labelIndex(Label::标签2)].left;  // the border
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

void paintMainWindow(HWND window) {
  PAINTSTRUCT ps;
  HDC screen = BeginPaint(window, &ps);
  if (!screen) return;
  const Box& size = gLayout.window;
  PaintBuffer buffer(screen, size.width, size.height);
  HDC dc = buffer.ok() ? buffer.dc() : screen;
  HGDIOBJ oldFont = SelectObject(dc, gFont.get());
  SetBkMode(dc, TRANSPARENT);
  // Back to front; the frame is a child window, which the main window's painting leaves
  // alone (WS_CLIPCHILDREN), so it shows in front of the labels behind it.
  for (const LabelLook& look : kLabelsBackToFront) paintLabel(dc, look);
  paintCloseMark(dc);
  SelectObject(dc, oldFont);
  if (buffer.ok()) BitBlt(screen, 0, 0, size.width, size.height, dc, 0, 0, SRCCOPY);
  EndPaint(window, &ps);
}

// A press of the left button becomes a press on a title bar, which moves the window.
void startMove() {
  if (!gMain.get()) return;
  const DWORD pos = GetMessagePos();
  ReleaseCapture();
  PostMessageW(gMain.get(), WM_NCLBUTTONDOWN, HTCAPTION, static_cast<LPARAM>(pos));
}

// The platform's close command, as Alt+F4 gives it: the same orderly end.
void requestClose(HWND window) { PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0); }

// A press on the close mark closes the window when the button is let go on it too; a press
// anywhere else moves the window.
bool gCloseMarkPressed = false;

bool onCloseMarkAt(LPARAM lParam) {
  const int x = static_cast<short>(LOWORD(lParam));
  const int y = static_cast<short>(HIWORD(lParam));
  return onCloseMark(x, y, gLayout.dpi);
}

void applyTimerInterval(int requested) {
  const int interval = clampTimerInterval(requested);
  if (interval == gShown.timerInterval) return;
  KillTimer(gMain.get(), kTimerId);
  gShown.timerInterval = interval;
  if (interval > 0 && SetTimer(gMain.get(), kTimerId, static_cast<UINT>(interval), nullptr))
    ++gShown.timerStarts;
}

void apply(Change& change) {
  traceChange(change);
  switch (change.kind) {
    case Change::Kind::kLabelText: {
      gWide[labelIndex(change.label)] = displayText(change.label, change.text);
      gShown.labels[labelIndex(change.label)] = std::move(change.text);
      const RECT r = shownRect(change.label);
      InvalidateRect(gMain.get(), &r, FALSE);
      break;
    }
    case Change::Kind::kBarPosition:
      gShown.barPosition = clampBarPosition(change.value);
      SendMessageW(gBar, PBM_SETPOS, static_cast<WPARAM>(gShown.barPosition), 0);
      break;
    case Change::Kind::kTimerInterval:
      applyTimerInterval(change.value);
      break;
  }
}

void applyWaitingChanges() {
  for (Change& change : gQueue.takeAll()) apply(change);
}

// Without a window the changes wait for the load, which takes them.
void wakeMainThread() {
  if (HWND target = gWakeTarget.load()) PostMessageW(target, kApplyChangesMessage, 0, 0);
}

LRESULT CALLBACK mainProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_ERASEBKGND:
      return 1;  // 标签1 covers the whole client area
    case WM_PAINT:
      paintMainWindow(window);
      return 0;
    case WM_LBUTTONDOWN:
      if (onCloseMarkAt(lParam)) {
        gCloseMarkPressed = true;
        SetCapture(window);
        return 0;
      }
      startMove();
      return 0;
    case WM_LBUTTONUP:
      if (gCloseMarkPressed) {
        gCloseMarkPressed = false;
        ReleaseCapture();
        if (onCloseMarkAt(lParam)) requestClose(window);
      }
      return 0;
    case WM_KEYDOWN:
      if (wParam == VK_ESCAPE) {
        requestClose(window);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wParam == kTimerId && gEvents.onTimer) gEvents.onTimer();
      return 0;
    case kApplyChangesMessage:
      if (gMain.get()) applyWaitingChanges();
      return 0;
    case WM_DESTROY:
      // The window will be destroyed: the closing event first, then the timer and the
      // queue stop; the message loop ends once the window is gone. When the orderly end
      // releases the hidden owner, the window goes with it after the exit routine: that is
      // no close, and the event does not run.
      if (!gMain.quiet() && !orderlyEndUnderWay() && gEvents.onClosing) gEvents.onClosing();
      KillTimer(window, kTimerId);
      gWakeTarget.store(nullptr);
      gQueue.close();
      return 0;
    case WM_NCDESTROY:
      gMain.forget();
      gFrame = nullptr;
      gBar = nullptr;
      // The bar is gone with its parent: the libraries may go too.
      gControlsHold.release();
      gThemeHold.release();
      gFont.release();  // no longer selected anywhere: the window has painted for good
      if (gLoopRunning) PostQuitMessage(0);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK frameProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) {
    startMove();
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

LRESULT CALLBACK barProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_LBUTTONDOWN) {
    startMove();
    return 0;
  }
  return CallWindowProcW(gBarProc, window, message, wParam, lParam);
}

bool registerClasses(HINSTANCE instance) {
  static bool registered = false;
  if (registered) return true;
  WNDCLASSW main{};
  main.lpfnWndProc = mainProc;
  main.hInstance = instance;
  main.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  main.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  main.lpszClassName = kMainClass;
  WNDCLASSW frame = main;
  frame.lpfnWndProc = frameProc;
  frame.lpszClassName = kFrameClass;
  if (!RegisterClassW(&main)) return false;
  if (!RegisterClassW(&frame)) {
    UnregisterClassW(kMainClass, instance);
    return false;
  }
  registered = true;
  return true;
}

bool createControls(HINSTANCE instance) {
  // Each time: the orderly end may have freed the library, and its classes with it.
  INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_PROGRESS_CLASS};
  initCommonControlsEx(&controls);
  gControlsHold.take(initCommonControlsEx.get());
  gThemeHold.take(setWindowTheme.get());
  gFrame = CreateWindowExW(0, kFrameClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN,
                           gLayout.frame.left, gLayout.frame.top, gLayout.frame.width,
                           gLayout.frame.height, gMain.get(), nullptr, instance, nullptr);
  if (!gFrame) return false;
  // Segmented (no PBS_SMOOTH), with the thin sunken edge, lying beyond the frame.
  gBar = CreateWindowExW(WS_EX_STATICEDGE, PROGRESS_CLASSW, L"", WS_CHILD | WS_VISIBLE,
                         gLayout.barInFrame.left, gLayout.barInFrame.top, gLayout.barInFrame.width,
                         gLayout.barInFrame.height, gFrame, nullptr, instance, nullptr);
  if (!gBar) return false;
  // Drawn without a visual style, so the bar keeps its segments under any theme.
  setWindowTheme(gBar, L" ", L" ");
  SendMessageW(gBar, PBM_SETRANGE32, 0, 100);
  SendMessageW(gBar, PBM_SETPOS, 0, 0);
  gBarProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(gBar, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(barProc)));
  return gBarProc != nullptr;
}

}  // namespace

void window_detail::submitChange(Change change) {
  const bool mainThread = onWindowThread();
  if (!gQueue.push(std::move(change), mainThread ? nullptr : wakeMainThread)) return;
  if (mainThread && gMain.get()) applyWaitingChanges();
}

bool loadMainWindow(const WindowEvents& events) {
  if (gMain.get()) return false;
  HINSTANCE instance = GetModuleHandleW(nullptr);
  if (!registerClasses(instance)) return false;

  setWindowThread();
  gEvents = events;
  gShown.reset();
  for (int i = 0; i < kLabelCount; ++i)
    gWide[i] = displayText(static_cast<Label>(i), gShown.labels[i]);

  // Centred on the screen by the size at the system's DPI.
  gLayout = layoutForScreen();
  const int width = gLayout.window.width;
  const int height = gLayout.window.height;
  const int left = (GetSystemMetrics(SM_CXSCREEN) - width) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - height) / 2;
  HWND window = CreateWindowExW(0, kMainClass, L"", WS_POPUP | WS_CLIPCHILDREN, left, top, width,
                                height, ownerWindow(), nullptr, instance, nullptr);
  if (!window) return false;
  gFont.make(gLayout);
  gMain.adopt(window);
  if (!createControls(instance)) {
    gMain.destroyQuietly();
    return false;
  }

  // Every control exists: changes made before the load land, then the created event.
  gQueue.open();
  gWakeTarget.store(window);
  applyWaitingChanges();
  if (gEvents.onCreated) gEvents.onCreated();
  if (!gMain.get()) return true;  // closed during its created event
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  return true;
}

int runMessageLoop() {
  if (!gMain.get()) return 0;
  gLoopRunning = true;
  MSG msg{};
  int result;
  while ((result = GetMessageW(&msg, nullptr, 0, 0)) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  gLoopRunning = false;
  return result < 0 ? -1 : static_cast<int>(msg.wParam);
}

// ---- probes ------------------------------------------------------------------------------

Text shownLabelText(Label label) { return gMain.get() ? gShown.labels[labelIndex(label)] : Text(); }
int shownBarPosition() { return gBar ? static_cast<int>(SendMessageW(gBar, PBM_GETPOS, 0, 0)) : 0; }
int shownTimerInterval() { return gMain.get() ? gShown.timerInterval : 0; }
int timerStartCount() { return gMain.get() ? gShown.timerStarts : 0; }
bool mainWindowExists() { return gMain.get() != nullptr; }
std::u16string drawnLabelText(Label label) {
  return gMain.get() ? gWide[labelIndex(label)] : std::u16string();
}

bool mainWindowOrigin(int* left, int* top) {
  RECT r;
  if (!gMain.get() || !GetWindowRect(gMain.get(), &r)) return false;
  *left = r.left;
  *top = r.top;
  return true;
}

void requestWindowClose() {
  if (gMain.get()) PostMessageW(gMain.get(), WM_SYSCOMMAND, SC_CLOSE, 0);
}

bool processMessagesUntil(bool (*done)(), int timeoutMs) {
  const DWORD start = GetTickCount();
  bool finished = false;
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Not ours to take: left for the message loop.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return done();
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (finished) return true;
    if (done()) {
      finished = true;  // one more round for what is already waiting
      continue;
    }
    if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) return done();
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 1, QS_ALLINPUT);
  }
}

}  // namespace zemvo::platform
