// The updater window on Linux: a GTK 3 toplevel without decorations, skipped by the
// taskbar, holding one drawing area on which cairo and pango paint the seven labels, the
// frame and the segmented bar exactly where the Windows controls lie (the drawing is
// window_draw_linux.cpp).
//
// Changes from other threads wait in the shared change queue; the first of a batch adds an
// idle callback to the default main context, which the main thread runs. 时钟1 is a
// g_timeout source of the default main context, so its event runs on the main thread.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/linux/window_draw_linux.h"
#include "platform/window.h"
#include "platform/window_changes.h"
#include "platform/window_probe.h"

namespace zemvo::platform {
namespace {

using namespace window_detail;

// Tags the window's own signal handlers, so that a destruction by the owner (at exit, or
// when replaced) runs none of the window's events.
char gHandlerTag;

// The toplevel. GTK keeps toplevels alive by itself; the owner destroys the window when it
// lets go of a window that still exists, and forgets it once GTK has destroyed it.
class Toplevel {
 public:
  Toplevel() = default;
  Toplevel(const Toplevel&) = delete;
  Toplevel& operator=(const Toplevel&) = delete;
  ~Toplevel() { reset(); }
  void adopt(GtkWidget* window) {
    reset();
    window_ = window;
  }
  void forget() { window_ = nullptr; }
  void reset() {
    GtkWidget* window = window_;
    window_ = nullptr;
    if (!window) return;
    g_signal_handlers_disconnect_matched(window, G_SIGNAL_MATCH_DATA, 0, 0, nullptr, nullptr,
                                         &gHandlerTag);
    gtk_widget_destroy(window);
  }
  GtkWidget* get() const { return window_; }

 private:
  GtkWidget* window_ = nullptr;
};

// Main thread only, apart from gQueue.
ChangeQueue gQueue;
Toplevel gWindow;
GtkWidget* gArea = nullptr;  // child of gWindow
WindowEvents gEvents;
ShownState gShown;
guint gTimerSource = 0;
bool gLoopRunning = false;

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer) {
  drawWindow(gArea, cr, gShown.barPosition);
  return TRUE;
}

// The window's close, as the window manager's delete request (Alt+F4) gives it: the same
// orderly end.
void requestClose() {
  if (gWindow.get()) gtk_window_close(GTK_WINDOW(gWindow.get()));
}

// A press of the left button moves the window, as on a title bar, except on the close mark:
// a press there closes the window when the button is let go on the mark too.
bool gCloseMarkPressed = false;

bool onCloseMarkAt(const GdkEventButton* event) {
  return onCloseMark(static_cast<int>(event->x), static_cast<int>(event->y), Dpi{});
}

gboolean onButtonPress(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type != GDK_BUTTON_PRESS || event->button != 1 || !gWindow.get()) return TRUE;
  if (onCloseMarkAt(event)) {
    gCloseMarkPressed = true;
    return TRUE;
  }
  gtk_window_begin_move_drag(GTK_WINDOW(gWindow.get()), static_cast<gint>(event->button),
                             static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                             event->time);
  return TRUE;
}

gboolean onButtonRelease(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->button != 1 || !gCloseMarkPressed) return TRUE;
  gCloseMarkPressed = false;
  if (onCloseMarkAt(event)) requestClose();
  return TRUE;
}

gboolean onKeyPress(GtkWidget*, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_KEY_Escape) return FALSE;
  requestClose();
  return TRUE;
}

gboolean onTimerTick(gpointer) {
  if (gEvents.onTimer) gEvents.onTimer();
  return G_SOURCE_CONTINUE;
}

void stopTimer() {
  if (gTimerSource != 0) g_source_remove(gTimerSource);
  gTimerSource = 0;
}

void applyTimerInterval(int requested) {
  const int interval = clampTimerInterval(requested);
  if (interval == gShown.timerInterval) return;
  stopTimer();
  gShown.timerInterval = interval;
  if (interval > 0) {
    gTimerSource = g_timeout_add(static_cast<guint>(interval), onTimerTick, nullptr);
    ++gShown.timerStarts;
  }
}

void apply(Change& change) {
  traceChange(change);
  switch (change.kind) {
    case Change::Kind::kLabelText:
      setDrawnText(change.label, change.text);
      gShown.labels[labelIndex(change.label)] = std::move(change.text);
      break;
    case Change::Kind::kBarPosition:
      gShown.barPosition = clampBarPosition(change.value);
      break;
    case Change::Kind::kTimerInterval:
      applyTimerInterval(change.value);
      return;
  }
  if (gArea) gtk_widget_queue_draw(gArea);
}

void applyWaitingChanges() {
  for (Change& change : gQueue.takeAll()) apply(change);
}

gboolean onWake(gpointer) {
  if (gWindow.get()) applyWaitingChanges();
  return G_SOURCE_REMOVE;
}

