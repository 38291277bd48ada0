// The updater window on Linux: a GTK 3 toplevel without decorations, skipped by the
// taskbar, holding one drawing area on which cairo and pango paint the seven labels, the
// frame and the segmented bar exactly where the Windows controls lie.
//
// Changes from other threads wait in the shared change queue; the first of a batch adds an
// idle callback to the default main context, which the main thread runs. 时钟1 is a
// g_timeout source of the default main context, so its event runs on the main thread.
#include <gtk/gtk.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "platform/codepage.h"
#include "platform/window.h"
#include "platform/window_changes.h"
#include "platform/window_probe.h"
#include "text/line_breaks.h"

namespace zemvo::platform {
namespace {

using namespace window_detail;

struct FontDescriptionFree {
  void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescription = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using Layout = std::unique_ptr<PangoLayout, GObjectUnref>;

struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<gchar, GFree>;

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
std::string gUtf8[kLabelCount];  // the labels' texts as pango draws them
// Each label's text laid out, made at its first draw after the text changed, so that a draw
// lays out only the labels that changed since the last one.
Layout gLayouts[kLabelCount];
guint gTimerSource = 0;
FontDescription gFont;
bool gLoopRunning = false;

void setSource(const Rgb& c, cairo_t* cr) {
  cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0);
}

void fillBox(cairo_t* cr, const Box& b, const Rgb& c) {
  setSource(c, cr);
  cairo_rectangle(cr, b.left, b.top, b.width, b.height);
  cairo_fill(cr);
}

// Pango lays a label's text out whole, in a time that grows faster than the text (a note of
// a few thousand lines, or a line of a megabyte, stalls the window for minutes). So a label
// is handed only what it can show: at most kMostCharacters characters (thousands more than
// fit in any label), a wrapped label no more lines than its height holds even at half the
// font's height a line, and a centred label the middle of a longer text, since its middle
// is what shows.
constexpr std::size_t kMostCharacters = 8192;

bool isLeadByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

std::string shownPart(std::string utf8, const LabelLook& look) {
  const int mostLines =
      look.layout == TextLayout::kWrapped ? look.box.height / (kGuiFontPixels / 2) + 1 : 1;
  std::size_t characters = 0;
  int lines = 1;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (!isLeadByte(utf8[i])) continue;
    if (endsLine(utf8, i) && ++lines > mostLines) {
      utf8.resize(lineEnd(utf8, i));
      break;
    }
    ++characters;
  }
  if (characters <= kMostCharacters) return utf8;
  // Keep kMostCharacters characters: from the start, or from the middle when centred.
  const std::size_t skip =
      look.layout == TextLayout::kCentred ? (characters - kMostCharacters) / 2 : 0;
  std::size_t begin = utf8.size();
  std::size_t counted = 0;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    if (!isLeadByte(utf8[i])) continue;
    if (counted == skip) begin = i;
    if (counted == skip + kMostCharacters) return utf8.substr(begin, i - begin);
    ++counted;
  }
  return utf8.substr(begin);
}

// A one-line label shows its text without its line breaks.
std::string displayText(Label label, const Text& text) {
  const LabelLook& look = lookOf(label);
  std::string utf8 = cp936ToUtf8(text.view());
  if (look.layout != TextLayout::kWrapped) utf8 = withoutLineBreaks(utf8);
  return shownPart(std::move(utf8), look);
}

// Gives the layout the text, as plain text, not markup (an ampersand or a '<' is drawn as
// itself). Pango wraps a long paragraph in a time that grows with the square of its length,
// so a wrapped or left-aligned label gets the text only up to a character that lies wholly
// beyond its bottom (wrapped) or its right edge (one line): nothing after that can show,
// and the lines above it break as they would in the whole text. A centred label needs the
// width of the whole text and gets all of it.
void setLayoutText(PangoLayout* layout, const std::string& text, const LabelLook& look) {
  constexpr std::size_t kFirstTry = 1024;
  std::size_t length = look.layout == TextLayout::kCentred ? text.size() : kFirstTry;
  for (;;) {
    if (length >= text.size()) {
      pango_layout_set_text(layout, text.data(), static_cast<int>(text.size()));
      return;
    }
    while (length > 0 && !isLeadByte(text[length])) --length;
    pango_layout_set_text(layout, text.data(), static_cast<int>(length));
    std::size_t last = length == 0 ? 0 : length - 1;
    while (last > 0 && !isLeadByte(text[last])) --last;
    PangoRectangle where{};
    pango_layout_index_to_pos(layout, static_cast<int>(last), &where);
    const bool beyond = look.layout == TextLayout::kWrapped
                            ? where.y >= look.box.height * PANGO_SCALE
                            : where.x >= look.box.width * PANGO_SCALE;
    if (beyond) return;
    length = length * 2 + 1;
  }
}

