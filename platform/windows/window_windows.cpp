// The updater window on Windows: a popup without frame owned by the hidden end-request
// window (so it has no taskbar button), whose labels it paints itself, and a child frame
// that clips the progress bar common control.
//
// Changes from other threads wait in the shared change queue; the first of a batch posts a
// private message to the window, which the main thread answers by applying them. 时钟1 is a
// window timer of the main window, so its event runs on the main thread. Texts are drawn
// through the wide-character functions after conversion from code page 936, so Chinese
// shows on a system of any locale (window_paint_windows.cpp). The common controls and the
// theme functions are bound by name (bound_function.h), so that their libraries come from
// the system folder, never from the program's. The window is the 96-DPI design scaled by
// the system's DPI, read once when it is loaded (window_layout_windows.cpp).
#include <windows.h>
// (after windows.h)
#include <commctrl.h>
#include <uxtheme.h>

#include <atomic>
#include <string>

#include "platform/lifecycle_internal.h"
#include "platform/window.h"
#include "platform/window_changes.h"
#include "platform/window_probe.h"
#include "platform/windows/bound_function.h"
#include "platform/windows/end_request_window.h"
#include "platform/windows/window_drawing.h"
#include "platform/windows/window_layout_windows.h"
#include "platform/windows/window_paint_windows.h"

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
      const RECT r = labelRect(gLayout, change.label);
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
      paintMainWindow(window, gLayout, gFont.get(), gWide);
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
