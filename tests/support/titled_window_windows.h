// A plain top-level window titled as asked, shown, for the tests that end a player by its
// window's title (the stand-in player's and the test program's own). Windows only.
#pragma once

#include <windows.h>

#include <string>

namespace zemvo::testing {

// Null when the window cannot be made.
inline HWND showTitledWindow(const std::string& title) {
  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "ZemvoTestPlayer";
  RegisterClassA(&windowClass);  // fails harmlessly when the class is registered already
  HWND window = CreateWindowA("ZemvoTestPlayer", title.c_str(), WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
  if (window) ShowWindow(window, SW_SHOWNORMAL);
  return window;
}

}  // namespace zemvo::testing
