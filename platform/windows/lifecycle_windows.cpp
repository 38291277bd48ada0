// Start-up and the end request on Windows.
//
// An end request from another thread is the private message 0x83E7 sent to the hidden tool
// window; the main thread's message loop runs its window procedure, which carries out the
// orderly end and ExitProcess. The sender waits inside SendMessageA and never continues.
#include <windows.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "platform/lifecycle.h"
#include "platform/lifecycle_internal.h"
#include "platform/system.h"
#include "platform/windows/end_request_window.h"
#include "platform/windows/wide_path.h"

namespace zemvo::platform {
namespace {

constexpr UINT kEndRequestMessage = 0x83E7;
constexpr char kClassName[] = "ZemvoEndRequest";
// What the window procedure answers when an end is already under way: the sender then
// waits, because the main thread is ending the process.
constexpr LRESULT kEndUnderWay = 1;

std::atomic<DWORD> gMainThreadId{0};
std::atomic<HWND> gEndWindow{nullptr};

// Owns the hidden window and its class.
class HiddenWindow {
 public:
  explicit HiddenWindow(HWND window) : window_(window) {}
  ~HiddenWindow() {
    DestroyWindow(window_);
    UnregisterClassA(kClassName, GetModuleHandleA(nullptr));
  }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;
  HWND get() const { return window_; }

 private:
  HWND window_;
};

std::unique_ptr<HiddenWindow> gHiddenWindow;

LRESULT CALLBACK endRequestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kEndRequestMessage) {
    // A message box of the fatal end, or the orderly end itself, may dispatch this message;
    // that end finishes on its own.
    if (orderlyEndUnderWay()) return kEndUnderWay;
    noteEndCode(static_cast<int>(wParam));
    runOrderlyEnd();
    exitProcessNow(endCodeOr(static_cast<int>(wParam)));
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void releaseHiddenWindow() {
  setEndReceiver(EndReceiver::released);
  gEndWindow.store(nullptr);
  gHiddenWindow.reset();
}

// The working directory becomes the program's folder. A program in a drive root moves to
// "C:\": "C:" alone would mean the current folder of drive C. A folder that code page 936
// cannot name is the fatal end: no folder stands in for it.
void enterProgramFolder() {
  Text folder = programFolder();
  if (folder.empty()) fatalError(kProgramFolderUnnamed);
  if (folder.length() == 2 && folder.at(1) == ':') folder = concatText(folder, "\\");
  if (const std::optional<std::wstring> wide = wideName(folder)) {
    SetCurrentDirectoryW(wide->c_str());
  }
}

}  // namespace

HWND endRequestWindow() { return gEndWindow.load(); }

void platformStartup() {
  gMainThreadId.store(GetCurrentThreadId());
  installOutOfMemoryHandler();
  enterProgramFolder();

  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = endRequestProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = kClassName;
  RegisterClassExA(&windowClass);
  HWND window = CreateWindowExA(WS_EX_TOOLWINDOW, kClassName, "", WS_POPUP, 0, 0, 0, 0, nullptr,
                                nullptr, windowClass.hInstance, nullptr);
  if (window == nullptr) {
    // Without the receiver an end request from another thread waits for the main thread's
    // own end.
    UnregisterClassA(kClassName, windowClass.hInstance);
    setEndReceiver(EndReceiver::none);
    return;
  }
  gHiddenWindow = std::make_unique<HiddenWindow>(window);
  gEndWindow.store(window);
  atPlatformRelease(releaseHiddenWindow);
  setEndReceiver(EndReceiver::alive);
}

bool onMainThread() { return gMainThreadId.load() == GetCurrentThreadId(); }

[[noreturn]] void endProgram(int exitCode) {
  if (onMainThread()) {
    noteEndCode(exitCode);
    runOrderlyEnd();
    exitProcessNow(endCodeOr(exitCode));
  }
  // A request made before start-up has made the receiver waits for it.
  if (!awaitEndReceiver()) exitProcessNow(endCodeOr(exitCode));
  HWND window = gEndWindow.load();
  // Released meanwhile: the orderly end has run, and the process ends here.
  if (window == nullptr || !IsWindow(window)) exitProcessNow(endCodeOr(exitCode));
  const LRESULT result = SendMessageA(window, kEndRequestMessage, static_cast<WPARAM>(exitCode), 0);
  // Returning here means the request was not carried out: either an end is under way on
  // the main thread, which will end the process, or the window went away meanwhile.
  if (result == kEndUnderWay || orderlyEndUnderWay()) waitForTheEnd();
  exitProcessNow(exitCode);
}

}  // namespace zemvo::platform
