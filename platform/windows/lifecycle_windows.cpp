// Start-up and the end request on Windows.
//
// An end request from another thread is the private message 0x83E7 sent to a message-only
// window; the main thread's message loop runs its window procedure, which carries out the
// orderly end and ExitProcess. The sender waits inside SendMessageA and never continues.
// The message only says "look": the request itself, with its exit code, is what endProgram
// left in this process's memory, so a message that another program sends (any process of the
// desktop can find the window by its class and send to it) finds no request and ends nothing.
// The main window's owner, which keeps it off the taskbar, is a hidden tool window of its
// own: a message-only window owns no window.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <limits>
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
constexpr char kOwnerClassName[] = "ZemvoOwner";
// What the window procedure answers when an end is already under way: the sender then
// waits, because the main thread is ending the process.
constexpr LRESULT kEndUnderWay = 1;
// What it answers to a message that no endProgram of this process asked for.
constexpr LRESULT kNotRequested = 0;

// The exit code of the first request that endProgram made on another thread and that the
// main thread has not yet taken, or kNoRequest.
constexpr std::int64_t kNoRequest = std::numeric_limits<std::int64_t>::min();
std::atomic<std::int64_t> gRequestedCode{kNoRequest};

std::atomic<DWORD> gMainThreadId{0};
std::atomic<HWND> gEndWindow{nullptr};
std::atomic<HWND> gOwnerWindow{nullptr};

// Owns a hidden window and its class.
class HiddenWindow {
 public:
  HiddenWindow(HWND window, const char* className) : window_(window), className_(className) {}
  ~HiddenWindow() {
    DestroyWindow(window_);
    UnregisterClassA(className_, GetModuleHandleA(nullptr));
  }
  HiddenWindow(const HiddenWindow&) = delete;
  HiddenWindow& operator=(const HiddenWindow&) = delete;

 private:
  HWND window_;
  const char* className_;
};

std::unique_ptr<HiddenWindow> gHiddenWindow;
std::unique_ptr<HiddenWindow> gHiddenOwner;

LRESULT CALLBACK endRequestProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == kEndRequestMessage) {
    // A message box of the fatal end, or the orderly end itself, may dispatch this message;
    // that end finishes on its own.
    if (orderlyEndUnderWay()) return kEndUnderWay;
    const std::int64_t code = gRequestedCode.exchange(kNoRequest);
    if (code == kNoRequest) return kNotRequested;
    noteEndCode(static_cast<int>(code));
    runOrderlyEnd();
    exitProcessNow(endCodeOr(static_cast<int>(code)));
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Registers the class and makes its hidden window; null (the class let go) when it cannot.
HWND makeHiddenWindow(const char* className, WNDPROC procedure, DWORD extendedStyle, DWORD style,
                      HWND parent) {
  WNDCLASSEXA windowClass = {};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = procedure;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = className;
  RegisterClassExA(&windowClass);
  HWND window = CreateWindowExA(extendedStyle, className, "", style, 0, 0, 0, 0, parent, nullptr,
                                windowClass.hInstance, nullptr);
  if (window == nullptr) UnregisterClassA(className, windowClass.hInstance);
  return window;
}

void releaseHiddenWindow() {
  setEndReceiver(EndReceiver::released);
  gEndWindow.store(nullptr);
  gOwnerWindow.store(nullptr);
  gHiddenWindow.reset();
  gHiddenOwner.reset();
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

HWND ownerWindow() { return gOwnerWindow.load(); }

void platformStartup() {
  gMainThreadId.store(GetCurrentThreadId());
  installOutOfMemoryHandler();
  enterProgramFolder();

  // Without an owner the main window gets a taskbar button; nothing else changes.
  if (HWND owner =
          makeHiddenWindow(kOwnerClassName, DefWindowProcA, WS_EX_TOOLWINDOW, WS_POPUP, nullptr)) {
    gHiddenOwner = std::make_unique<HiddenWindow>(owner, kOwnerClassName);
    gOwnerWindow.store(owner);
  }
  HWND window = makeHiddenWindow(kClassName, endRequestProc, 0, 0, HWND_MESSAGE);
  if (window == nullptr) {
    // Without the receiver an end request from another thread waits for the main thread's
    // own end.
    if (gHiddenOwner) atPlatformRelease(releaseHiddenWindow);
    setEndReceiver(EndReceiver::none);
    return;
  }
  gHiddenWindow = std::make_unique<HiddenWindow>(window, kClassName);
  gEndWindow.store(window);
  atPlatformRelease(releaseHiddenWindow);
  setEndReceiver(EndReceiver::alive);
}

bool onMainThread() { return gMainThreadId.load() == GetCurrentThreadId(); }

[[noreturn]] void sendEndRequest(int exitCode) {
  HWND window = gEndWindow.load();
  // Released meanwhile: the orderly end has run, and the process ends here.
  if (window == nullptr || !IsWindow(window)) exitProcessNow(endCodeOr(exitCode));
  // The first request's code stands; a later one only asks the main thread to look.
  std::int64_t none = kNoRequest;
  gRequestedCode.compare_exchange_strong(none, exitCode);
  const LRESULT result = SendMessageA(window, kEndRequestMessage, 0, 0);
  // Returning here means the request was not carried out: either an end is under way on
  // the main thread, which will end the process, or the window went away meanwhile.
  if (result == kEndUnderWay || orderlyEndUnderWay()) waitForTheEnd();
  exitProcessNow(exitCode);
}

}  // namespace zemvo::platform