void drawLabel(cairo_t* cr, const LabelLook& look) {
  const Box& b = look.box;
  cairo_save(cr);
  cairo_rectangle(cr, b.left, b.top, b.width, b.height);
  cairo_clip(cr);
  fillBox(cr, b, look.background);
  const std::string& text = gUtf8[labelIndex(look.label)];
  if (!text.empty()) {
    Layout& layout = gLayouts[labelIndex(look.label)];
    if (!layout) {
      // In the drawing area's own pango context, which stays the same from draw to draw.
      layout.reset(gtk_widget_create_pango_layout(gArea, nullptr));
      pango_layout_set_font_description(layout.get(), gFont.get());
      if (look.layout == TextLayout::kWrapped) {
        pango_layout_set_width(layout.get(), b.width * PANGO_SCALE);
        pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD);
      }
      setLayoutText(layout.get(), text, look);
    }
    int width = 0;
    int height = 0;
    pango_layout_get_pixel_size(layout.get(), &width, &height);
    int x = b.left;
    int y = b.top;
    if (look.layout == TextLayout::kCentred) x = b.left + (b.width - width) / 2;
    if (look.layout != TextLayout::kWrapped) y = b.top + (b.height - height) / 2;
    setSource(look.text, cr);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout.get());
  }
  cairo_restore(cr);
}

// 进度条1 as the Windows control draws itself without a theme: a thin sunken edge, a face
// of the button colour and blocks of the highlight colour, two thirds of the inner height
// wide with two-pixel gaps. The frame clips it, so only the inner area shows.
void drawFrameAndBar(cairo_t* cr) {
  constexpr Rgb kButtonFace{240, 240, 240};
  constexpr Rgb kEdgeDark{160, 160, 160};
  constexpr Rgb kHighlight{0, 120, 215};
  const Box& f = kFrameBox;
  cairo_save(cr);
  cairo_rectangle(cr, f.left, f.top, f.width, f.height);
  cairo_clip(cr);
  fillBox(cr, f, kButtonFace);
  const Box bar{f.left + kBarInFrame.left, f.top + kBarInFrame.top, kBarInFrame.width,
                kBarInFrame.height};
  fillBox(cr, {bar.left, bar.top, bar.width, 1}, kEdgeDark);
  fillBox(cr, {bar.left, bar.top, 1, bar.height}, kEdgeDark);
  fillBox(cr, {bar.left, bar.top + bar.height - 1, bar.width, 1}, kWhite);
  fillBox(cr, {bar.left + bar.width - 1, bar.top, 1, bar.height}, kWhite);
  // The control's client area lies inside the edge; its blocks leave a one-pixel margin.
  const Box inner{bar.left + 2, bar.top + 2, bar.width - 4, bar.height - 4};
  const int filled = inner.width * gShown.barPosition / 100;
  const int block = inner.height * 2 / 3;
  for (int x = 0; x < filled; x += block + 2) {
    fillBox(cr, {inner.left + x, inner.top, block, inner.height}, kHighlight);
  }
  cairo_restore(cr);
}

// The close mark: a cross of two one-pixel strokes in the title's blue, as the Windows
// window draws it at 96 DPI.
void drawCloseMark(cairo_t* cr) {
  const Box& box = kCloseMarkBox;
  const int left = box.left + (box.width - kCloseCross) / 2;
  const int top = box.top + (box.height - kCloseCross) / 2;
  for (int i = 0; i < kCloseCross; ++i) {
    fillBox(cr, {left + i, top + i, 1, 1}, kTitleBlue);
    fillBox(cr, {left + kCloseCross - 1 - i, top + i, 1, 1}, kTitleBlue);
  }
}

gboolean onDraw(GtkWidget*, cairo_t* cr, gpointer) {
  for (const LabelLook& look : kLabelsBackToFront) {
    if (look.label == Label::标签7) drawFrameAndBar(cr);
    drawLabel(cr, look);
  }
  drawCloseMark(cr);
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
      gUtf8[labelIndex(change.label)] = displayText(change.label, change.text);
      gLayouts[labelIndex(change.label)].reset();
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
  for (Layout& layout : gLayouts) layout.reset();
  if (gLoopRunning) gtk_main_quit();
}

FontDescription guiFont() {
  GString_ name;
  if (GtkSettings* settings = gtk_settings_get_default()) {
    gchar* raw = nullptr;
    g_object_get(settings, "gtk-font-name", &raw, nullptr);
    name.reset(raw);
  }
  FontDescription font(pango_font_description_from_string(name ? name.get() : "Sans"));
  const char* family = pango_font_description_get_family(font.get());
  // The desktop's face first; a face that draws Chinese behind it for what it lacks.
  std::string families = family && *family ? family : "Sans";
  families += ",WenQuanYi Micro Hei";
  pango_font_description_set_family(font.get(), families.c_str());
  pango_font_description_set_absolute_size(font.get(), kGuiFontPixels * PANGO_SCALE);
  return font;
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
  for (int i = 0; i < kLabelCount; ++i) {
    gUtf8[i] = displayText(static_cast<Label>(i), gShown.labels[i]);
    gLayouts[i].reset();
  }
  gFont = guiFont();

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
