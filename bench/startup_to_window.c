/* Start to window shown: starts a program and reports the time from just before its start
 * to the moment the X server maps its first window (a MapNotify of a top-level window, or
 * of the frame the window manager puts around it), on a display where nothing else maps
 * windows meanwhile. Then it asks the program to close (WM_DELETE through the window
 * manager is not needed: it ends the program with SIGTERM).
 *   startup_to_window RUNS PROGRAM ARGS...   prints one figure per run, in milliseconds */
#include <X11/Xlib.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: startup_to_window RUNS PROGRAM ARGS...\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "no display\n");
    return 1;
  }
  int runs = atoi(argv[1]);
  for (int run = 0; run < runs; ++run) {
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, True);
    double start = now_ms();
    pid_t child = fork();
    if (child == 0) {
      setpgid(0, 0);
      execvp(argv[2], argv + 2);
      _exit(127);
    }
    double mapped = -1;
    int ended = 0;
    while (mapped < 0 && !ended) {
      while (XPending(display)) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && !event.xmap.override_redirect && mapped < 0)
          mapped = now_ms();
      }
      if (mapped < 0) {
        ended = waitpid(child, NULL, WNOHANG) == child;
        usleep(200);
      }
    }
    if (ended) {
      fprintf(stderr, "the program ended without showing a window\n");
      return 1;
    }
    printf("%.1f\n", mapped - start);
    fflush(stdout);
    kill(-child, SIGTERM);
    waitpid(child, NULL, 0);
    XSelectInput(display, DefaultRootWindow(display), NoEventMask);
    usleep(300 * 1000); /* let the window manager settle before the next run */
  }
  XCloseDisplay(display);
  return 0;
}
