/* The running player of the end-to-end tests: writes its process id to the file named by
 * its first argument, then waits until it is ended. Copied under the image name that the
 * installation record names. Options after the file:
 *   ignore-term   ignores SIGTERM (a player that must be ended by force; Linux)
 *   title=NAME    shows a top-level window titled NAME first (on Linux listed by the window
 *                 manager before the file is written)
 *   wm-pid=ID     Linux: the window's _NET_WM_PID is ID instead of its own, as any X client
 *                 may set it
 * The decoy of the "decoy window" scenario is this program under another name. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>
#endif

#ifdef _WIN32
static int showWindow(const char* title, unsigned long pid) {
  (void)pid;
  WNDCLASSA windowClass;
  memset(&windowClass, 0, sizeof windowClass);
  windowClass.lpfnWndProc = DefWindowProcA;
  windowClass.hInstance = GetModuleHandleA(NULL);
  windowClass.lpszClassName = "ZemvoDummyPlayer";
  RegisterClassA(&windowClass);
  HWND window = CreateWindowA("ZemvoDummyPlayer", title, WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, NULL,
                              NULL, windowClass.hInstance, NULL);
  if (!window) return 0;
  ShowWindow(window, SW_SHOWNORMAL);
  return 1;
}
#else
static xcb_connection_t* display;

static xcb_atom_t atom(const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      display, xcb_intern_atom(display, 0, (uint16_t)strlen(name), name), NULL);
  xcb_atom_t a = reply ? reply->atom : 0;
  free(reply);
  return a;
}

static int listed(xcb_window_t root, xcb_window_t window) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      display,
      xcb_get_property(display, 0, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 16384),
      NULL);
  int found = 0;
  if (reply) {
    const xcb_window_t* windows = (const xcb_window_t*)xcb_get_property_value(reply);
    int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count; ++i) found = found || windows[i] == window;
    free(reply);
  }
  return found;
}

static int showWindow(const char* title, unsigned long pid) {
  display = xcb_connect(NULL, NULL);
  if (xcb_connection_has_error(display)) return 0;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(display)).data;
  xcb_window_t window = xcb_generate_id(display);
  xcb_create_window(display, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 100, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, NULL);
  xcb_change_property(display, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_NAME"),
                      atom("UTF8_STRING"), 8, (uint32_t)strlen(title), title);
  uint32_t wmPid = (uint32_t)pid;
  xcb_change_property(display, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"),
                      XCB_ATOM_CARDINAL, 32, 1, &wmPid);
  xcb_map_window(display, window);
  xcb_flush(display);
  for (int i = 0; i < 1000; ++i) {
    if (listed(screen->root, window)) return 1;
    struct timespec pause10 = {0, 10000000L};
    nanosleep(&pause10, NULL);
  }
  return 0;
}
#endif

int main(int argc, char** argv) {
  if (argc < 2) return 2;
#ifdef _WIN32
  unsigned long pid = GetCurrentProcessId();
#else
  unsigned long pid = (unsigned long)getpid();
#endif
  unsigned long windowPid = pid;
  const char* title = NULL;
  for (int i = 2; i < argc; ++i) {
#ifndef _WIN32
    if (strcmp(argv[i], "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
#endif
    if (strncmp(argv[i], "title=", 6) == 0) title = argv[i] + 6;
    if (strncmp(argv[i], "wm-pid=", 7) == 0) windowPid = strtoul(argv[i] + 7, NULL, 10);
  }
  if (title && !showWindow(title, windowPid)) return 3;
  char temp[4096];
  snprintf(temp, sizeof temp, "%s.tmp", argv[1]);
  FILE* f = fopen(temp, "w");
  if (!f) return 1;
  fprintf(f, "%lu\n", pid);
  fclose(f);
  rename(temp, argv[1]);
  for (;;) {
#ifdef _WIN32
    MSG message;
    while (PeekMessageA(&message, NULL, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    MsgWaitForMultipleObjects(0, NULL, FALSE, 1000, QS_ALLINPUT);
#else
    pause();
#endif
  }
}