void wakeMainThread() { g_idle_add(onWake, nullptr); }

// The window will be destroyed: the closing event first, then the timer and the queue
// stop, and the loop ends.
void onDestroy(GtkWidget*, gpointer) {
  if (gEvents.onClosing) gEvents.onClosing();
  stopTimer();
  gQueue.close();
  gWindow.forget();
  gArea = nullptr;
  dropLayouts();
  if (gLoopRunning) gtk_main_quit();
}

// The primary monitor's rectangle, the screen that Windows centres on.
bool screenArea(GdkRectangle* area) {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return false;
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return false;
  gdk_monitor_get_geometry(monitor, area);
  return true;
}

}  // namespace

void window_detail::submitChange(Change change) {
  const bool mainThread = onWindowThread();
  if (!gQueue.push(std::move(change), mainThread ? nullptr : wakeMainThread)) return;
  if (mainThread && gWindow.get()) applyWaitingChanges();
}

bool loadMainWindow(const WindowEvents& events) {
  if (gWindow.get()) return false;
  if (!gtk_init_check(nullptr, nullptr)) return false;
  GdkRectangle screen{};
  if (!screenArea(&screen)) return false;

  setWindowThread();
  gEvents = events;
  gShown.reset();
  for (int i = 0; i < kLabelCount; ++i) setDrawnText(static_cast<Label>(i), gShown.labels[i]);
  loadDrawingFont();

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return false;
  gWindow.adopt(window);
  gtk_window_set_title(GTK_WINDOW(window), "");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), TRUE);
  gtk_window_set_default_size(GTK_WINDOW(window), kWindowWidth, kWindowHeight);
  gtk_window_move(GTK_WINDOW(window), screen.x + (screen.width - kWindowWidth) / 2,
                  screen.y + (screen.height - kWindowHeight) / 2);

  gArea = gtk_drawing_area_new();
  gtk_widget_set_size_request(gArea, kWindowWidth, kWindowHeight);
  gtk_widget_add_events(gArea, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK);
  g_signal_connect(gArea, "draw", G_CALLBACK(onDraw), nullptr);
  g_signal_connect(gArea, "button-press-event", G_CALLBACK(onButtonPress), nullptr);
  g_signal_connect(gArea, "button-release-event", G_CALLBACK(onButtonRelease), nullptr);
  g_signal_connect(window, "key-press-event", G_CALLBACK(onKeyPress), &gHandlerTag);
  gtk_container_add(GTK_CONTAINER(window), gArea);
  g_signal_connect(window, "destroy", G_CALLBACK(onDestroy), &gHandlerTag);

  // Every control exists: changes made before the load land, then the created event.
  gQueue.open();
  applyWaitingChanges();
  if (gEvents.onCreated) gEvents.onCreated();
  if (!gWindow.get()) return true;  // closed during its created event
  gtk_widget_show_all(window);
  // Shown and active, as a newly shown window on Windows is: the close command for the
  // focused window reaches it without a click first.
  gtk_window_present(GTK_WINDOW(window));
  return true;
}

int runMessageLoop() {
  if (!gWindow.get()) return 0;
  gLoopRunning = true;
  gtk_main();
  gLoopRunning = false;
  return 0;
}

// ---- probes ------------------------------------------------------------------------------

Text shownLabelText(Label label) {
  return gWindow.get() ? gShown.labels[labelIndex(label)] : Text();
}
int shownBarPosition() { return gWindow.get() ? gShown.barPosition : 0; }
int shownTimerInterval() { return gWindow.get() ? gShown.timerInterval : 0; }
int timerStartCount() { return gWindow.get() ? gShown.timerStarts : 0; }
bool mainWindowExists() { return gWindow.get() != nullptr; }

bool mainWindowOrigin(int* left, int* top) {
  if (!gWindow.get() || !gtk_widget_get_window(gWindow.get())) return false;
  gdk_window_get_origin(gtk_widget_get_window(gWindow.get()), left, top);
  return true;
}

void requestWindowClose() {
  if (gWindow.get()) gtk_window_close(GTK_WINDOW(gWindow.get()));
}

bool processMessagesUntil(bool (*done)(), int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // One source at a time with the clock looked at in between: a context that always has
  // one ready (a timer that fires faster than a draw ends) would otherwise never let go.
  const auto dispatchUntil = [](Clock::time_point end, bool (*stop)()) {
    while (g_main_context_pending(nullptr) && !(stop && stop()) && Clock::now() < end)
      g_main_context_iteration(nullptr, FALSE);
  };
  for (;;) {
    dispatchUntil(deadline, done);
    if (done()) {
      // What is already waiting, such as the wake-up for a worker's last changes.
      dispatchUntil(std::max(deadline, Clock::now() + std::chrono::seconds(1)), nullptr);
      return true;
    }
    if (Clock::now() >= deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace zemvo::platform
