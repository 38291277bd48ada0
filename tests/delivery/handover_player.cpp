// A stand-in for the player and for the new program in the hand-over's tests. Built twice,
// as variant A and variant B (PLAYER_VARIANT), so that a test can tell which bytes ran.
//   (no arguments)                 the new program: appends "started <variant>" (Linux:
//                                  " with descriptors" when it inherited any beyond 0-2) to
//                                  started.txt in its own folder (argv[0] is
//                                  its full path) and ends
//   play READY [ignore-term] [pid=ID] [title=NAME | wm-name=NAME]
//                                  the player: ignores SIGTERM when asked (Linux), shows a
//                                  top-level window titled NAME when asked (Linux,
//                                  wm-name: in WM_NAME only; pid: its _NET_WM_PID is ID
//                                  instead of its own, as any client may set), writes READY
//                                  once all that stands (the window listed by the window
//                                  manager), then waits to be ended (at most two minutes)
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include "tests/support/titled_window_windows.h"
#else
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>
#endif

namespace {

// Linux: whether a descriptor other than standard input, output and error came with the
// start (the updater's must not).
bool inheritedDescriptors() {
#ifdef _WIN32
  return false;
#else
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    if (name == "0" || name == "1" || name == "2") continue;
    // The iterator's own descriptor.
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError).string().rfind("/proc/", 0) == 0) {
      continue;
    }
    return true;
  }
  return false;
#endif
}

void appendLine(const std::filesystem::path& file, const std::string& line) {
  if (FILE* f = std::fopen(file.string().c_str(), "a")) {
    std::fprintf(f, "%s\n", line.c_str());
    std::fclose(f);
  }
}

#ifdef _WIN32
bool showWindow(const std::string& title) { return zemvo::testing::showTitledWindow(title); }

void waitToBeEnded() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
  while (std::chrono::steady_clock::now() < end) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
  }
}
#else
xcb_connection_t* gDisplay = nullptr;
bool gWmNameOnly = false;
uint32_t gWindowPid = 0;  // 0: our own

xcb_atom_t atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      gDisplay, xcb_intern_atom(gDisplay, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr);
  const xcb_atom_t a = reply ? reply->atom : 0;
  std::free(reply);
  return a;
}

bool listedByWindowManager(xcb_window_t root, xcb_window_t window) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      gDisplay,
      xcb_get_property(gDisplay, 0, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 16384),
      nullptr);
  bool listed = false;
  if (reply) {
    const auto* windows = static_cast<const xcb_window_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i) listed = listed || windows[i] == window;
    std::free(reply);
  }
  return listed;
}

bool showWindow(const std::string& title) {
  gDisplay = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(gDisplay)) return false;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(gDisplay)).data;
  const xcb_window_t window = xcb_generate_id(gDisplay);
  xcb_create_window(gDisplay, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
  // "title=" sets the EWMH title, "wm-name=" (gWmNameOnly) only the old WM_NAME.
  xcb_change_property(gDisplay, XCB_PROP_MODE_REPLACE, window,
                      gWmNameOnly ? xcb_atom_t{XCB_ATOM_WM_NAME} : atom("_NET_WM_NAME"),
                      gWmNameOnly ? xcb_atom_t{XCB_ATOM_STRING} : atom("UTF8_STRING"), 8,
                      static_cast<uint32_t>(title.size()), title.data());
  const uint32_t pid = gWindowPid != 0 ? gWindowPid : static_cast<uint32_t>(getpid());
  xcb_change_property(gDisplay, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &pid);
  xcb_map_window(gDisplay, window);
  xcb_flush(gDisplay);
  for (int i = 0; i < 1000; ++i) {
    if (listedByWindowManager(screen->root, window)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

void waitToBeEnded() { std::this_thread::sleep_for(std::chrono::minutes(2)); }
#endif

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    // Started by a full path, as the hand-over and the tests start it.
    const std::filesystem::path folder = std::filesystem::path(argv[0]).parent_path();
    appendLine(folder / "started.txt", std::string("started ") + PLAYER_VARIANT +
                                           (inheritedDescriptors() ? " with descriptors" : ""));
    return 0;
  }
  if (std::string(argv[1]) != "play" || argc < 3) return 2;
  for (int i = 3; i < argc; ++i) {
    const std::string option = argv[i];
#ifndef _WIN32
    if (option == "ignore-term") signal(SIGTERM, SIG_IGN);
    if (option.rfind("pid=", 0) == 0)
      gWindowPid = static_cast<uint32_t>(std::stoul(option.substr(4)));
#endif
    if (option.rfind("title=", 0) == 0 && !showWindow(option.substr(6))) return 3;
#ifndef _WIN32
    if (option.rfind("wm-name=", 0) == 0) {
      gWmNameOnly = true;
      if (!showWindow(option.substr(8))) return 3;
    }
#endif
  }
  appendLine(argv[2], "ready");
  waitToBeEnded();
  return 0;
}
